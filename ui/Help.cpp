#include "ui/Help.h"

#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/HelpEngine.h"

namespace vu {

namespace {
IHelpEngine* gApplicationHelp = nullptr;
}

void setApplicationHelp(IHelpEngine* help) { gApplicationHelp = help; }

IHelpEngine& applicationHelp() {
    if (!gApplicationHelp) throw std::logic_error("no help engine");
    return *gApplicationHelp;
}

void openHelpTopic(IHelpEngine& help, const std::string& dataDir) {
    // The full path, so that a current directory moved by the chooser does
    // not matter.
    help.setHelpFile(dataDir + kPathSeparator + kHelpFileName);
    if (help.showContents()) help.jumpToTopic(kHelpTopic);
}

}  // namespace vu
