// vu-dadavizav-run: runs all ticked jobs of a data directory without a window,
// for cron jobs and systemd timers.
#include <signal.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/Catalogue.h"
#include "engine/BackupEngine.h"
#include "platform/DryRunFileSystem.h"
#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "runner/ConsoleUserInterface.h"

namespace {

constexpr const char* kProgramName = "vu-dadavizav-run";

enum ExitCode : int {
    exitComplete = 0,
    exitFilesFailed = 1,
    exitStopped = 2,
    exitCancelled = 3,
};

constexpr const char* kHelpText =
    R"(Aufruf: vu-dadavizav-run [--data-dir VERZEICHNIS] [--replace-all] [--jobs N]
                        [--dry-run] [--verify]
       vu-dadavizav-run --help

Führt alle angehakten Revivudezen in der Reihenfolge der Liste aus, wie es
"Ausführen" im Programm VU-Dadavizav tut, aber ohne Fenster und ohne auf
eine Antwort zu warten: für cron-Jobs und systemd-Timer.

Gelesen werden die Einstellungsdatei VU_Dadavizavsprotokoll.dat und die
Jobdatei VU_Dadavizavsfile.dat im Datenverzeichnis. Fehlt eine der beiden,
wird nichts kopiert und keine Datei angelegt (Rückgabewert 2). Das Protokoll
VU_Dadavizavsprotokoll.txt im Datenverzeichnis wird geschrieben, wenn die
Einstellungen es verlangen.

Die Meldungen des Laufs erscheinen auf der Standardausgabe, so wie das
Fortschrittsfenster sie zeigt: an einem Terminal sofort, in eine Datei oder
Pipe spätestens nach einer halben Sekunde. Auf der Standardfehlerausgabe
erscheinen: jede vorhandene Zieldatei, die nicht ersetzt wurde, die Meldung
eines fehlgeschlagenen Kopierbefehls, jedes Quellverzeichnis, das nicht
gelesen werden konnte, und die Warnung zur Größe der Protokolldatei. Der
Lauf geht danach jeweils weiter. Am Ende wird nicht gewartet.

Solange ein Lauf das Protokoll schreibt, ist es gesperrt: ein zweiter
Lauf im selben Datenverzeichnis endet vor der ersten Revivudez mit
"Dateizugriff verweigert." (Rückgabewert 2). Vor der Schlusszeile werden die
Kopien auf die Datenträger der Ziele geschrieben.

Liegt das Zielverzeichnis einer Revivudez auf einem Laufwerk, das nicht
eingehängt ist (ein Einhängepunkt aus /etc/fstab, auch mit noauto, nofail
oder als Automount, oder /media/BENUTZER/NAME bzw. /run/media/BENUTZER/NAME),
wird von ihr nichts kopiert und nichts angelegt: eine Zeile nennt Ziel und
Laufwerk, und der Rückgabewert ist 1. So füllt eine Sicherung auf einen
abgezogenen USB-Datenträger nie den leeren Einhängepunkt.

Optionen:
  --data-dir VERZEICHNIS  das Datenverzeichnis; ohne diese Option das
                          aktuelle Verzeichnis
  --replace-all           vorhandene Zieldateien ohne Rückfrage ersetzen
                          (wie "Alle Ja"); ohne diese Option bleiben sie
                          erhalten (wie "Nein")
  --jobs N                N Threads kopieren die nächsten Dateien schon im
                          Voraus, in namenlose Dateien; ihren Namen erhält
                          jede Kopie erst, wenn sie an der Reihe ist, so dass
                          Meldungen, Rückfragen und Protokoll dieselben
                          bleiben. 0 kopiert jede Datei erst, wenn sie an der
                          Reihe ist. Ohne diese Option richtet sich die Zahl
                          nach den Prozessorkernen, auf denen das Programm
                          laufen darf (ein Kern: 0, sonst höchstens 8)
  -n, --dry-run           nur zeigen, was der Lauf täte: dieselben Regeln,
                          Antworten und Meldungen in derselben Reihenfolge,
                          statt "...Quelldatei kopiert." aber
                          "...Quelldatei würde kopiert."; nichts wird
                          angelegt, kopiert, gestempelt oder geschrieben,
                          auch nicht das Protokoll. Der Rückgabewert ist der
                          des Laufs, soweit er sich ohne Kopieren erkennen
                          lässt
  --verify                jede Kopie, bevor sie ihren Namen erhält, auf
                          ihren Datenträger schreiben, von dort (nicht aus
                          dem Zwischenspeicher) zurücklesen und mit der
                          Quelldatei vergleichen; weicht sie ab oder ist sie
                          nicht lesbar, gilt sie als nicht kopiert
                          ("### Prüfung fehlgeschlagen: ..."), eine frühere
                          Kopie bleibt, und der Rückgabewert ist 1
  --help                  diese Hilfe anzeigen

Signale:
  SIGINT (Strg+C) und SIGTERM brechen den Lauf ab wie "Datensicherung
  abbrechen" mit "Ja": die Datei, die gerade kopiert wird, wird fertig
  kopiert, dann folgen "!!!!! ABBRUCH durch den Bediener !!!!!!" und die
  Schlusszeile, und das Protokoll wird vollständig abgeschlossen.

Rückgabewerte:
  0  jede ausgewählte Datei wurde kopiert
  1  mindestens eine Datei wurde nicht kopiert (Zugriff auf Quelle oder Ziel,
     Kopierbefehl, Zielverzeichnis, Archivbit, Prüfung), ein Quellverzeichnis
     konnte nicht gelesen werden, die Kopien konnten nicht vollständig auf den
     Datenträger geschrieben werden, oder eine Revivudez wurde nicht
     ausgeführt (Quell- oder Zielverzeichnis nicht angegeben oder beide
     gleich, Laufwerk des Ziels nicht eingehängt)
  2  ein Fehler der Jobdatei, der Einstellungsdatei oder des Protokolls hat
     den Lauf beendet oder verhindert, oder der Aufruf ist ungültig
  3  der Lauf wurde abgebrochen (SIGINT oder SIGTERM)
)";

struct Options {
    std::optional<std::string> dataDir;
    bool replaceAll = false;
    bool help = false;
    bool dryRun = false;
    bool verify = false;
    std::optional<unsigned> jobs;
};

// A count of threads: digits only, at most 64.
std::optional<unsigned> parseJobs(std::string_view text) {
    constexpr unsigned kMaxJobs = 64;
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > kMaxJobs) return std::nullopt;
    return n;
}

// The options, or nothing after a message on standard error.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--replace-all") {
            options.replaceAll = true;
        } else if (arg == "--dry-run" || arg == "-n") {
            options.dryRun = true;
        } else if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--data-dir") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "%s: --data-dir verlangt ein Verzeichnis\n", kProgramName);
                return std::nullopt;
            }
            options.dataDir = argv[++i];
        } else if (arg.starts_with("--data-dir=")) {
            options.dataDir = std::string(arg.substr(std::strlen("--data-dir=")));
        } else if (arg == "--jobs" || arg.starts_with("--jobs=")) {
            std::optional<std::string_view> value;
            if (arg != "--jobs") value = arg.substr(std::strlen("--jobs="));
            else if (i + 1 < argc) value = argv[++i];
            options.jobs = value ? parseJobs(*value) : std::nullopt;
            if (!options.jobs) {
                std::fprintf(stderr, "%s: --jobs verlangt eine Zahl von 0 bis 64\n", kProgramName);
                return std::nullopt;
            }
        } else {
            std::fprintf(stderr, "%s: unbekannte Option: %s\n", kProgramName, argv[i]);
            return std::nullopt;
        }
    }
    return options;
}

// Cleared by SIGINT and SIGTERM; set before the handlers are installed.
std::atomic<bool>* gBackupRunning = nullptr;
// A signal that came before the run set its state, so that the run can
// still take it as a cancel once it has begun.
volatile std::sig_atomic_t gCancelRequested = 0;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler must not take a lock");

extern "C" void onCancelSignal(int) {
    gCancelRequested = 1;
    if (gBackupRunning) gBackupRunning->store(false);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onCancelSignal;
    sigemptyset(&action.sa_mask);
    // The run goes on after the signal to write its closing lines; interrupted
    // calls resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of standard output that went away must not end the run
    // halfway through a protocol block.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void printError(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

// True when both data files are there; otherwise names the missing one.
// A data directory given wrongly must not pass for an empty backup.
bool dataFilesPresent(vu::IFileSystem& fs, const std::string& dataDir) {
    const struct {
        const char* name;
        const char* role;
    } files[] = {{vu::kSettingsFileName, "Einstellungsdatei"}, {vu::kJobFileName, "Jobdatei"}};
    for (const auto& file : files) {
        const std::string path = dataDir + vu::kPathSeparator + file.name;
        if (!fs.fileExists(path)) {
            printError(std::string(file.role) + " nicht gefunden: " + path);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "Hilfe: %s --help\n", kProgramName);
        return exitStopped;
    }
    if (options->help) {
        std::fputs(kHelpText, stdout);
        return exitComplete;
    }

    vu::raiseOpenFileLimit();
    vu::PosixFileSystem posixFileSystem;
    // A dry run looks at everything and writes nothing.
    std::optional<vu::DryRunFileSystem> dryRun;
    if (options->dryRun) dryRun.emplace(posixFileSystem);
    vu::IFileSystem& fs = dryRun ? static_cast<vu::IFileSystem&>(*dryRun) : posixFileSystem;
    vu::SystemClock clock;
    vu::ConsoleUserInterface ui(options->replaceAll, stdout, stderr);

    try {
        std::string dataDir = options->dataDir ? *options->dataDir : fs.currentDirectory();
        if (!dataDir.empty() && dataDir.back() == vu::kPathSeparator) dataDir.pop_back();
        if (!dataFilesPresent(fs, dataDir)) return exitStopped;

        vu::Catalogue cat;
        vu::loadCatalogue(fs, dataDir, cat);

        vu::BackupEngine engine(fs, clock, ui, vu::DateTimeFormat::fromLocale(), dataDir);
        if (options->jobs) engine.setCopyWorkers(*options->jobs);
        engine.setDryRun(options->dryRun);
        engine.setVerify(options->verify);
        vu::RunState& state = engine.state();
        gBackupRunning = &state.BackupRunning;
        ui.onShow = [&state] {
            if (gCancelRequested) state.BackupRunning = false;
        };
        installSignalHandlers();

        engine.RunBackup(cat);
        std::fflush(stdout);

        if (!state.BackupRunning) return exitCancelled;
        if (state.statistics.failed > 0 || state.statistics.refused > 0) return exitFilesFailed;
        return exitComplete;
    } catch (...) {
        std::fflush(stdout);
        printError(vu::errorMessageText(std::current_exception()));
        return exitStopped;
    }
}
