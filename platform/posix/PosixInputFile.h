// Internal to the POSIX layer: the source file of a copy, which the output
// file reaches by its descriptor so that the kernel can copy the data.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/FileSystem.h"
#include "platform/posix/PosixCommon.h"

namespace vu::posix {

class PosixInputFile final : public IInputFile {
public:
    // Takes fd; st is the status of the open file.
    PosixInputFile(int fd, const struct stat& st);
    ~PosixInputFile() override;

    std::size_t read(void* buffer, std::size_t size) override;
    void close() override;
    // The mode bits, which a copy carries at most (less what no new file gets).
    FilePermissions permissions() const override { return {static_cast<uint32_t>(mode_ & 07777)}; }

    int fd() const { return fd_; }
    // True before the first read: the descriptor still stands at the start.
    bool untouched() const { return position_ == 0 && begin_ == end_; }
    // The length seen at the open.
    off_t expectedSize() const { return expectedSize_; }
    // Fewer blocks than the length needs: the file may have holes.
    bool maybeSparse() const { return blocks_ * 512 < expectedSize_; }

private:
    // One read(2); 0 at the end. throws EInOutError
    std::size_t readSome(char* to, std::size_t size);

    int fd_;
    off_t expectedSize_;
    blkcnt_t blocks_;
    mode_t mode_;
    off_t position_ = 0;
    bool atEnd_ = false;
    // Taken at the first read: a copy that the kernel makes needs none.
    std::optional<FileBuffer> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace vu::posix
