// The Win32 layer on the system itself (under Wine on the build machine):
// searches and the program's patterns, the stored attributes, the read-only
// rule, the fail-safe copy, names in the ANSI code page, the target tree,
// the data files, the lock and the regional pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DateTimeText.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/win32/Win32Common.h"

namespace vu::test {
namespace {

using win32::fromWide;
using win32::toWide;

// A fresh directory per test in the system's temporary directory.
class Win32Dir {
public:
    // GetTempPathW ends its text with a backslash, so the name is appended without a separator.
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for the tests within one process.
    Win32Dir() {
        wchar_t base[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, base);
        static std::atomic<int> counter{0};
        const std::wstring dir = std::wstring(base) + L"vu-win32-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(counter++);
        // Process ids come round again, so a directory of the same name may remain from an earlier
        // run. It has to go before CreateDirectoryW, or a test would start with foreign files and
        // its exact listings would fail.
        std::filesystem::remove_all(dir);
        ::CreateDirectoryW(dir.c_str(), nullptr);
        path_ = fromWide(dir);
    }
    // Both filesystem calls take an error_code because an exception leaving a destructor would end
    // the whole test program. The attributes are reset first, since the system refuses to delete a
    // read-only file.
    ~Win32Dir() {
        std::error_code ignored;
        // Read-only files go too.
        for (const auto& e : std::filesystem::recursive_directory_iterator(toWide(path_), ignored))
            ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        std::filesystem::remove_all(toWide(path_), ignored);
    }
    const std::string& path() const { return path_; }
    // Plain joining, with no normalisation: the name may be a pattern, several levels such as
    // "x\\y\\z" or a text with "..", and it reaches the layer exactly as the test wrote it.
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    // Held in the ANSI code page, the form the layer takes; the helpers convert with toWide for
    // each direct system call.
    std::string path_;
};

// Writes through the system and not through the layer under test, so a fault in the layer cannot
// hide in the test's own preparation. An existing file is replaced.
void writeFile(const std::string& path, const std::string& content) {
    const HANDLE h = ::CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE returns from this helper only, which is why it must be void. The calling test is
    // marked as failed but runs on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    ::CloseHandle(h);
}

// Also bypasses the layer. Sharing for writing is needed to read a file that someone still holds
// open for writing, as the protocol test does before it closes its file.
std::string readFile(const std::string& path) {
    const HANDLE h = ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    // Stands for every failed open, not only for an absent file. It keeps such a failure distinct
    // from an empty file in a comparison.
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
    ::CloseHandle(h);
    return content;
}

// Every name in the directory as the system lists it, sorted.
std::vector<std::wstring> systemNames(const std::string& dir) {
    // Unlike search(), this listing shows hidden entries and temporaries as well, so comparing it
    // with an exact list proves that nothing was left behind. The directory's own "." and ".." are
    // not among the names.
    std::vector<std::wstring> names;
    for (const auto& e : std::filesystem::directory_iterator(toWide(dir))) names.push_back(e.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// The order in which a file system returns names is not fixed, so they are sorted by byte value:
// "Report.TXT" comes before "aXc", that before "abc", and a name starting with \xC4 comes last.
std::vector<std::string> search(IFileSystem& fs, const std::string& pathPattern, int filter = kFilterFiles) {
    std::vector<std::string> names;
    auto s = fs.findFirst(pathPattern, filter);
    TSearchRec rec;
    while (s->next(rec)) names.push_back(rec.Name);
    std::sort(names.begin(), names.end());
    return names;
}

// Turns an expected exception into a number that EXPECT_EQ can compare; 0 means the step threw
// nothing. Other exception types pass through and fail the test. What the step creates is dropped
// inside the lambda, so a writer that opens against expectation is never published.
int ioCodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const EInOutError& e) {
        return e.code();
    }
    return 0;
}

class Win32Layer : public ::testing::Test {
protected:
    // The order of the members matters: fs refers into platform and must come after it.
    // Destruction runs backwards, and the locals of a test body go before the fixture, so their
    // open handles are closed by the time dir removes the directory.
    std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& fs = platform->fileSystem();
    Win32Dir dir;
};

TEST_F(Win32Layer, PatternsAreTheProgramsNotThoseOfShortNames) {
    for (const char* name : {"abc", "aXc", "abcd", "readme", "read.me", "Report.TXT", "langerdateiname.html",
                             "\xC4rger.doc"})  // Ärger.doc in Windows-1252
        writeFile(dir / name, "x");
    // "*.*" must also give names without a full stop, such as "abc", and "?" stands for exactly
    // one character, so "a?c" leaves out "abcd". Case is ignored, for the umlaut too: \xE4 finds
    // \xC4.
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.*", {"Report.TXT", "abc", "abcd", "aXc", "langerdateiname.html", "read.me", "readme", "\xC4rger.doc"}},
        {"*", {"Report.TXT", "abc", "abcd", "aXc", "langerdateiname.html", "read.me", "readme", "\xC4rger.doc"}},
        {"a?c", {"abc", "aXc"}},
        // Not the names without an extension that the system's own "*." gives.
        {"*.", {}},
        {"*.txt", {"Report.TXT"}},
        // The short name LANGER~1.HTM would match these through the system.
        {"*.htm", {}},
        {"LANGER~1.HTM", {}},
        {"\xE4*", {"\xC4rger.doc"}},  // ä* finds Ärger.doc
        {"READ.ME", {"read.me"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = c.names;
        // search() returns byte order, so the table's lists are brought into the same order and
        // may be written in any.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(search(fs, dir / c.pattern), expected) << c.pattern;
    }
    // A search path ending in the separator has the empty pattern.
    EXPECT_TRUE(search(fs, dir.path() + "\\").empty());
}

TEST_F(Win32Layer, HiddenAndSystemEntriesAreKnownByTheirStoredAttributes) {
    writeFile(dir / "plain.txt", "p");
    writeFile(dir / "hidden.txt", "h");
    writeFile(dir / "system.txt", "s");
    writeFile(dir / ".dotted", "d");
    ::CreateDirectoryW(toWide(dir / "sub").c_str(), nullptr);
    ::CreateDirectoryW(toWide(dir / "hiddensub").c_str(), nullptr);
    // The attributes are set by the system directly, so that the layer has to read what is stored
    // and cannot answer from something it set itself.
    ASSERT_TRUE(::SetFileAttributesW(toWide(dir / "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesW(toWide(dir / "system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(::SetFileAttributesW(toWide(dir / "hiddensub").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));

    // A leading full stop is no attribute on Windows: the walk's own rule
    // passes such names over. Wine marks them hidden.
    const bool dotHidden = (fs.fileStatus(dir / ".dotted")->Attr & faHidden) != 0;
    // Both expected lists start with the dotted name if it is to be found at all. The full stop
    // sorts before the letters, so appending the other names keeps the lists in the order search()
    // returns.
    const std::vector<std::string> dotted = dotHidden ? std::vector<std::string>{} : std::vector<std::string>{".dotted"};
    std::vector<std::string> files = dotted, all = dotted;
    files.push_back("plain.txt");
    all.insert(all.end(), {"plain.txt", "sub"});
    // Without extra filter bits, hidden.txt and system.txt are passed over. kFilterDirectories
    // adds "sub" to the files but not the hidden "hiddensub", and with kFilterSubdirectoriesOnly
    // the files drop out.
    EXPECT_EQ(search(fs, dir / "*.*"), files);
    EXPECT_EQ(search(fs, dir / "*.*", kFilterDirectories), all);
    EXPECT_EQ(search(fs, dir / "*.*", kFilterDirectories | kFilterSubdirectoriesOnly),
              (std::vector<std::string>{"sub"}));

    // The mask leaves only the two bits in question, since a new file may carry others, such as
    // the archive attribute.
    EXPECT_EQ(fs.fileStatus(dir / "hidden.txt")->Attr & (faHidden | faSysFile), faHidden);
    EXPECT_EQ(fs.fileStatus(dir / "system.txt")->Attr & (faHidden | faSysFile), faSysFile);
    EXPECT_EQ(fs.fileStatus(dir / "sub")->Attr & faDirectory, faDirectory);
    // Asking for a file by its name finds it even when a search passes it over. A directory of
    // that name does not count as a file.
    EXPECT_TRUE(fs.fileExists(dir / "hidden.txt"));
    EXPECT_TRUE(fs.fileExists(dir / "system.txt"));
    EXPECT_FALSE(fs.fileExists(dir / "sub"));
    EXPECT_FALSE(fs.fileExists(dir / "missing"));

    TSearchRec rec;
    auto s = fs.findFirst(dir / "plain.txt", kFilterFiles);
    ASSERT_TRUE(s->next(rec));
    EXPECT_EQ(rec.Size, 1);
    // The time from a search and the time from a single query must agree for the same file, or a
    // comparison of the two would see a change where there is none.
    EXPECT_EQ(rec.Time, fs.fileStatus(dir / "plain.txt")->Time);
    EXPECT_NE(rec.Time, 0);
    // Comes last so that every check above has run by then; a failure among them is still reported
    // as one.
    if (dotHidden) GTEST_SKIP() << "Wine gives names beginning with \".\" the hidden attribute, Windows does not";
}

TEST_F(Win32Layer, SettingAttributesSetsReadOnlyAndClearsTheArchiveAttribute) {
    writeFile(dir / "f", "x");
    // setAttributes reports by its return value and does not throw: 0 for success, otherwise a
    // code such as ioFileNotFound.
    EXPECT_EQ(fs.setAttributes(dir / "f", faReadOnly), 0);
    EXPECT_EQ(fs.fileStatus(dir / "f")->Attr & faReadOnly, faReadOnly);
    EXPECT_EQ(fs.setAttributes(dir / "f", 0), 0);
    EXPECT_EQ(fs.fileStatus(dir / "f")->Attr & faReadOnly, 0);
    EXPECT_EQ(fs.setAttributes(dir / "missing", 0), ioFileNotFound);
    if (fs.fileStatus(dir / "f")->Attr & faArchive)
        GTEST_SKIP() << "Wine reports the archive attribute on every file and cannot clear it";
    // Compares the whole value and not one bit: after setting 0, nothing may remain, the archive
    // attribute included.
    EXPECT_EQ(fs.fileStatus(dir / "f")->Attr, 0);
}

TEST_F(Win32Layer, ReadOnlyFilesAreRefusedByTheLayerItself) {
    writeFile(dir / "ro", "old");
    ASSERT_TRUE(::SetFileAttributesW(toWide(dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
    // Writing goes to a temporary and then by rename, which need not fail on a read-only target.
    // So the refusal has to come when the writer is made, and it holds for all four ways of
    // opening a file for writing. A directory in place of the file gives the same code.
    EXPECT_EQ(ioCodeOf([&] { fs.createForWriting(dir / "ro", Durability::Normal); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.openRecordFile(dir / "ro"); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.createRecordFile(dir / "ro"); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.createTextFile(dir / "ro"); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.createForWriting(dir.path(), Durability::Normal); }), ioAccessDenied);

    // A target that turns up read-only while the copy is written is not
    // replaced, though a rename would replace it (Wine's does).
    auto out = fs.createForWriting(dir / "late", Durability::Normal, TargetHint::NothingFound);
    out->write("new", 3);
    out->finish();
    writeFile(dir / "late", "other");
    ASSERT_TRUE(::SetFileAttributesW(toWide(dir / "late").c_str(), FILE_ATTRIBUTE_READONLY));
    // The writer was made while "late" did not exist, so the check at creation could not see it.
    // Only a second look in publish() can refuse the file that has appeared since.
    EXPECT_EQ(ioCodeOf([&] { out->publish(); }), ioAccessDenied);
    // Drops the unpublished writer, and its temporary with it. Before this the listing below would
    // still show a third name.
    out.reset();
    EXPECT_EQ(readFile(dir / "late"), "other");
    EXPECT_EQ(readFile(dir / "ro"), "old");
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"late", L"ro"}));
}

TEST_F(Win32Layer, ACopyTakesItsNameOnlyWhenPublished) {
    writeFile(dir / "target", "old content");
    {
        // The steps are write, finish, publish. finish() ends the content but leaves the target's
        // name alone; only publish() replaces the earlier file.
        auto out = fs.createForWriting(dir / "target", Durability::Normal);
        out->write("new", 3);
        out->finish();
        // Until then the earlier file stands as it was.
        EXPECT_EQ(readFile(dir / "target"), "old content");
        out->publish();
    }
    EXPECT_EQ(readFile(dir / "target"), "new");
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"target"}));

    // Dropped before it is published: no trace, the earlier file untouched.
    {
        // Neither writer is finished or published when the block ends. One has an earlier file
        // that must stay, the other has none, so "fresh" must not appear at all.
        auto out = fs.createForWriting(dir / "target", Durability::Synced);
        out->write("partial", 7);
        auto fresh = fs.createForWriting(dir / "fresh", Durability::Normal);
        fresh->write("x", 1);
    }
    EXPECT_EQ(readFile(dir / "target"), "new");
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"target"}));
}

TEST_F(Win32Layer, ACopyIsItsSourceAndIsReadBackFromItsDevice) {
    // Beyond one buffer, and not a whole number of them.
    std::string content(3 * 128 * 1024 + 7, '\0');
    // i * 7 alone repeats every 256 bytes, so all buffers would look alike and a swapped or
    // doubled one would go unnoticed. The i / 1000 part sets them apart: the bytes at 0, 131072
    // and 262144 become 0, 131 and 6.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 1000);
    writeFile(dir / "source", content);
    // Same length, with only the last byte different (179 in the source, 'x' is 120). A comparison
    // that left out the final 7 bytes after the whole buffers would take the two for equal.
    writeFile(dir / "other", content.substr(0, content.size() - 1) + "x");
    auto in = fs.openForReading(dir / "source");
    char first[5];
    ASSERT_EQ(in->read(first, 5), 5u);  // what was read before stays the copy's
    auto out = fs.createForWriting(dir / "copy", Durability::Normal);
    out->write(first, 5);
    // Carries on where the reader stands, after the five bytes already written by hand. Were the
    // source read from its start again, those bytes would stand in the copy twice.
    out->copyFrom(*in);
    out->finish();
    // Asked after finish() and before publish(), so a bad copy can still be dropped without
    // touching the target. Each comparison gets a newly opened reader, because "in" has already
    // been read to its end.
    EXPECT_TRUE(out->contentOnDeviceEquals(*fs.openForReading(dir / "source")));
    EXPECT_FALSE(out->contentOnDeviceEquals(*fs.openForReading(dir / "other")));
    writeFile(dir / "short", content.substr(0, 100));
    // The short file is a true beginning of the copy, so its bytes all agree and only the length
    // tells the two apart.
    EXPECT_FALSE(out->contentOnDeviceEquals(*fs.openForReading(dir / "short")));
    out->publish();
    EXPECT_EQ(readFile(dir / "copy"), content);
    EXPECT_EQ(fs.syncFileSystem(dir.path()), 0);
    EXPECT_EQ(ioCodeOf([&] { fs.openForReading(dir / "missing"); }), ioFileNotFound);
    EXPECT_EQ(ioCodeOf([&] { fs.openForReading(dir.path()); }), ioAccessDenied);
}

TEST_F(Win32Layer, AStaleTemporaryGoesAndALiveOneIsLeftToItsRun) {
    // What a run killed between taking back the temporary's disposition and
    // its rename leaves.
    writeFile(dir / ".~t.vutmp", "stale");
    // The temporary of "t" is ".~t.vutmp" in the same directory. A stale one under that name must
    // not block the new writer.
    auto out = fs.createForWriting(dir / "t", Durability::Normal);
    // The live temporary cannot be taken by a second writer of the name.
    EXPECT_EQ(ioCodeOf([&] { fs.createForWriting(dir / "t", Durability::Normal); }), ioAccessDenied);
    out->write("fresh", 5);
    // close() finishes and publishes in one step, as the next line shows; finish() and publish()
    // are called singly where a test looks in between.
    out->close();
    EXPECT_EQ(readFile(dir / "t"), "fresh");
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"t"}));

    // The walk's clean-up of a target directory removes the stale ones only.
    writeFile(dir / ".~u.vutmp", "stale");
    // Open during the clean-up to show that a temporary in use survives it. If it were removed,
    // close() could not give "v" its content.
    auto live = fs.createForWriting(dir / "v", Durability::Normal);
    auto target = fs.openTargetDirectory(dir.path(), "", false);
    ASSERT_TRUE(target);
    target->removeStaleTemporaries();
    std::vector<std::wstring> names = systemNames(dir.path());
    // Counts the one name and does not compare the whole list, since the temporary of "v" is still
    // there at this point.
    EXPECT_EQ(std::count(names.begin(), names.end(), L".~u.vutmp"), 0);
    live->close();
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"t", L"v"}));
}

// The child of the kill test: writes a large copy, tells the parent, waits
// to be killed.
TEST(Win32LayerChild, WritesUntilKilled) {
    const char* target = std::getenv("VU_WIN32_KILL_TARGET");
    // An ordinary run of all tests comes through here as well, without the variable, and must not
    // wait a minute.
    if (!target) GTEST_SKIP() << "started by Win32Layer.AKilledCopyLeavesNeitherTargetNorTemporary only";
    auto platform = makePlatform();
    // Neither finished nor published, and alive until the end of the sleep, so the kill meets it
    // in the middle of a copy. The sleep is limited so that a child whose parent has died ends by
    // itself.
    auto out = platform->fileSystem().createForWriting(target, Durability::Normal);
    const std::string block(1 << 20, 'k');
    for (int i = 0; i < 8; ++i) out->write(block.data(), block.size());
    // Written only after all 8 MiB have gone to the copy. When the parent sees this file, there is
    // certainly a temporary to be cleaned up.
    writeFile(std::string(target) + ".ready", "");
    ::Sleep(60000);
}

TEST_F(Win32Layer, AKilledCopyLeavesNeitherTargetNorTemporary) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string target = dir / "killed";
    ::SetEnvironmentVariableW(L"VU_WIN32_KILL_TARGET", toWide(target).c_str());
    // The path is quoted because it may contain spaces. CreateProcessW may write into the command
    // line, so it needs a changeable string. The variable is set before the start, as the child
    // inherits the environment of that moment, and is cleared afterwards for the tests that
    // follow.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32LayerChild.WritesUntilKilled";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi));
    ::SetEnvironmentVariableW(L"VU_WIN32_KILL_TARGET", nullptr);
    bool ready = false;
    // Waits at most 600 times 50 ms, that is 30 seconds, which is well within the 60 seconds the
    // child sleeps.
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = ::GetFileAttributesW(toWide(target + ".ready").c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!ready) ::Sleep(50);
    }
    ::TerminateProcess(pi.hProcess, 9);
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // Checked only after the child has been ended and its handles closed, so a failure here leaves
    // no process behind.
    ASSERT_TRUE(ready);
    ::DeleteFileW(toWide(target + ".ready").c_str());
    // The system closes the dead run's handle, and deletes the temporary with it.
    for (int i = 0; i < 100 && !systemNames(dir.path()).empty(); ++i) ::Sleep(20);
    // The loop above allows about 2 seconds for the deletion and stops as soon as the directory is
    // empty. With the marker deleted too, an empty listing means neither "killed" nor its
    // temporary exists.
    EXPECT_EQ(systemNames(dir.path()), std::vector<std::wstring>{});
}

TEST_F(Win32Layer, AnsiNamesRoundTripThroughTheWideCalls) {
    // Grüße € é in Windows-1252, one byte each.
    const std::string name = "Gr\xFC\xDF" "e \x80 \xE9.txt";
    if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << ::GetACP() << ", not Windows-1252";
    auto out = fs.createForWriting(dir / name, Durability::Normal);
    out->write("x", 1);
    out->close();
    // The euro sign is the telling character: byte 0x80 must become U+20AC. Widening each byte to
    // the same number would give U+0080 and still get the other three right.
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"Gr\u00FC\u00DFe \u20AC \u00E9.txt"}));
    EXPECT_EQ(search(fs, dir / "*.*"), (std::vector<std::string>{name}));
    // Upper case in the pattern finds lower case in the name beyond ASCII too: \xDC matches \xFC.
    EXPECT_EQ(search(fs, dir / "GR\xDC\xDF*"), (std::vector<std::string>{name}));
    EXPECT_TRUE(fs.fileExists(dir / name));
    auto in = fs.openForReading(dir / name);
    char c = 0;
    EXPECT_EQ(in->read(&c, 1), 1u);
}

TEST_F(Win32Layer, TargetDirectoriesAreMadeAndNoReparsePointBelowTheRootIsFollowed) {
    const std::string root = dir / "root";
    // The last argument asks for missing directories to be made. Here that includes the root
    // itself, which does not exist yet.
    auto target = fs.openTargetDirectory(root, "a\\b", true);
    ASSERT_TRUE(target);
    EXPECT_TRUE(fs.directoryIdentity(root + "\\a\\b").has_value());
    auto out = target->createForWriting("f", TargetHint::None, FilePermissions{});
    out->write("y", 1);
    out->close();
    EXPECT_EQ(readFile(root + "\\a\\b\\f"), "y");
    EXPECT_EQ(target->fileTimeAndSize("f")->Size, 1);
    EXPECT_TRUE(target->stillExists());
    EXPECT_FALSE(target->namesAreExact());
    // A directory that cannot be opened gives an empty result, not an exception. ".." is refused
    // although "a\\..\\a" would lead to an existing directory, and so is a file standing where a
    // directory is wanted.
    EXPECT_FALSE(fs.openTargetDirectory(root, "missing", false));
    EXPECT_FALSE(fs.openTargetDirectory(root, "a\\..\\a", true));
    writeFile(root + "\\file", "");
    EXPECT_FALSE(fs.openTargetDirectory(root, "file", true));

    // Removed since it was opened.
    ::DeleteFileW(toWide(root + "\\a\\b\\f").c_str());
    // Must succeed while "target" is still open: an opened target directory does not keep the
    // system from removing it. The file had to go first, as only an empty directory can be
    // removed.
    ASSERT_TRUE(::RemoveDirectoryW(toWide(root + "\\a\\b").c_str()));
    EXPECT_FALSE(target->stillExists());
    EXPECT_NE(ioCodeOf([&] { target->createForWriting("g", TargetHint::None, FilePermissions{}); }), 0);

    ::CreateDirectoryW(toWide(dir / "elsewhere").c_str(), nullptr);
    // The return value alone does not show that a link exists, so the attributes are read back
    // before the checks that depend on it.
    const bool linked = ::CreateSymbolicLinkW(toWide(root + "\\link").c_str(), toWide(dir / "elsewhere").c_str(),
                                              SYMBOLIC_LINK_FLAG_DIRECTORY | 2 /* unprivileged */);
    const DWORD attr = ::GetFileAttributesW(toWide(root + "\\link").c_str());
    if (!linked || attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link made here (Wine's CreateSymbolicLinkW succeeds and makes nothing)";
    // Below the root a link is refused both as the last part and on the way to a deeper one. The
    // root itself may be reached through a link, as the last check shows.
    EXPECT_FALSE(fs.openTargetDirectory(root, "link", true));
    EXPECT_FALSE(fs.openTargetDirectory(root, "link\\deeper", true));
    EXPECT_TRUE(fs.openTargetDirectory(root + "\\link", "", false));
}

TEST_F(Win32Layer, CopiesMadeAheadTakeTheirNamesOnlyWhenAdopted) {
    IAheadFileSystem* ahead = fs.copyAhead();
    ASSERT_NE(ahead, nullptr);
    const std::string root = dir / "root";
    // Neither the root nor the directory below is there yet: the nearest parent holds the copy.
    auto place = ahead->openTargetDirectory(root, "a\\b");
    ASSERT_TRUE(place);
    EXPECT_TRUE(place->availableSpace().has_value());
    // The copy is complete before its target directory exists. It has no final name until
    // adoptUnnamed() gives it one.
    auto made = place->createUnnamedFile({});
    made->write("ahead", 5);
    made->finish();
    auto dropped = place->createUnnamedFile({});
    dropped->write("never", 5);
    dropped->finish();
    // A copy that nobody adopts disappears with its object, even when it was finished.
    dropped.reset();
    EXPECT_EQ(systemNames(dir.path()).size(), 1u);  // the live copy's temporary only

    auto target = fs.openTargetDirectory(root, "a\\b", true);
    ASSERT_TRUE(target);
    // Takes over ownership of the copy, so "made" is not used again. The name still appears only
    // with publish().
    auto adopted = target->adoptUnnamed(std::move(made), "f.txt", TargetHint::None);
    ASSERT_TRUE(adopted);
    adopted->publish();
    EXPECT_EQ(readFile(root + "\\a\\b\\f.txt"), "ahead");
    // The temporary lay beside "root" until now. This listing and the next prove that it moved
    // into "a\\b" and left nothing at its first place.
    EXPECT_EQ(systemNames(dir.path()), (std::vector<std::wstring>{L"root"}));
    EXPECT_EQ(systemNames(root + "\\a\\b"), (std::vector<std::wstring>{L"f.txt"}));

    // A target that is read-only by the time of the adoption is refused.
    auto again = ahead->openTargetDirectory(root, "a\\b")->createUnnamedFile({});
    again->finish();
    ASSERT_TRUE(::SetFileAttributesW(toWide(root + "\\a\\b\\f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // The read-only rule applies on this way too, and the refused copy leaves no temporary in the
    // target directory.
    EXPECT_EQ(ioCodeOf([&] { target->adoptUnnamed(std::move(again), "f.txt", TargetHint::None); }), ioAccessDenied);
    EXPECT_EQ(systemNames(root + "\\a\\b"), (std::vector<std::wstring>{L"f.txt"}));
    // A file made in turn is no copy made ahead.
    EXPECT_FALSE(target->adoptUnnamed(fs.createForWriting(root + "\\x", Durability::Normal), "y", TargetHint::None));
    // The size is that of "ahead", 5 bytes: the refused copy, which was empty, has not replaced
    // it.
    EXPECT_EQ(ahead->contentIdentity(root + "\\a\\b\\f.txt")->size, 5);
}

TEST_F(Win32Layer, DataFilesAndTheProtocol) {
    auto record = fs.createRecordFile(dir / "jobs.dat");
    record->write("abcdef", 6);
    record->close();
    record = fs.openRecordFile(dir / "jobs.dat");
    EXPECT_EQ(record->sizeInBytes(), 6u);
    char buffer[8] = {};
    record->read(buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Two of the six bytes are left after the first read. A request for four is an error and not a
    // short read.
    EXPECT_EQ(ioCodeOf([&] { record->read(buffer, 4); }), ioReadPastEnd);
    record->close();
    // Three cases with three codes: the file is missing, a directory on the way is missing, or the
    // path is itself a directory.
    EXPECT_EQ(ioCodeOf([&] { fs.openRecordFile(dir / "missing.dat"); }), ioFileNotFound);
    EXPECT_EQ(ioCodeOf([&] { fs.openRecordFile(dir / "no\\such\\dir.dat"); }), ioPathNotFound);
    EXPECT_EQ(ioCodeOf([&] { fs.openRecordFile(dir.path()); }), ioAccessDenied);

    // The atomic save of a data file: the whole new content or the old one.
    writeFile(dir / "settings.dat", "old");
    auto save = fs.createForWriting(dir / "settings.dat", Durability::Synced);
    save->write("new!", 4);
    save->close();
    EXPECT_EQ(readFile(dir / "settings.dat"), "new!");

    auto protocol = fs.createTextFile(dir / "protocol.txt");
    protocol->writeLine("erste");
    // Others may read it, but no one else may write it.
    EXPECT_EQ(readFile(dir / "protocol.txt"), "erste\r\n");
    EXPECT_EQ(ioCodeOf([&] { fs.createTextFile(dir / "protocol.txt"); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.appendTextFile(dir / "protocol.txt"); }), ioAccessDenied);
    protocol->close();
    protocol = fs.appendTextFile(dir / "protocol.txt");
    // The byte \xE4 must arrive in the file unchanged, with no conversion to another encoding.
    protocol->writeLine("zweite \xE4");
    protocol->close();
    EXPECT_EQ(readFile(dir / "protocol.txt"), "erste\r\nzweite \xE4\r\n");
    // Appending does not create a file; only createTextFile() does.
    EXPECT_EQ(ioCodeOf([&] { fs.appendTextFile(dir / "missing.txt"); }), ioFileNotFound);
}

TEST_F(Win32Layer, TheDataDirectoryIsHeldAgainstASecondRun) {
    auto lock = fs.lockDirectory(dir.path());
    // The refusal holds within one process as well, so no second process is needed to test it.
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(dir.path()); }), ioAccessDenied);
    // The same directory under another text.
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(dir.path() + "\\."); }), ioAccessDenied);
    // The lock lasts as long as its object. The one taken on the next line is a temporary and is
    // released at the end of that statement.
    lock.reset();
    EXPECT_NO_THROW(fs.lockDirectory(dir.path()));
    EXPECT_NE(ioCodeOf([&] { fs.lockDirectory(dir / "missing"); }), 0);
}

TEST_F(Win32Layer, DirectoryTextsAndDrives) {
    EXPECT_EQ(systemDirectoryPath(""), "\\");
    // To Windows "C:" alone means the current directory on that drive, so the separator is needed
    // to name its root.
    EXPECT_EQ(systemDirectoryPath("C:"), "C:\\");
    EXPECT_EQ(systemDirectoryPath("C:\\Daten"), "C:\\Daten");
    // "C:" stripped from "C:\" is still the drive's root.
    EXPECT_EQ(fs.directoryIdentity("C:"), fs.directoryIdentity("C:\\"));
    EXPECT_TRUE(fs.forceDirectories("C:"));
    EXPECT_TRUE(fs.forceDirectories(dir / "x\\y\\z"));
    EXPECT_TRUE(fs.directoryIdentity(dir / "x\\y\\z").has_value());
    // Identity belongs to the directory and not to its text: other case and a detour through ".."
    // lead to the same value.
    EXPECT_EQ(fs.directoryIdentity(dir / "x\\y\\z"), fs.directoryIdentity(dir / "X\\Y\\..\\y\\z"));
    EXPECT_FALSE(fs.missingTargetDrive("C:\\ZQ_BACKUP").has_value());
    // A letter that names no drive.
    const DWORD drives = ::GetLogicalDrives();
    // Bit 0 of the mask is drive A, so 'Q' is bit 16. The first free letter is enough; if all of
    // them are taken, nothing is checked here.
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        if (drives & (1u << (letter - 'A'))) continue;
        const std::string text = std::string(1, letter) + ":";
        // The result is the drive alone: "Q:" for "Q:\\ZQ_BACKUP". On an existing drive there is
        // no value, as checked for C: above.
        EXPECT_EQ(fs.missingTargetDrive(text + "\\ZQ_BACKUP"), text);
        break;
    }
    const NewJobDefaults defaults = platform->newJobDefaults();
    EXPECT_EQ(defaults.sourceDir, "C:\\Eigene Dateien");
    EXPECT_EQ(defaults.targetDir, "C:\\ZQ_BACKUP");
    EXPECT_GE(platform->usableProcessors(), 1u);
}

TEST(Win32Errors, SystemCodesAsTheProgramsCodes) {
    // Several system errors share one code of the program. Those without a counterpart keep their
    // own number, as the last two rows show with 21 and 87.
    const struct {
        DWORD error;
        int code;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ioFileNotFound},      {ERROR_PATH_NOT_FOUND, ioPathNotFound},
        {ERROR_INVALID_NAME, ioPathNotFound},        {ERROR_FILENAME_EXCED_RANGE, ioPathNotFound},
        {ERROR_TOO_MANY_OPEN_FILES, ioTooManyOpenFiles}, {ERROR_ACCESS_DENIED, ioAccessDenied},
        {ERROR_SHARING_VIOLATION, ioAccessDenied},   {ERROR_LOCK_VIOLATION, ioAccessDenied},
        {ERROR_DISK_FULL, ioDiskFull},               {ERROR_HANDLE_DISK_FULL, ioDiskFull},
        {ERROR_WRITE_PROTECT, ioWriteProtected},     {ERROR_READ_FAULT, ioDeviceReadFault},
        {ERROR_NOT_READY, 21},                       {ERROR_INVALID_PARAMETER, 87},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::ioCodeFromWinError(c.error), c.code) << c.error;
    // The same device error needs a function of its own for writing, so that the message can speak
    // of a write fault.
    EXPECT_EQ(win32::ioCodeFromWriteError(ERROR_IO_DEVICE), ioDeviceWriteFault);
    EXPECT_EQ(ioErrorText(win32::ioCodeFromWinError(ERROR_SHARING_VIOLATION)), "Dateizugriff verweigert");
}

TEST(Win32RegionalSettings, WindowsPicturesAsTheProgramsFormats) {
    // Single digits throughout, so that "dd" and "d" or "HH" and "H" give different texts; day and
    // month differ, so a swap would show.
    const LocalDateTime t{2027, 3, 4, 7, 5, 9, 0};
    // Quoted text is taken literally, and its percent sign must not act as a strftime code.
    // "HH:mm" still gives seconds in the result, and "gg" gives nothing, which leaves the blank
    // before 2027.
    const struct {
        const char* date;
        const char* time;
        const char* text;
    } cases[] = {
        {"dd.MM.yyyy", "HH:mm:ss", "04.03.2027 07:05:09"},
        {"M/d/yyyy", "h:mm:ss tt", "3/4/2027 7:05:09 AM"},
        {"yyyy-MM-dd", "tt hh:mm:ss", "2027-03-04 AM 07:05:09"},
        {"d. MMMM yy", "H.mm.ss", "4. March 27 7.05.09"},
        {"dddd', den 'd.M.", "HH:mm", "Thursday, den 4.3. 07:05:09"},
        {"'100%' yyyy", "HH:mm:ss", "100% 2027 07:05:09"},
        {"gg yyyy", "HH:mm:ss", " 2027 07:05:09"},
    };
    for (const auto& c : cases) {
        const DateTimeFormat format(strftimeFromWindowsPicture(c.date), strftimeFromWindowsPicture(c.time));
        EXPECT_EQ(format.dateTimeText(t), c.text) << c.date << " / " << c.time;
    }
    // The process's own settings only once the program asks for them.
    EXPECT_EQ(DateTimeFormat::fromLocale().dateFormat(), "%d.%m.%Y");
    makePlatform(setUpRegionalSettings);
    // What the machine is set to is not known here, so only the presence of a format and a text
    // can be checked.
    EXPECT_FALSE(DateTimeFormat::fromLocale().dateFormat().empty());
    EXPECT_FALSE(DateTimeFormat::fromLocale().dateTimeText(t).empty());
}

}  // namespace
}  // namespace vu::test
