#pragma once

#include "platform/mapping/IMappedFile.h"

// The system's mapped file: open(2) with O_EXCL for new files, posix_fallocate before growth, a
// shared mapping moved with mremap. A flush first drops the view's page-table entries (the changed
// pages stay in the page cache), so that writing them back does not write-protect page by page.
// A mapped file keeps its descriptor only until the owner releases it; Reopen checks it is the same file.
class PosixMappedFile : public IMappedFile
{
public:
    PosixMappedFile() = default;
    ~PosixMappedFile() override;
    PosixMappedFile(const PosixMappedFile&) = delete;
    PosixMappedFile& operator=(const PosixMappedFile&) = delete;

    int Create(const QString& path) override;
    int OpenExisting(const QString& path) override;
    bool IsOpen() const override { return mFd >= 0; }
    void Close() override;
    void ReleaseDescriptor() override;
    int Reopen(const QString& path) override;
    int GetFileSize(uint64_t& bytes) const override;
    int Reserve(uint64_t bytes) override;
    int Truncate(uint64_t bytes) override;
    int Map(uint64_t bytes) override;
    int Unmap() override;
    int Read(uint64_t offset, uint8_t* buffer, uint64_t bytes) const override;
    int Write(uint64_t offset, const uint8_t* buffer, uint64_t bytes) override;
    int Prepare(uint64_t offset, uint64_t bytes) override;
    int ReadFromFile(const QString& path, uint64_t offset, uint8_t* buffer, uint64_t bytes) const override;
    int Flush() override;
    uint8_t* GetView() const override { return mView; }
    uint64_t GetMappedSize() const override { return mMappedSize; }

private:
    int OpenWithFlags(const QString& path, int flags);
    // Opens path again with flags (non-blocking, no link followed): ESTALE unless it names the file of
    // the view.
    int OpenSameFile(const QString& path, int flags, int& fd) const;

    int mFd = -1;
    // The file the view maps, so that a reopened path can be checked to be the same file.
    uint64_t mDevice = 0;
    uint64_t mInode = 0;
    uint8_t* mView = nullptr;
    uint64_t mMappedSize = 0;
};
