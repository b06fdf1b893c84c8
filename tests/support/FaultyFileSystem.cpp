#include "support/FaultyFileSystem.h"

#include "platform/Errors.h"

namespace vu::test {
namespace {

void raise(int code) {
    if (code) throw EInOutError(code);
}

class FaultyRecordFile final : public IRecordFile {
public:
    FaultyRecordFile(FaultyFileSystem& fs, std::unique_ptr<IRecordFile> real) : fs_(fs), real_(std::move(real)) {}
    uint64_t sizeInBytes() override {
        raise(fs_.check(FsOp::RecordSize));
        return real_->sizeInBytes();
    }
    void read(void* record, std::size_t size) override {
        raise(fs_.check(FsOp::RecordRead));
        real_->read(record, size);
    }
    void write(const void* record, std::size_t size) override {
        raise(fs_.check(FsOp::RecordWrite));
        real_->write(record, size);
    }
    void close() override {
        raise(fs_.check(FsOp::RecordClose));
        real_->close();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IRecordFile> real_;
};

class FaultyInputFile final : public IInputFile {
public:
    FaultyInputFile(FaultyFileSystem& fs, std::unique_ptr<IInputFile> real) : fs_(fs), real_(std::move(real)) {}
    std::size_t read(void* buffer, std::size_t size) override {
        raise(fs_.check(FsOp::Read));
        return real_->read(buffer, size);
    }
    void close() override {
        raise(fs_.check(FsOp::InputClose));
        real_->close();
    }
    uint32_t permissionBits() const override { return real_->permissionBits(); }
    IInputFile& real() { return *real_; }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IInputFile> real_;
};

class FaultyOutputFile final : public IOutputFile {
public:
    FaultyOutputFile(FaultyFileSystem& fs, std::unique_ptr<IOutputFile> real) : fs_(fs), real_(std::move(real)) {}
    std::size_t write(const void* buffer, std::size_t size) override {
        raise(fs_.check(FsOp::Write));
        if (size > 0 && fs_.check(FsOp::ShortWrite)) return real_->write(buffer, size / 2);
        return real_->write(buffer, size);
    }
    void copyFrom(IInputFile& source) override {
        // With a fault set on the way, the data goes block by block through
        // the wrapped calls, where it can strike; else the real files copy
        // as they would without this layer.
        auto* faulty = dynamic_cast<FaultyInputFile*>(&source);
        if (!faulty || fs_.armed(FsOp::Read) || fs_.armed(FsOp::Write) || fs_.armed(FsOp::ShortWrite)) {
            IOutputFile::copyFrom(source);
            return;
        }
        real_->copyFrom(faulty->real());
    }
    void finish() override {
        raise(fs_.check(FsOp::OutputFinish));
        real_->finish();
    }
    void publish() override {
        raise(fs_.check(FsOp::OutputClose));
        real_->publish();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IOutputFile> real_;
};

class FaultyTargetDirectory final : public ITargetDirectory {
public:
    FaultyTargetDirectory(FaultyFileSystem& fs, std::unique_ptr<ITargetDirectory> real)
        : fs_(fs), real_(std::move(real)) {}
    std::optional<FileStatus> fileTimeAndSize(const std::string& name) override {
        return real_->fileTimeAndSize(name);
    }
    std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint hint,
                                                  uint32_t permissionBits) override {
        raise(fs_.check(FsOp::CreateForWriting));
        return std::make_unique<FaultyOutputFile>(fs_, real_->createForWriting(name, hint, permissionBits));
    }
    bool stillExists() override { return real_->stillExists(); }
    bool namesAreExact() override { return real_->namesAreExact(); }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<ITargetDirectory> real_;
};

class FaultyTextFile final : public ITextFile {
public:
    FaultyTextFile(FaultyFileSystem& fs, std::unique_ptr<ITextFile> real) : fs_(fs), real_(std::move(real)) {}
    void writeLine(const std::string& line) override {
        raise(fs_.check(FsOp::TextWrite));
        real_->writeLine(line);
    }
    void close() override {
        raise(fs_.check(FsOp::TextClose));
        real_->close();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<ITextFile> real_;
};

}  // namespace

void FaultyFileSystem::failAt(FsOp op, int nth, int code, bool sticky) {
    faults_[op] = Fault{count(op) + nth, code, sticky};
}

int FaultyFileSystem::count(FsOp op) const {
    const auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

int FaultyFileSystem::check(FsOp op) {
    const int n = ++counts_[op];
    const auto it = faults_.find(op);
    if (it == faults_.end()) return 0;
    const Fault& f = it->second;
    if (n == f.nth || (f.sticky && n > f.nth)) return f.code;
    return 0;
}

std::unique_ptr<IRecordFile> FaultyFileSystem::createRecordFile(const std::string& path) {
    raise(check(FsOp::CreateRecordFile));
    return std::make_unique<FaultyRecordFile>(*this, real_.createRecordFile(path));
}

std::unique_ptr<IRecordFile> FaultyFileSystem::openRecordFile(const std::string& path) {
    raise(check(FsOp::OpenRecordFile));
    return std::make_unique<FaultyRecordFile>(*this, real_.openRecordFile(path));
}

std::unique_ptr<IInputFile> FaultyFileSystem::openForReading(const std::string& path, SourceHint hint) {
    raise(check(FsOp::OpenForReading));
    return std::make_unique<FaultyInputFile>(*this, real_.openForReading(path, hint));
}

std::unique_ptr<IOutputFile> FaultyFileSystem::createForWriting(const std::string& path, Durability durability,
                                                              TargetHint hint) {
    raise(check(FsOp::CreateForWriting));
    return std::make_unique<FaultyOutputFile>(*this, real_.createForWriting(path, durability, hint));
}

bool FaultyFileSystem::forceDirectories(const std::string& path) {
    if (check(FsOp::ForceDirectories)) return false;
    return real_.forceDirectories(path);
}

std::unique_ptr<ITargetDirectory> FaultyFileSystem::openTargetDirectory(const std::string& root,
                                                                        const std::string& below, bool create) {
    if (create && check(FsOp::ForceDirectories)) return nullptr;
    std::unique_ptr<ITargetDirectory> real = real_.openTargetDirectory(root, below, create);
    if (!real) return nullptr;
    return std::make_unique<FaultyTargetDirectory>(*this, std::move(real));
}

int FaultyFileSystem::setAttributes(const std::string& path, int32_t attr) {
    if (const int code = check(FsOp::SetAttributes)) return code;
    return real_.setAttributes(path, attr);
}

int FaultyFileSystem::syncFileSystem(const std::string& path) {
    synced.push_back(path);
    if (const int code = check(FsOp::SyncFileSystem)) return code;
    return real_.syncFileSystem(path);
}

std::unique_ptr<ITextFile> FaultyFileSystem::createTextFile(const std::string& path) {
    raise(check(FsOp::CreateTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.createTextFile(path));
}

std::unique_ptr<ITextFile> FaultyFileSystem::appendTextFile(const std::string& path) {
    raise(check(FsOp::AppendTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.appendTextFile(path));
}

}  // namespace vu::test
