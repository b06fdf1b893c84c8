// Opens a directory in the directory chooser again and again and prints the
// milliseconds of each opening: reading the directory, sorting, and filling
// the directory and file lists. bench/bench_chooser.sh holds it against ls.
//   vu-bench-chooser DIRECTORY [ROUNDS]
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/DirectoryListing.h"
#include "ui/Suche.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: vu-bench-chooser DIRECTORY [ROUNDS]\n", stderr);
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string directory = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    vu::TForm_V_Suche chooser;
    chooser.selectRootDrive();
    chooser.show();
    for (int i = 0; i < rounds; ++i) {
        chooser.setDirectory("/");
        const auto start = std::chrono::steady_clock::now();
        chooser.setDirectory(directory);
        QApplication::processEvents();
        const auto shown = std::chrono::steady_clock::now();
        const vu::DirectoryListing listing = vu::listDirectory(directory);
        const auto listed = std::chrono::steady_clock::now();
        std::printf("open %.2f ms  list-only %.2f ms  (%zu subdirectories, %zu files)\n",
                    std::chrono::duration<double, std::milli>(shown - start).count(),
                    std::chrono::duration<double, std::milli>(listed - shown).count(), listing.subdirectories.size(),
                    listing.files.size());
    }
    return 0;
}
