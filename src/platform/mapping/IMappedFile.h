#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// One file mapped into memory for reading and writing. Every operation answers 0 or the system's
// error number; a failed operation leaves the file and the view as they were.
class IMappedFile
{
public:
    virtual ~IMappedFile() = default;

    // Creates the file; EEXIST when something already has that name, so no file is taken over.
    virtual int Create(const QString& path) = 0;
    // Opens a regular file that exists; links and other kinds of file are refused.
    virtual int OpenExisting(const QString& path) = 0;
    virtual bool IsOpen() const = 0;
    // Unmaps the view and closes the file.
    virtual void Close() = 0;
    // Closes the descriptor and keeps the view, which stays valid; growing and flushing need the
    // descriptor again (Reopen).
    virtual void ReleaseDescriptor() = 0;
    // Opens the file of the view again: ESTALE when the path no longer names the same file.
    virtual int Reopen(const QString& path) = 0;
    virtual int GetFileSize(uint64_t& bytes) const = 0;
    // Grows the file to at least bytes with the disk space allocated, so that writing through the
    // view can never meet a full disk; ENOSPC when the space is not there.
    virtual int Reserve(uint64_t bytes) = 0;
    // Cuts or extends the file to exactly bytes; the view must not reach past the new end.
    virtual int Truncate(uint64_t bytes) = 0;
    // Maps [0, bytes) of the file, replacing any view; refused when the file is shorter than bytes.
    // The old view stays valid when it fails.
    virtual int Map(uint64_t bytes) = 0;
    virtual int Unmap() = 0;
    // Copies bytes of the file from offset through the descriptor, not the view; EIO when the file
    // holds fewer.
    virtual int Read(uint64_t offset, uint8_t* buffer, uint64_t bytes) const = 0;
    // Writes bytes at offset through the descriptor into the file's pages that the view shares: pages
    // the view never touched are filled without a fault each. Refused (EINVAL) past the view's end, so
    // the file never grows by it; a failure may leave part of the bytes written.
    virtual int Write(uint64_t offset, const uint8_t* buffer, uint64_t bytes) = 0;
    // Readies room of the view that holds nothing yet for writes through the view: its pages are made
    // in the page cache in one call, as large pages, instead of one fault per small page. The room
    // reads back as zeros, as room never written does. Refused (EINVAL) past the view's end, so the
    // file never grows by it; needs the descriptor.
    virtual int Prepare(uint64_t offset, uint64_t bytes) = 0;
    // Copies bytes of the mapped file from offset through a descriptor opened for this read alone, so
    // that readers on several threads may copy at once and pages the view never touched cost no fault:
    // ESTALE when the path no longer names the mapped file, EIO when the file holds fewer bytes.
    virtual int ReadFromFile(const QString& path, uint64_t offset, uint8_t* buffer, uint64_t bytes) const = 0;
    // Writes the view's changed pages to the disk and waits until they are written; needs the
    // descriptor.
    virtual int Flush() = 0;
    virtual uint8_t* GetView() const = 0;
    virtual uint64_t GetMappedSize() const = 0;
};

using MappedFileFactory = std::function<std::unique_ptr<IMappedFile>()>;

// A new mapped file of the implementation in use (the system's unless a test set another).
std::unique_ptr<IMappedFile> CreateMappedFile();
// Replaces the implementation for files made from now on; an empty factory restores the system's.
void SetMappedFileFactory(MappedFileFactory factory);
// Text of a system error number for log lines.
QString DescribeMappedFileError(int error);
