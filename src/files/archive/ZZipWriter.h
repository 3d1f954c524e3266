#pragma once

#include "files/archive/ZZipDevice.h"

#include <QDateTime>

#include <functional>
#include <string>

class QIODevice;
struct ZDeflatedFile;

// Writes a classic zip (no zip64, no comments, no extra fields) into a device, after `lead`
// bytes already written there. Entries come deflated (ZParallelDeflater) and are stamped with
// the local time at which each is written.
class ZZipWriter
{
public:
    enum class Result
    {
        Ok,
        OpenEntryFailed,
        ReadFailed,
        WriteFailed,
        CloseEntryFailed,
        TooLarge
    };

    using Clock = std::function<QDateTime()>;

    ZZipWriter(QIODevice& device, qint64 lead, Clock now = &QDateTime::currentDateTime);
    ~ZZipWriter();
    ZZipWriter(const ZZipWriter&) = delete;
    ZZipWriter& operator=(const ZZipWriter&) = delete;

    bool IsOpen() const { return mZip != nullptr; }
    // Writes the deflated bytes as they are, with the CRC and size computed beside them.
    Result AddFile(const std::string& entryName, ZDeflatedFile& file);
    // Writes the central directory; false when anything of the archive failed to reach the device.
    bool Close();

private:
    ZZipDevice mDevice;
    Clock mNow;
    void* mZip = nullptr;
};
