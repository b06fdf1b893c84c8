// Report lines, the protocol block of a run, and the cancel question.
#include <string_view>

#include "engine/BackupEngine.h"

namespace vu {
namespace {

constexpr std::string_view kProtocolHeader = "***** D A T E N S I C H E R U N G **********************";
static_assert(kProtocolHeader.size() == 56);

}  // namespace

void BackupEngine::ReportLine(const std::string& Text) {
    ui_.appendReportLine(Text);
    // The view shows the bare text; the file puts one blank in front of every
    // line, in a text kept from line to line rather than made for each.
    if (state_.ProtocolActive && state_.ProtocolFile) {
        protocolLine_.assign(1, ' ');
        protocolLine_ += Text;
        state_.ProtocolFile->writeLine(protocolLine_);
    }
}

void BackupEngine::OpenProtocol(const TProgramSettings& settings) {
    const std::string path = dataDir_ + kPathSeparator + kProtocolFileName;

    // Appending needs an existing file, so a missing one is created first. The
    // created file is closed at once: it is opened again just below.
    if (!fs_.fileExists(path)) fs_.createTextFile(path)->close();

    state_.ProtocolFile = settings.ReplaceProtocol ? fs_.createTextFile(path) : fs_.appendTextFile(path);

    // The size comes from the directory entry, which the search would not show
    // for a hidden or system file; such a file draws no warning.
    const uint16_t warnSizeKB = settings.WarnSizeKB();
    if (const auto status = fs_.fileStatus(path);
        status && !(status->Attr & (faHidden | faSysFile)) && status->Size > int64_t{warnSizeKB} * 1024) {
        ui_.dialogs().showMessage({.text = "Protokolldatei > " + std::to_string(warnSizeKB) + " KB !",
                                   .type = DialogType::Warning,
                                   .buttons = mbOK,
                                   .topic = DialogTopic::ProtocolTooLarge,
                                   .subject = path});
    }

    state_.ProtocolFile->writeLine(std::string(kProtocolHeader));
    const std::string start = startLine();
    state_.ProtocolFile->writeLine(start);
    ui_.runFrameLine(start);
}

void BackupEngine::CloseProtocol() {
    // Taken out of the run state first, so that a failing write or close still
    // leaves no file behind for a later run to trip over.
    const std::unique_ptr<ITextFile> file = std::move(state_.ProtocolFile);
    if (!file) return;
    const std::string end = endLine();
    file->writeLine(end);
    file->writeLine(" ");
    file->close();
    ui_.runFrameLine(end);
}

std::string BackupEngine::nowText() { return dateTimeFormat_.dateTimeText(clock_.now()); }

std::string BackupEngine::startLine() { return "*Start: " + nowText(); }

std::string BackupEngine::endLine() { return "*Ende:  " + nowText(); }

void BackupEngine::CancelQuestion() {
    // Only an explicit "&Ja" cancels; "&Nein" and the close box leave the run going.
    if (ui_.dialogs().showMessage({.text = "Datensicherung wirklich abbrechen?",
                                   .type = DialogType::Confirmation,
                                   .buttons = mbYes | mbNo,
                                   .topic = DialogTopic::CancelRun,
                                   .subject = {}}) == DialogResult::Yes)
        state_.BackupRunning = false;
}

}  // namespace vu
