// The floors that bench/bench_peers.sh holds the runner against on trees of
// many files: what the machine needs at least to read a tree, or to copy it
// and have the copies on the device, with THREADS threads and none of the
// runner's promises (no temporary names, no order, no protocol, no checks).
//
//   floor_copy read SOURCE THREADS     every file read to its end
//   floor_copy copy SOURCE OUT THREADS the tree copied into OUT (made here),
//                                      each copy sent on its way to the device
//                                      as it is written, then the target's
//                                      file system synced
//
// The directories are listed and made on one thread first; the files are
// then dealt out by directory, directory n to thread n mod THREADS, so that
// the threads do not contend in one directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Directory {
    std::string path;  // below the root, "" for the root itself
    std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "floor_copy: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void list(const std::string& root, const std::string& below, std::vector<Directory>& out) {
    const std::string path = below.empty() ? root : root + "/" + below;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) fail(path);
    Directory here{below, {}};
    std::vector<std::string> subdirectories;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR) subdirectories.push_back(name);
        else if (entry->d_type == DT_REG) here.files.push_back(name);
    }
    ::closedir(dir);
    out.push_back(std::move(here));
    for (const auto& name : subdirectories) list(root, below.empty() ? name : below + "/" + name, out);
}

std::string joined(const std::string& root, const Directory& dir, const std::string& name) {
    return dir.path.empty() ? root + "/" + name : root + "/" + dir.path + "/" + name;
}

void readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path);
    static thread_local std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) fail(path);
        if (n == 0) break;
    }
    ::close(fd);
}

void copyOne(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(from);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail(to);
    while (true) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n < 0) fail(to);
        if (n == 0) break;
    }
    (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(out);
    ::close(in);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "read" && argc == 4) || (mode == "copy" && argc == 5))) {
        std::fprintf(stderr, "usage: floor_copy read SOURCE THREADS | floor_copy copy SOURCE OUT THREADS\n");
        return 2;
    }
    const std::string source = argv[2];
    const std::string out = mode == "copy" ? argv[3] : "";
    const int threads = std::atoi(argv[argc - 1]);
    if (threads < 1) return 2;

    std::vector<Directory> dirs;
    list(source, "", dirs);
    if (mode == "copy") {
        for (const auto& dir : dirs) {
            const std::string path = dir.path.empty() ? out : out + "/" + dir.path;
            if (::mkdir(path.c_str(), 0755) != 0) fail(path);
        }
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (std::size_t d = static_cast<std::size_t>(t); d < dirs.size(); d += static_cast<std::size_t>(threads))
                for (const auto& name : dirs[d].files) {
                    if (mode == "read") readAll(joined(source, dirs[d], name));
                    else copyOne(joined(source, dirs[d], name), joined(out, dirs[d], name));
                }
        });
    }
    for (auto& thread : pool) thread.join();
    if (mode == "copy") {
        const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) fail(out);
        ::close(fd);
    }
    return 0;
}
