// Internal to the POSIX layer: the output file's second way of keeping its
// guarantees.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace vu::posix {

class BackgroundWriteback;

// An output file that is written under a temporary name in the target's
// directory and renamed to the target's name when it is published: what
// createForWriting falls back to where the file system has no unnamed files,
// and reachable on its own so that it is tested on the file systems that
// have them. Its copies wait for the closing sync: no background sync
// takes them up. throws EInOutError
std::unique_ptr<IOutputFile> createUnderTemporaryName(const std::string& path, Durability durability,
                                                      TargetHint hint = TargetHint::None);

// The directory of the target tree for the unnamed files of copies made
// ahead, as IAheadFileSystem::openTargetDirectory describes it.
std::unique_ptr<IAheadDirectory> openAheadDirectory(const std::string& root, const std::string& below);

// The directory below of the target root in which copies made ahead are
// named, as IAheadFileSystem::makeTargetDirectory describes it.
// Copies named there go to writeback, the background sync of the file
// system, where given.
std::unique_ptr<IAheadTargetDirectory> makeAheadTargetDirectory(const std::string& root, const std::string& below,
                                                                std::vector<std::string>& made,
                                                                BackgroundWriteback* writeback);
// As IAheadFileSystem::removeDirectoryIfEmpty.
void removeDirectoryIfEmptyBelow(const std::string& root, const std::string& below) noexcept;

// The stale temporaries of the directory below of the target root go, as
// ITargetDirectory::removeStaleTemporaries removes them.
void removeStaleTemporariesBelow(const std::string& root, const std::string& below) noexcept;

// The entry of the directory dirFd, as a listing gave it, goes when it is a
// temporary that no run holds, as removeStaleTemporaries removes them.
void removeIfStaleTemporary(int dirFd, const dirent64& entry) noexcept;

// The one temporary name of a target's name, in the same directory:
// ".~" + name + ".vutmp" (a name near the length limit cut, with a hash of
// the whole name before ".vutmp"). A complete copy stands under it between
// its link and the rename that replaces the target; without unnamed files,
// the content while it is written; its run holds it locked meanwhile. A
// file found there that no run holds is what an earlier copy of the same
// name left behind when it was killed: the next copy of that name, or the
// next walk through its directory, removes it.
std::string temporaryNameFor(const std::string& name);

// IOutputFile::contentOnDeviceEquals for a finished file open as fd for
// reading, which it closes. throws EInOutError
bool contentOnDeviceEquals(int fd, IInputFile& source);

}  // namespace vu::posix
