#pragma once

#include "files/archive/ZZipDevice.h"

#include <QString>

#include <string>

class QIODevice;

// Writes a classic zip (no zip64, no comments, no extra fields) into a device, after `lead`
// bytes already written there. Entries are deflated at level 9 and stamped with the current
// local time; file content is streamed in chunks.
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

    ZZipWriter(QIODevice& device, qint64 lead);
    ~ZZipWriter();
    ZZipWriter(const ZZipWriter&) = delete;
    ZZipWriter& operator=(const ZZipWriter&) = delete;

    bool IsOpen() const { return mZip != nullptr; }
    Result AddFile(const std::string& entryName, const QString& filePath);
    // Writes the central directory; false when anything of the archive failed to reach the device.
    bool Close();

private:
    ZZipDevice mDevice;
    void* mZip = nullptr;
};
