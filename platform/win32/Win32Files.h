// Internal to the Win32 layer: what its files share.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/Win32Common.h"

namespace vu::win32 {

// Size of the buffer of an open input or output file: the copy loop's
// 2048-byte blocks cost one system call per 64 of them.
inline constexpr std::size_t kFileBufferSize = 128 * 1024;

// The status of what a reparse point leads to: its directory attribute, time
// and length replace those of the point; one that leads nowhere gets the
// system attribute and loses the directory one.
void followReparsePoint(const std::wstring& path, DWORD& attributes, int64_t& size, FILETIME& written);
// The program's attribute value of the attributes the system stores.
int32_t attributeValue(DWORD stored);
// IFileSystem::fileTimeAndSize of a wide path.
std::optional<FileStatus> timeAndSize(const std::wstring& path);
// The identity of an existing directory (flags: FILE_FLAG_OPEN_REPARSE_POINT
// to refuse one that is a reparse point itself), or nothing.
std::optional<FileIdentity> identityOf(const std::wstring& path, DWORD flags);

class Win32InputFile final : public IInputFile {
public:
    explicit Win32InputFile(Handle h);
    std::size_t read(void* buffer, std::size_t size) override;
    void close() override;
    // A copy may carry whatever the system gives a new file.
    FilePermissions permissions() const override { return {}; }

    // For the copy: the bytes still buffered, then the system's own reads.
    std::size_t takeBuffered(char* out, std::size_t size);
    std::size_t readFromSystem(void* buffer, std::size_t size);

private:
    Handle h_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, used_ = 0;
};

}  // namespace vu::win32
