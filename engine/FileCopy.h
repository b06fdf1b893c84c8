// What the copy of one file hands from step to step: the plan the decision
// makes, and the content that the copy in turn or ahead of it produces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace vu {

// A file that the decision let through, with what the commit needs of it.
struct CopyPlan {
    std::string SourceDir;
    std::string TargetDir;
    TSearchRec Found;
    uint8_t ClearArchiveBit = 0;
    bool Exists = false;  // a target file stood there at the decision
    TargetHint targetHint = TargetHint::None;
    bool asked = false;  // the overwrite question was answered for it

    std::string sourcePath() const { return SourceDir + kPathSeparator + Found.Name; }
    std::string targetPath() const { return TargetDir + kPathSeparator + Found.Name; }
};

// The content of one copy, complete in an output file that has no name yet,
// or named already by the worker that made it ahead (output is then none).
struct ProducedCopy {
    std::unique_ptr<IInputFile> source;  // still open, closed after the name is given; or none
    std::unique_ptr<IOutputFile> output;  // finished, not published
    bool verified = false;  // read back from its device as its source already
    std::unique_ptr<INamedAhead> named;  // standing under its name, not reported yet
};

// The content of a copy: all of source into output, which is finished but
// not yet published. What every way of producing a copy does.
// throws EInOutError
void produceContent(IInputFile& source, IOutputFile& output);

}  // namespace vu
