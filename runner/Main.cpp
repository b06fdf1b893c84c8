// vu-dadavizav-run: runs all ticked jobs of a data directory without a window,
// for cron jobs and systemd timers.
#include <getopt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "catalogue/Catalogue.h"
#include "engine/BackupEngine.h"
#include "platform/Console.h"
#include "platform/DryRunFileSystem.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "runner/ConsoleUserInterface.h"

namespace {

using vu::LinePriority;
using vu::goesToJournal;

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
       vu-dadavizav-run --help | --version

Führt alle angehakten Revivudezen in der Reihenfolge der Liste aus, wie es
"Ausführen" im Programm VU-Dadavizav tut, aber ohne Fenster und ohne auf
eine Antwort zu warten: für cron-Jobs und systemd-Timer.

Gelesen werden die Einstellungsdatei VU_Dadavizavsprotokoll.dat und die
Jobdatei VU_Dadavizavsfile.dat im Datenverzeichnis. Fehlt eine der beiden,
wird nichts kopiert und keine Datei angelegt (Rückgabewert 2). Das Protokoll
VU_Dadavizavsprotokoll.txt im Datenverzeichnis wird geschrieben, wenn die
Einstellungen es verlangen.

Die Meldungen des Laufs erscheinen auf der Standardausgabe, so wie das
Fortschrittsfenster sie zeigt, zwischen einer Zeile "*Start: " und einer
Zeile "*Ende:  " mit Datum und Uhrzeit, wie sie auch das Protokoll hat: an
einem Terminal sofort, in eine Datei oder Pipe spätestens nach einer halben
Sekunde. Auf der Standardfehlerausgabe erscheinen: jede vorhandene
Zieldatei, die nicht ersetzt wurde, mit ihrem ganzen Pfad, die Meldung eines
fehlgeschlagenen Kopierbefehls, jedes Quellverzeichnis, das nicht gelesen
werden konnte, und die Warnung zur Größe der Protokolldatei. Der Lauf geht
danach jeweils weiter. Am Ende wird nicht gewartet; als letzte Zeile folgt
auf der Standardfehlerausgabe die Zusammenfassung:
  Dateien: K kopiert, B behalten, F fehlgeschlagen; N Bytes in S Sekunden
(F zählt alles, wofür der Rückgabewert 1 steht).

Geht eine der beiden Ausgaben ins Journal von systemd (JOURNAL_STREAM nennt
sie), tragen Fehlerzeilen dort den Vorsatz <3> und Warnungen <4>, so dass
"journalctl -p warning" sie zeigt; sonst bleiben die Zeilen, wie sie sind.

Ein Lauf sperrt sein Datenverzeichnis, ob das Protokoll geschrieben wird
oder nicht: ein zweiter Lauf im selben Datenverzeichnis (dieses Befehls oder
des Programms) endet vor der ersten Revivudez mit "Dateizugriff verweigert."
(Rückgabewert 2). Die Sperre endet mit dem Lauf, auch mit einem, der mit
kill -9 beendet wurde. Vor der Schlusszeile werden die Kopien auf die
Datenträger der Ziele geschrieben.

Liegt das Zielverzeichnis einer Revivudez auf einem Laufwerk, das nicht
eingehängt ist (ein Einhängepunkt aus /etc/fstab, auch mit noauto, nofail
oder als Automount, oder /media/BENUTZER/NAME bzw. /run/media/BENUTZER/NAME),
wird von ihr nichts kopiert und nichts angelegt: eine Zeile nennt Ziel und
Laufwerk, und der Rückgabewert ist 1. So füllt eine Sicherung auf einen
abgezogenen USB-Datenträger nie den leeren Einhängepunkt.

Optionen (jede lässt sich abkürzen, solange sie eindeutig bleibt; "--"
beendet die Optionen):
  --data-dir VERZEICHNIS  das Datenverzeichnis; ohne diese Option das
                          aktuelle Verzeichnis. Leer ist es ein Fehler
  --replace-all           vorhandene Zieldateien ohne Rückfrage ersetzen
                          (wie "Alle Ja"); ohne diese Option bleiben sie
                          erhalten (wie "Nein")
  --jobs N                N Threads kopieren die nächsten Dateien schon im
                          Voraus; eine Kopie, unter deren Namen noch nichts
                          steht, benennt ihr Thread vollständig selbst, jede
                          andere erhält ihren Namen erst, wenn sie an der
                          Reihe ist, so dass Meldungen, Rückfragen und
                          Protokoll dieselben bleiben. 0 kopiert jede Datei
                          erst, wenn sie an der Reihe ist. Ohne diese Option
                          richtet sich die Zahl nach den Prozessorkernen, auf
                          denen das Programm laufen darf: auf einem Kern 0,
                          auf zwei Kernen 2, sonst einer weniger als Kerne,
                          höchstens 12; mit --verify schon ab zwei Kernen
                          einer je Kern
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
  -h, --help              diese Hilfe anzeigen
  --version               die Version anzeigen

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
     den Lauf beendet oder verhindert, ein anderer Lauf hält das
     Datenverzeichnis, oder der Aufruf ist ungültig
  3  der Lauf wurde abgebrochen (SIGINT oder SIGTERM)
)";

struct Options {
    std::optional<std::string> dataDir;
    bool replaceAll = false;
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool verify = false;
    std::optional<unsigned> jobs;
};

// A count of threads: digits only, at most 64, leading zeros as they come.
std::optional<unsigned> parseJobs(std::string_view text) {
    constexpr unsigned kMaxJobs = 64;
    if (text.empty()) return std::nullopt;
    unsigned n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > kMaxJobs) return std::nullopt;  // before it could overflow
    }
    return n;
}

// A line on standard error in one piece, with the journal's priority in
// front where standard error goes to the journal.
void printLine(const std::string& text, LinePriority priority) {
    const std::string line = vu::consoleLine(text, priority, goesToJournal(stderr));
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void printError(const std::string& text) { printLine(std::string(kProgramName) + ": " + text, LinePriority::Error); }

enum OptionCode : int {
    optHelp = 'h',
    optDataDir = 256,
    optReplaceAll,
    optJobs,
    optVersion,
    optVerify,
    optDryRun = 'n',
};

constexpr option kLongOptions[] = {
    {"data-dir", required_argument, nullptr, optDataDir},
    {"replace-all", no_argument, nullptr, optReplaceAll},
    {"jobs", required_argument, nullptr, optJobs},
    {"help", no_argument, nullptr, optHelp},
    {"version", no_argument, nullptr, optVersion},
    {"dry-run", no_argument, nullptr, optDryRun},
    {"verify", no_argument, nullptr, optVerify},
    {nullptr, 0, nullptr, 0},
};

const char* missingValueText(int code) {
    return code == optDataDir ? "--data-dir verlangt ein Verzeichnis" : "--jobs verlangt eine Zahl von 0 bis 64";
}

// What was wrong with the option that getopt_long refused, at argv[optind - 1];
// inGroup: a letter of a group such as "-xh" before its last, when optind
// still stands at that group and argv[optind - 1] is the argument before it.
std::string refusedOptionText(std::string_view arg, int shortOption, bool inGroup) {
    if (inGroup || !arg.starts_with("--")) return "unbekannte Option: -" + std::string(1, static_cast<char>(shortOption));
    const std::string_view name = arg.substr(2, arg.find('=') - 2);  // npos - 2 still means "to the end"
    std::string matches;
    int count = 0;
    for (const option* o = kLongOptions; o->name; ++o) {
        // The option named in full is meant, whatever others begin with it.
        if (name == o->name) return "--" + std::string(o->name) + " erlaubt keinen Wert";
        if (!std::string_view(o->name).starts_with(name)) continue;
        matches += std::string(count++ ? ", --" : "--") + o->name;
    }
    // One match: the option was found, but takes no value.
    if (count == 1) return matches + " erlaubt keinen Wert";
    if (count > 1) return "mehrdeutige Option: " + std::string(arg) + " (" + matches + ")";
    return "unbekannte Option: " + std::string(arg);
}

// The options, or nothing after a message on standard error.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    // The messages are the runner's own, in German; ":" reports a missing
    // value apart from an unknown option.
    opterr = 0;
    optind = 1;
    for (int code, before = optind; (code = ::getopt_long(argc, argv, ":hn", kLongOptions, nullptr)) != -1;
         before = optind) {
        switch (code) {
        case optHelp: options.help = true; break;
        case optVersion: options.version = true; break;
        case optDryRun: options.dryRun = true; break;
        case optVerify: options.verify = true; break;
        case optReplaceAll: options.replaceAll = true; break;
        case optDataDir:
            // An empty directory would mean the root file system's "/".
            if (*optarg == '\0') {
                printError(missingValueText(code));
                return std::nullopt;
            }
            options.dataDir = optarg;
            break;
        case optJobs:
            options.jobs = parseJobs(optarg);
            if (!options.jobs) {
                printError(missingValueText(code));
                return std::nullopt;
            }
            break;
        case ':':
            // A value missing after an option that needs one. Some C
            // libraries (mingw-w64's) answer so for a value given to an
            // option that takes none too: that one is a refused option.
            if (optopt == optDataDir || optopt == optJobs) {
                printError(missingValueText(optopt));
                return std::nullopt;
            }
            [[fallthrough]];
        default:
            printError(refusedOptionText(argv[optind - 1], optopt, optind == before));
            return std::nullopt;
        }
    }
    // The runner takes no operands; after "--" everything is one.
    if (optind < argc) {
        printError(std::string("unerwartetes Argument: ") + argv[optind]);
        return std::nullopt;
    }
    return options;
}

// Cleared by the user's interrupt (Ctrl+C, a request to terminate) while the
// engine that holds it lives; set before the interrupt is caught.
std::atomic<std::atomic<bool>*> gBackupRunning{nullptr};
// Handlers between their look at gBackupRunning and their store through it.
std::atomic<int> gHandlersAtTheFlag{0};
// An interrupt that came before the run set its state, so that the run can
// still take it as a cancel once it has begun. Set by the handler on
// whichever thread the interrupt reaches (often the flusher's), read on the
// main thread.
std::atomic<bool> gCancelRequested{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the interrupt handler must not take a lock");

void onInterrupt() noexcept {
    gHandlersAtTheFlag.fetch_add(1);
    gCancelRequested.store(true);
    if (std::atomic<bool>* running = gBackupRunning.load()) running->store(false);
    gHandlersAtTheFlag.fetch_sub(1);
}

// Points the interrupt handler at the run's flag, and away from it again
// before the engine that holds the flag is destroyed: an interrupt that comes
// while the engine ends (its threads joined, the protocol closed) or after
// must not write into an engine that is gone. Declared after the engine, so
// that it is destroyed first.
class CancelSignalTarget {
public:
    CancelSignalTarget() = default;
    CancelSignalTarget(const CancelSignalTarget&) = delete;
    CancelSignalTarget& operator=(const CancelSignalTarget&) = delete;
    ~CancelSignalTarget() {
        gBackupRunning.store(nullptr);
        // A handler on another thread (often the flusher's) may have taken
        // the flag just before; it is done within a few instructions.
        while (gHandlersAtTheFlag.load() != 0) std::this_thread::yield();
    }
    void set(std::atomic<bool>& flag) { gBackupRunning.store(&flag); }
};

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

// The closing line of a run on standard error, where cron mails it and the
// journal shows it: what was copied, kept and failed, the bytes copied and
// the seconds it took. Failures count every line the exit code 1 stands for.
void printSummary(vu::ConsoleUserInterface& ui, const vu::RunStatistics& statistics,
                  std::chrono::steady_clock::duration took, bool cancelled) {
    const long long tenths = (std::chrono::duration_cast<std::chrono::milliseconds>(took).count() + 50) / 100;
    const unsigned failed = statistics.failed + statistics.refused;
    char line[160];
    std::snprintf(line, sizeof line, "Dateien: %u kopiert, %u behalten, %u fehlgeschlagen; %llu Bytes in %lld,%lld Sekunden",
                  statistics.copied, statistics.skipped, failed,
                  static_cast<unsigned long long>(statistics.bytesCopied), tenths / 10, tenths % 10);
    ui.writeError(line, failed > 0 || cancelled ? LinePriority::Warning : LinePriority::Normal);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard stream must not become a data file.
    vu::openClosedStandardStreams();
    // The user's regional settings for the protocol's dates and times, and
    // as many open files as a deep walk needs.
    const std::unique_ptr<vu::IPlatform> platform = vu::makePlatform(vu::setUpProgram);

    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "Hilfe: %s --help\n", kProgramName);
        return exitStopped;
    }
    if (options->help) {
        std::fputs(kHelpText, stdout);
        return exitComplete;
    }
    if (options->version) {
        std::printf("%s (VU-Dadavizav) %s\n", kProgramName, VU_VERSION);
        return exitComplete;
    }

    // A dry run looks at everything and writes nothing.
    std::optional<vu::DryRunFileSystem> dryRun;
    if (options->dryRun) dryRun.emplace(platform->fileSystem());
    vu::IFileSystem& fs = dryRun ? static_cast<vu::IFileSystem&>(*dryRun) : platform->fileSystem();
    vu::ConsoleUserInterface ui(options->replaceAll, stdout, stderr);
    std::optional<vu::BackupEngine> engine;
    CancelSignalTarget cancelTarget;
    // Set once the run has begun its jobs; a run stopped before has nothing to sum up.
    bool runBegan = false;
    const auto started = std::chrono::steady_clock::now();
    const auto summary = [&] {
        if (runBegan)
            printSummary(ui, engine->state().statistics, std::chrono::steady_clock::now() - started,
                         !engine->state().BackupRunning);
    };

    try {
        std::string dataDir = options->dataDir ? *options->dataDir : fs.currentDirectory();
        if (!dataDir.empty() && dataDir.back() == vu::kPathSeparator) dataDir.pop_back();
        if (!dataFilesPresent(fs, dataDir)) return exitStopped;

        vu::Catalogue cat;
        vu::loadCatalogue(fs, dataDir, cat);

        engine.emplace(fs, platform->clock(), ui, platform->dateTimeFormat(), dataDir);
        if (options->jobs) engine->setCopyWorkers(*options->jobs);
        engine->setDryRun(options->dryRun);
        engine->setVerify(options->verify);
        vu::RunState& state = engine->state();
        cancelTarget.set(state.BackupRunning);
        ui.onShow = [&state, &runBegan] {
            runBegan = true;
            if (gCancelRequested.load()) state.BackupRunning = false;
        };
        // The run goes on after an interrupt to write its closing lines, and
        // a reader of standard output that went away must not end it halfway
        // through a protocol block.
        vu::catchInterrupts(onInterrupt);

        engine->RunBackup(cat);
        std::fflush(stdout);
        summary();

        if (!state.BackupRunning) return exitCancelled;
        if (state.statistics.failed > 0 || state.statistics.refused > 0) return exitFilesFailed;
        return exitComplete;
    } catch (...) {
        std::fflush(stdout);
        printError(vu::errorMessageText(std::current_exception()));
        summary();
        return exitStopped;
    }
}
