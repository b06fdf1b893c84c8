// The program's view of the file system. The catalogue and the engine reach
// files only through IFileSystem, so that tests can put a fault-injecting
// layer in between and a Win32 implementation can stand beside the POSIX one.
//
// Paths are byte strings in the system's encoding (UTF-8 on POSIX), joined
// with kPathSeparator; a relative one is taken relative to the program's
// current directory (CurrentDirectory.h). Functions marked "throws EInOutError" report failures
// with the program's I/O code (see Errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vu {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The path the system's calls take for a directory text stripped of its one
// trailing separator, as the engine keeps directories: the stripped root
// turns back into the root ("" into "/" on POSIX; on a drive-letter system
// "C:" would name the drive's current directory, not its root). Every other
// text stays as it is.
std::string systemDirectoryPath(const std::string& strippedDirectory);

// File attribute bits as the engine compares them.
enum FileAttribute : int32_t {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faVolumeId = 8,
    faDirectory = 16,
    faArchive = 32,
    faSymLink = 1024,  // reparse point
};

// Search filters: 0 lists files only, 16 lists files and directories. Hidden,
// system and volume entries are never listed.
inline constexpr int kFilterFiles = 0;
inline constexpr int kFilterDirectories = faDirectory;
// Added to kFilterDirectories: directories only, for the walk, which enters
// nothing else. Entries that are certainly no directory of their own (a
// regular file, a symbolic link, whose Attr would carry faSymLink, a FIFO, a
// socket, a device) are passed over by the type the directory lists for them,
// without a status call; an entry whose type the directory does not tell is
// looked up and passed over when it turns out to be none. The directories
// listed carry the same Attr as with kFilterDirectories alone.
inline constexpr int kFilterSubdirectoriesOnly = 0x40000000;

// The content of a file as far as a status lookup can tell it: a file
// written, cut or replaced since shows another value. volume and fileNumber
// are those of FileIdentity; changedNs is when the file's content or its
// attributes last changed, where the system keeps such a time (0 where not).
struct ContentIdentity {
    uint64_t volume = 0;
    uint64_t fileNumber = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const ContentIdentity&) const = default;
    // Whether a lookup gave it: a value of all zeros tells nothing.
    bool known() const { return volume != 0 || fileNumber != 0; }
};

// One entry of a directory search.
struct TSearchRec {
    std::string Name;      // name within its directory, as the system delivers it
    int32_t Attr = 0;      // complete attribute value
    int32_t Size = 0;      // low 32 bits of the length, signed
    int32_t Time = 0;      // last-write time, local, packed MS-DOS date and time
    int64_t FullSize = 0;  // the whole length, for comparisons beyond 2 GiB
    // The content the search saw, where the file system tells it.
    ContentIdentity Identity;
};

// The last-write time that a file written now gets, by the system's clock:
// local time packed in the MS-DOS format, as TSearchRec::Time has it.
int32_t fileTimeNow();

// What the system knows of one existing path, whatever its attributes.
struct FileStatus {
    int32_t Attr = 0;
    int64_t Size = 0;
    int32_t Time = 0;  // packed MS-DOS local time
};

// An open search. Closing is the destructor.
class IDirectorySearch {
public:
    virtual ~IDirectorySearch() = default;
    // Fills rec with the next matching entry; false when the search is exhausted.
    virtual bool next(TSearchRec& rec) = 0;
    // Once next() has given false: 0 when the directory was listed to its end
    // (nothing matching included), else the I/O code of what kept the search
    // from it (the directory missing or unreadable, the path too long, no
    // file descriptor left, a read error while listing).
    virtual int error() const { return 0; }
};

// What a caller of findFirstWanted decides about an entry before the
// attributes that the file system stores apart (hidden, system, archive)
// are read: an entry that it does not want is passed over, whatever those
// would have said.
class IEntryPrefilter {
public:
    virtual ~IEntryPrefilter() = default;
    // entry has its Name, Time, Size and FullSize; its Attr may still lack
    // the stored bits. Where the search looks ahead (mayLookAhead), the entry
    // may carry a status some moments old: one that is wanted is looked up
    // again and asked about once more with the status of the moment.
    virtual bool wanted(const TSearchRec& entry) = 0;
    // True where the search may look its entries up ahead, off the caller's
    // thread, for an entry this prefilter passes over.
    virtual bool mayLookAhead() const { return false; }
};

// A file of fixed-size records, open for reading and writing.
class IRecordFile {
public:
    virtual ~IRecordFile() = default;
    // Size of the file in bytes. throws EInOutError
    virtual uint64_t sizeInBytes() = 0;
    // Reads exactly size bytes at the current position; code 100 when fewer
    // are there (the bytes present have then been copied). throws EInOutError
    virtual void read(void* record, std::size_t size) = 0;
    // Writes size bytes at the current position; code 101 when fewer were
    // stored. throws EInOutError
    virtual void write(const void* record, std::size_t size) = 0;
    // throws EInOutError
    virtual void close() = 0;
};

// The access to a file that its copy takes over: a copy never grants more
// than its source. The value is the platform's own (what it means is the
// platform layer's business); above the platform it is only handed from a
// source to the copy made of it.
struct FilePermissions {
    uint32_t value = 0;
    bool operator==(const FilePermissions&) const = default;
};

// A file being read from its beginning, with read-ahead.
class IInputFile {
public:
    virtual ~IInputFile() = default;
    // Reads up to size bytes; 0 at the end. throws EInOutError
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // throws EInOutError
    virtual void close() = 0;
    // The access that a copy of this file may grant at most.
    virtual FilePermissions permissions() const = 0;
};

// A file being written, with write-behind. Its content is made in two steps:
// finish() completes it, publish() puts it under its name. Until publish()
// succeeds the earlier file of that name stays as it was, and a file dropped
// before that leaves no trace (no temporary behind).
class IOutputFile {
public:
    virtual ~IOutputFile() = default;
    // Accepts up to size bytes and gives the number accepted; a failure that
    // shows while buffered data goes to the disk is raised here or by finish().
    // throws EInOutError
    virtual std::size_t write(const void* buffer, std::size_t size) = 0;
    // Copies what is left of source to the end of the content. The platform
    // lets the kernel copy where it can (a clone on a file system that
    // clones) and keeps the holes of a sparse source; this fallback streams
    // blocks through read() and write(), a write that takes fewer bytes than
    // it was given counting as a failure (code 101). throws EInOutError
    virtual void copyFrom(IInputFile& source);
    // Writes what is buffered and completes the content, which has no name
    // yet. throws EInOutError
    virtual void finish() = 0;
    // Puts the finished content under its name, replacing an earlier file of
    // that name in one step. throws EInOutError
    virtual void publish() = 0;
    // Between finish() and publish(): writes the content to its device,
    // drops it from the system's cache and compares what the device gives
    // back with source, read from its beginning. False when they differ (in
    // a byte or in length). A read error of either is raised. This fallback
    // cannot read back and raises code 5. throws EInOutError
    virtual bool contentOnDeviceEquals(IInputFile& source);
    // Both steps at once, for callers with nothing in between. throws EInOutError
    void close() {
        finish();
        publish();
    }
};

// A text file written line by line, each line ended by CR LF.
class ITextFile {
public:
    virtual ~ITextFile() = default;
    // throws EInOutError
    virtual void writeLine(const std::string& line) = 0;
    // throws EInOutError
    virtual void close() = 0;
};

// Identity of an existing directory, to tell whether two texts name the same
// one: the volume it lies on and its number there, as the system numbers
// them (on POSIX the device and the inode).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t fileNumber = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What the caller of openForReading knows of the path from a look of its own.
enum class SourceHint {
    None,          // nothing: the kind of entry is looked up before it is opened
    ListedAsFile,  // a search listed it as a plain file, neither system entry nor directory
};

// What the caller of createForWriting knows of the path from a look of its own.
enum class TargetHint {
    None,          // nothing: an existing target is looked up before anything is written
    NothingFound,  // a lookup of the path, just before, found no entry at all
};

enum class Durability {
    Normal,  // copies: no flush to the device
    Synced,  // data files: flushed to the device before taking the name
};

class IAheadFileSystem;

// A directory of a source tree, open: its files are opened from it, which
// spares the system walking the whole path again for each of them.
class ISourceDirectory {
public:
    virtual ~ISourceDirectory() = default;
    // As IFileSystem::openForReading, for a name in this directory. throws EInOutError
    virtual std::unique_ptr<IInputFile> openForReading(const std::string& name, SourceHint hint) = 0;
};

// A directory of a copy's target tree, open: names in it are reached from
// it, not by paths, so that a directory swapped for a symbolic link after it
// was opened is never written through.
class ITargetDirectory {
public:
    virtual ~ITargetDirectory() = default;
    // As IFileSystem::fileTimeAndSize, for a name in this directory.
    virtual std::optional<FileStatus> fileTimeAndSize(const std::string& name) = 0;
    // As IFileSystem::createForWriting, for a name in this directory. The new
    // file gets the access of a new file, limited to permissions (the
    // source's) with the owner's right to write it kept. throws EInOutError
    virtual std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint hint,
                                                          FilePermissions permissions) = 0;
    // False once the directory has been removed since it was opened.
    virtual bool stillExists() = 0;
    // Takes an unnamed file made ahead (IAheadDirectory::createUnnamedFile),
    // finished, as the new content of name in this directory: publish() of
    // the file given back puts it there, with the refusals of createForWriting
    // at its start (by hint) and at its name; a file on another file system
    // fails there. Nothing where it cannot be taken at all (another kind of
    // file); the file is dropped then. throws EInOutError
    virtual std::unique_ptr<IOutputFile> adoptUnnamed(std::unique_ptr<IOutputFile> file, const std::string& name,
                                                      TargetHint hint) {
        (void)file, (void)name, (void)hint;
        return nullptr;
    }
    // True when the directory tells every name apart by its bytes (its file
    // system folds no letter case): a file put in under one name is found
    // under no other.
    virtual bool namesAreExact() = 0;
    // Removes the temporaries in the directory that a killed run left behind
    // (see createForWriting), leaving those that a live run is writing.
    virtual void removeStaleTemporaries() noexcept {}
    // The caller is about to look up many names of the directory one after
    // the other: they may be looked up ahead, off the caller's thread, until
    // stopLookingAhead, or until a file is written through this handle. With
    // sweep, the stale temporaries go too, as removeStaleTemporaries removes
    // them, by the time the look-ahead ends. True when it looks ahead; false
    // when every name is looked up at its turn (the stale temporaries, with
    // sweep, are gone then).
    virtual bool lookUpNamesAhead(bool sweep) {
        if (sweep) removeStaleTemporaries();
        return false;
    }
    // True when the look-ahead has come to name: status is then what
    // fileTimeAndSize gave for it at some moment since lookUpNamesAhead,
    // nothing where no entry stood. False when it has not (yet): the caller
    // looks for itself. A status that old serves to pass a file over; before
    // anything is done on it, the caller stops the look-ahead and looks again.
    virtual bool lookedUpAhead(const std::string& name, std::optional<FileStatus>& status) {
        (void)name, (void)status;
        return false;
    }
    // Ends the look-ahead: every lookup from now on is made at its moment.
    virtual void stopLookingAhead() {}
};

// A file system that a run has written copies to, held for its closing sync.
class IWrittenFileSystem {
public:
    virtual ~IWrittenFileSystem() = default;
    // Writes everything of the file system that still waits in the system's
    // cache to its device; 0 or the I/O code of the failure: also of a write
    // that failed since the file system was held, and ioWriteProtected for
    // one that takes no writes any more, whose copies cannot be known stored.
    virtual int sync() = 0;
};

// A run's hold on its data directory; dropping it lets the next run in.
class IDirectoryLock {
public:
    virtual ~IDirectoryLock() = default;
};

// A search that lists nothing; error() gives error.
std::unique_ptr<IDirectorySearch> emptySearch(int error = 0);
// The attribute bits that keep an entry out of a search with this filter:
// hidden, system and volume always, a directory unless the filter asks for it.
int32_t excludedBySearchFilter(int filter);

// The search, passing over what prefilter does not want once the search has
// listed it.
std::unique_ptr<IDirectorySearch> prefiltered(std::unique_ptr<IDirectorySearch> search, IEntryPrefilter& prefilter);

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // --- data files ---
    // Both refuse a path that is no regular file (a FIFO, a device) with
    // code 5, without an open that could wait for a FIFO's other end.
    // Creates the file or cuts it to length 0, open for reading and writing.
    // throws EInOutError
    virtual std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) = 0;
    // Opens an existing file for reading and writing; code 5 when its
    // read-only attribute is set. throws EInOutError
    virtual std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) = 0;

    // --- queries ---
    // True when a file (not a directory) of that name exists, whatever its attributes.
    virtual bool fileExists(const std::string& path) = 0;
    // Status of an existing path (following a symbolic link), or nothing. Attr
    // carries faDirectory exactly when the path leads to a directory, so a
    // status without it answers the file-exists test as fileExists does
    // (a dangling link included).
    virtual std::optional<FileStatus> fileStatus(const std::string& path) = 0;
    // The same lookup without the stored attributes: Attr holds only
    // faDirectory and faSymLink. The copy's target check needs no more, and a
    // repeated run over an unchanged tree makes it once per file.
    virtual std::optional<FileStatus> fileTimeAndSize(const std::string& path) = 0;
    // Identity of an existing directory, or nothing.
    virtual std::optional<FileIdentity> directoryIdentity(const std::string& path) = 0;
    // The process's working directory: the directory the program was started
    // from, until the program's current directory is first set
    // (CurrentDirectory.h), the root from then on. throws EInOutError
    virtual std::string currentDirectory() = 0;

    // --- directory search ---
    // Searches directory + separator + pattern with the given filter. A search
    // that fails (missing or unreadable directory, empty pattern) yields nothing.
    virtual std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) = 0;
    // As findFirst, passing over what prefilter does not want. A file system
    // that reads the stored attributes with calls of their own asks
    // prefilter before it makes them; this one asks after the search.
    virtual std::unique_ptr<IDirectorySearch> findFirstWanted(const std::string& pathPattern, int filter,
                                                              IEntryPrefilter& prefilter);

    // --- copying ---
    // Opens a regular file for reading; anything else is refused (code 5) and
    // a FIFO never blocks. Without a hint a FIFO or device is refused before
    // it is opened. ListedAsFile spares that lookup: the open file itself is
    // looked at, so an entry swapped for a device since the search would be
    // opened, without blocking, before it is refused. throws EInOutError
    virtual std::unique_ptr<IInputFile> openForReading(const std::string& path,
                                                       SourceHint hint = SourceHint::None) = 0;
    // The directory path, open for openForReading by name; nothing when it
    // cannot be opened. This one opens each file by its whole path.
    virtual std::unique_ptr<ISourceDirectory> openSourceDirectory(const std::string& path);
    // Starts a new content for path. Fails at once when an existing path is
    // read-only or a directory, the directory cannot be written or the name is
    // unusable. A target missing at the start that is there when the content
    // takes its name is looked at then: read-only or a directory, it fails the
    // publish (code 5). NothingFound leaves out the look at the start, so that
    // a target turned up since the caller's lookup is caught only when the
    // content is published; an unusable directory or name still fails at
    // once. The new file gets the access a new file gets by default. throws EInOutError
    virtual std::unique_ptr<IOutputFile> createForWriting(const std::string& path,
                                                          Durability durability = Durability::Normal,
                                                          TargetHint hint = TargetHint::None) = 0;
    // Creates the directory with all missing parents; true when it exists afterwards.
    virtual bool forceDirectories(const std::string& path) = 0;
    // Opens the directory below (relative, its names joined by the separator;
    // empty for the root itself) of the target root root. The root is taken
    // as it was named, symbolic links included, and below it every name must
    // be a directory of its own: a symbolic link there is never followed.
    // With create, whatever is missing is made (the root with all its
    // parents). Nothing when the directory is missing or cannot be made.
    virtual std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root,
                                                                  const std::string& below, bool create) = 0;
    // Sets the attribute value (read-only 1, archive cleared); 0 or an I/O code.
    virtual int setAttributes(const std::string& path, int32_t attr) = 0;

    // --- protocol ---
    // Both keep the file locked against a second writer until it is closed: a
    // file held so elsewhere is refused with code 5, before anything is cut or
    // written. A path that is no regular file is refused with code 5 too,
    // without an open that could wait for a FIFO's other end. What is written
    // reaches the disk at least once a second.
    // Creates the text file or cuts it to length 0. throws EInOutError
    virtual std::unique_ptr<ITextFile> createTextFile(const std::string& path) = 0;
    // Opens an existing text file for appending. throws EInOutError
    virtual std::unique_ptr<ITextFile> appendTextFile(const std::string& path) = 0;

    // --- data directory ---
    // Holds the directory against every other holder, in this process or in
    // another, until the lock is dropped: a directory held elsewhere is
    // refused with code 5. The hold is advisory and ends with its process
    // however that ends, so a run that was killed never keeps the next one
    // out. A directory that cannot be opened fails with its code; on a file
    // system that keeps no such locks, and for a directory that may be
    // entered but not listed, the lock holds nothing. throws EInOutError
    virtual std::unique_ptr<IDirectoryLock> lockDirectory(const std::string& path) = 0;

    // --- durability ---
    // Writes everything of the file system holding path that still waits in
    // the system's cache to its device; 0 or the I/O code of the failure.
    virtual int syncFileSystem(const std::string& /*path*/) { return 0; }
    // Holds the file system of path from a run's first copy there to its
    // closing sync, whose failure then also tells of writes that failed in
    // between (where the system keeps count of them) and of a file system
    // that has turned read-only meanwhile. Nothing when path cannot be
    // reached. This one syncs by the path alone.
    virtual std::unique_ptr<IWrittenFileSystem> holdForSync(const std::string& path);

    // --- drives ---
    // The drive (its mount point) that a target directory at path lies on
    // but that is not there now, or nothing. A disk that is not plugged in
    // leaves its empty mount point, and copies there would fill the disk
    // that holds it instead.
    virtual std::optional<std::string> missingTargetDrive(const std::string& /*path*/) { return std::nullopt; }

    // --- copying ahead ---
    // What worker threads use to copy the walk's next files before their
    // turn, or nothing where this file system cannot do so unseen; the run
    // then copies every file in turn.
    virtual IAheadFileSystem* copyAhead() { return nullptr; }
};

class IAheadDirectory;
class IAheadTargetDirectory;

// The calls of the copy ahead. Every one may come from any thread at any
// time. Only makeTargetDirectory and IAheadTargetDirectory::nameIfAbsent
// make anything visible under a name: directories, and complete copies
// where nothing stood before.
class IAheadFileSystem {
public:
    virtual ~IAheadFileSystem() = default;
    // The read-only looks of the walk, as IFileSystem has them.
    virtual std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) = 0;
    // As IFileSystem::findFirstWanted: the stored attributes of an entry that
    // prefilter does not want are not read, where the file system can tell.
    virtual std::unique_ptr<IDirectorySearch> findFirstWanted(const std::string& pathPattern, int filter,
                                                              IEntryPrefilter& prefilter) {
        return prefiltered(findFirst(pathPattern, filter), prefilter);
    }
    virtual std::optional<FileIdentity> directoryIdentity(const std::string& path) = 0;
    virtual std::optional<FileStatus> fileTimeAndSize(const std::string& path) = 0;
    // The content identity of an existing file (following a symbolic link), or nothing.
    virtual std::optional<ContentIdentity> contentIdentity(const std::string& path) = 0;
    // As IFileSystem::openForReading. throws EInOutError
    virtual std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) = 0;
    // Where the unnamed files of the copies into the directory below (as
    // IFileSystem::openTargetDirectory takes it) of the target root root go:
    // that directory, reached from the root without following a symbolic
    // link below it, or while it is missing its nearest existing parent so
    // reached; while the root itself is missing, its nearest existing parent
    // as the root's path names it. Nothing when a symbolic link or anything
    // but a directory stands on the way below the root.
    virtual std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string& root, const std::string& below) = 0;
    // How many more files the process may have open at once, or nothing
    // where that is not limited or not known.
    virtual std::optional<uint64_t> descriptorsLeft() { return std::nullopt; }
    // As ITargetDirectory::removeStaleTemporaries, for the directory below
    // of the target root, reached as openTargetDirectory reaches it; nothing
    // happens where it is missing.
    virtual void removeStaleTemporaries(const std::string& root, const std::string& below) {
        (void)root, (void)below;
    }
    // What new files in a directory may still take on its file system.
    struct FreeSpace {
        uint64_t bytes = 0;
        uint64_t files = 0;
    };
    // The directory below (empty for the root itself) of the existing
    // target root root, for
    // naming copies made ahead in it: reached from the root as
    // openTargetDirectory reaches it, never through a symbolic link, and
    // made name by name where missing. made gets every directory the call
    // made, below the root, in the order made. Nothing where the root is
    // missing, the directory cannot be reached or made so, or its names are
    // not exact (IAheadTargetDirectory::nameIfAbsent could not tell that a
    // name is free); the copies are then named by their commit.
    virtual std::unique_ptr<IAheadTargetDirectory> makeTargetDirectory(const std::string& root,
                                                                       const std::string& below,
                                                                       std::vector<std::string>& made) {
        (void)root, (void)below, (void)made;
        return nullptr;
    }
    // Removes the directory below of the target root, as makeTargetDirectory
    // made it, when it is empty; nothing happens otherwise.
    virtual void removeDirectoryIfEmpty(const std::string& root, const std::string& below) noexcept {
        (void)root, (void)below;
    }
};

// A directory of the target's file system, open, for the content of copies
// made ahead. It holds one descriptor while it lives.
class IAheadDirectory {
public:
    virtual ~IAheadDirectory() = default;
    // A new file without a name in the directory, with the access
    // createForWriting gives for permissions. It takes a name only through
    // ITargetDirectory::adoptUnnamed; dropped before that it leaves no trace.
    // Nothing where the file system has no unnamed files. throws EInOutError
    virtual std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) = 0;
    // What new files may still take on the directory's file system, or
    // nothing when that is not known.
    virtual std::optional<IAheadFileSystem::FreeSpace> availableSpace() { return std::nullopt; }
};

// A copy made ahead that its worker has named: it stands under its name,
// complete, before its commit has reported it.
class INamedAhead {
public:
    virtual ~INamedAhead() = default;
    // Removes the name, where it still leads to this copy: the copy was not
    // reported after all (a cancel, a decision that differs, a source
    // changed since). Nothing else of the directory changes.
    virtual void unname() noexcept = 0;
};

// A directory of the target tree, open, in which copies made ahead take
// their names on the workers' threads. It holds one descriptor while it or
// a copy named in it lives.
class IAheadTargetDirectory : public IAheadDirectory {
public:
    // Gives file, an unnamed file of this file system (createUnnamedFile),
    // finished, the name name in this directory, where nothing at all
    // stands under it: file is then closed and gone, and the named copy
    // given back. Nothing where the name is taken, or the whole path would
    // be too long for the system: file stays as it was, unnamed, for its
    // commit. throws EInOutError (file stays unnamed)
    virtual std::unique_ptr<INamedAhead> nameIfAbsent(std::unique_ptr<IOutputFile>& file,
                                                      const std::string& name) = 0;
};

}  // namespace vu
