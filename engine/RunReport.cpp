// Report lines and the protocol block of a run.
#include "engine/RunReport.h"

#include <string>
#include <string_view>
#include <utility>

namespace vu {
namespace {

constexpr std::string_view kProtocolHeader = "***** D A T E N S I C H E R U N G **********************";
static_assert(kProtocolHeader.size() == 56);

}  // namespace

RunReport::RunReport(IFileSystem& fs, IClock& clock, IUserInterface& ui, DateTimeFormat dateTimeFormat,
                     const std::string& dataDir)
    : fs_(fs),
      clock_(clock),
      ui_(ui),
      dateTimeFormat_(std::move(dateTimeFormat)),
      protocolPath_(dataDir + kPathSeparator + kProtocolFileName) {}

void RunReport::beginRun(const TProgramSettings& settings) {
    protocolActive_ = settings.WriteProtocol != 0;
    if (protocolActive_) OpenProtocol(settings);
    else ui_.runFrameLine(startLine());
}

void RunReport::endRun() {
    if (protocolActive_) CloseProtocol();
    else ui_.runFrameLine(endLine());
}

void RunReport::abandonRun() noexcept {
    // Dropping the file releases it; the error that ended the run is the one
    // reported, not a second one from closing.
    file_.reset();
    protocolActive_ = false;
}

void RunReport::ReportLine(const std::string& Text) {
    ui_.appendReportLine(Text);
    // The view shows the bare text; the file puts one blank in front of every
    // line.
    if (protocolActive_ && file_) {
        protocolLine_.assign(1, ' ');
        protocolLine_ += Text;
        file_->writeLine(protocolLine_);
    }
}

void RunReport::OpenProtocol(const TProgramSettings& settings) {
    const std::string& path = protocolPath_;

    // Appending needs an existing file, so a missing one is created first. The
    // created file is closed at once: it is opened again just below.
    if (!fs_.fileExists(path)) fs_.createTextFile(path)->close();

    file_ = settings.ReplaceProtocol ? fs_.createTextFile(path) : fs_.appendTextFile(path);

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

    file_->writeLine(std::string(kProtocolHeader));
    const std::string start = startLine();
    file_->writeLine(start);
    ui_.runFrameLine(start);
}

void RunReport::CloseProtocol() {
    // Taken out of the report first, so that a failing write or close still
    // leaves no file behind for a later run to trip over.
    const std::unique_ptr<ITextFile> file = std::move(file_);
    if (!file) return;
    const std::string end = endLine();
    file->writeLine(end);
    file->writeLine(" ");
    file->close();
    ui_.runFrameLine(end);
}

std::string RunReport::nowText() const { return dateTimeFormat_.dateTimeText(clock_.now()); }

std::string RunReport::startLine() const { return "*Start: " + nowText(); }

std::string RunReport::endLine() const { return "*Ende:  " + nowText(); }

}  // namespace vu
