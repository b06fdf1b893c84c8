// The file systems a run's copies went to. Copies are closed without waiting
// for their device, which keeps a run over many files fast; each file system
// is written to its device once at the end of the run instead, before the
// closing line tells the user that a disk may be taken away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace vu {

class DurableCopies {
public:
    explicit DurableCopies(IFileSystem& fs) : fs_(fs) {}

    void beginRun() { written_.clear(); }
    void beginJob() {
        lastDirectory_.clear();
        jobTargetRootNoted_ = false;
    }
    // A copy stands under its name in TargetDir, a directory of the job whose
    // target root is jobTargetRoot: the job's target root first, and another
    // file system mounted below it too, are noted.
    void noteCopy(const std::string& TargetDir, const std::string& jobTargetRoot);

    bool empty() const { return written_.empty(); }
    // Writes each file system noted to its device and forgets them; failed
    // hears of each that could not be written, with the system's code.
    // Whatever failed throws goes on, the rest left noted.
    void makeDurable(const std::function<void(const std::string& root, int code)>& failed);

private:
    // Keeps a target directory, one per file system.
    void note(std::string targetRoot);

    IFileSystem& fs_;
    // One target directory of the run per file system it copied to, by
    // volume: the job's target root, or a directory below it where another
    // file system is mounted.
    struct WrittenTarget {
        uint64_t volume = 0;
        std::string root;
        std::unique_ptr<IWrittenFileSystem> held;  // from its first copy on
    };
    std::vector<WrittenTarget> written_;
    // The target directory of the last copy, noted already, and whether the
    // running job's target root is noted.
    std::string lastDirectory_;
    bool jobTargetRootNoted_ = false;
};

}  // namespace vu
