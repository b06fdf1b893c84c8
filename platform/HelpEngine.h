// The help engine of the application: one help file, its contents shown,
// a jump to a topic. The windows reach it only through IHelpEngine.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vu {

class IHelpEngine {
public:
    virtual ~IHelpEngine() = default;

    // Names the help file; nothing is read yet.
    virtual void setHelpFile(const std::string& path) = 0;
    virtual const std::string& helpFile() const = 0;

    // Shows the help file from its beginning; false when it cannot be read,
    // which the engine reports in its own words.
    virtual bool showContents() = 0;

    // Brings the topic with the identifier into view in the help file shown.
    virtual void jumpToTopic(const std::string& topic) = 0;
};

// Where the help file may be read, in the order tried: the file as named,
// then a file of the same name in each of the program's own folders.
std::vector<std::string> helpFileCandidates(const std::string& helpFile, const std::vector<std::string>& programFolders);

// The first candidate that can be read and is an HTML document, or nothing.
// A file of that name that is none (an old binary help file, an empty file)
// is passed over as if it were not there.
std::optional<std::string> locateHelpFile(const std::string& helpFile, const std::vector<std::string>& programFolders);

// The folders that hold the files installed with the program: the folder of
// the executable (a build), then beside its bin <prefix>/share/help/de/vu-dadavizav
// and the older <prefix>/share/vu-dadavizav.
std::vector<std::string> programDataFolders();

}  // namespace vu
