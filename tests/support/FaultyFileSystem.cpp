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
    void close() override {
        raise(fs_.check(FsOp::OutputClose));
        real_->close();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IOutputFile> real_;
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

// The copy ahead's calls, with faults of their own.
class FaultyUnnamedFile final : public IUnnamedFile {
public:
    FaultyUnnamedFile(FaultyFileSystem& fs, std::unique_ptr<IUnnamedFile> real) : fs_(fs), real_(std::move(real)) {}
    std::size_t write(const void* buffer, std::size_t size) override {
        raise(fs_.check(FsOp::WorkerWrite));
        return real_->write(buffer, size);
    }
    void finish() override {
        raise(fs_.check(FsOp::WorkerClose));
        real_->finish();
    }
    void publish(const std::string& path, TargetHint hint) override {
        raise(fs_.check(FsOp::Publish));
        real_->publish(path, hint);
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IUnnamedFile> real_;
};

class FaultyAheadInputFile final : public IInputFile {
public:
    FaultyAheadInputFile(FaultyFileSystem& fs, std::unique_ptr<IInputFile> real)
        : fs_(fs), real_(std::move(real)) {}
    std::size_t read(void* buffer, std::size_t size) override {
        raise(fs_.check(FsOp::WorkerRead));
        return real_->read(buffer, size);
    }
    void close() override { real_->close(); }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IInputFile> real_;
};

class FaultyAheadFileSystem final : public IAheadFileSystem {
public:
    FaultyAheadFileSystem(FaultyFileSystem& fs, IAheadFileSystem& real) : fs_(fs), real_(real) {}
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return real_.findFirst(pathPattern, filter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override {
        return real_.fileTimeAndSize(path);
    }
    std::optional<ContentIdentity> contentIdentity(const std::string& path) override {
        return real_.contentIdentity(path);
    }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        raise(fs_.check(FsOp::WorkerOpen));
        return std::make_unique<FaultyAheadInputFile>(fs_, real_.openForReading(path, hint));
    }
    std::unique_ptr<IUnnamedFile> createUnnamedFile(const std::string& directory) override {
        raise(fs_.check(FsOp::WorkerCreate));
        std::unique_ptr<IUnnamedFile> file = real_.createUnnamedFile(directory);
        if (!file) return nullptr;
        return std::make_unique<FaultyUnnamedFile>(fs_, std::move(file));
    }

private:
    FaultyFileSystem& fs_;
    IAheadFileSystem& real_;
};

}  // namespace

void FaultyFileSystem::failAt(FsOp op, int nth, int code, bool sticky) {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(op);
    faults_[op] = Fault{(it == counts_.end() ? 0 : it->second) + nth, code, sticky};
}

void FaultyFileSystem::clear() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
    counts_.clear();
}

int FaultyFileSystem::count(FsOp op) const {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

int FaultyFileSystem::check(FsOp op) {
    const std::lock_guard lock(mutex_);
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

int FaultyFileSystem::setAttributes(const std::string& path, int32_t attr) {
    if (const int code = check(FsOp::SetAttributes)) return code;
    return real_.setAttributes(path, attr);
}

std::unique_ptr<ITextFile> FaultyFileSystem::createTextFile(const std::string& path) {
    raise(check(FsOp::CreateTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.createTextFile(path));
}

std::unique_ptr<ITextFile> FaultyFileSystem::appendTextFile(const std::string& path) {
    raise(check(FsOp::AppendTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.appendTextFile(path));
}

IAheadFileSystem* FaultyFileSystem::copyAhead() {
    IAheadFileSystem* real = real_.copyAhead();
    if (!real) return nullptr;
    const std::lock_guard lock(mutex_);
    if (!ahead_) ahead_ = std::make_unique<FaultyAheadFileSystem>(*this, *real);
    return ahead_.get();
}

}  // namespace vu::test
