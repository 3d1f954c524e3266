// The handheld datalogger's answers to its file commands: arbitrary bytes as the handles, folder
// entries, 540-byte information records and file data, through the listing and the download that read
// them. Input: the answers to the IN requests in turn, each a 16-bit little-endian count (0xFFFF: the
// request fails; otherwise the count modulo the asked length + 1 bytes arrive) and those bytes; once
// the input ends every request fails. Whatever the bytes, the listing holds at most 200 plain names and a
// download either writes a whole file of an allowed size or leaves the old one.
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "drivers/modulon/ModulonRemoteFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A device that accepts every OUT request and answers IN requests from the input.
class AnsweringDevice : public UsbDriver
{
public:
    AnsweringDevice(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool VendorRequestIn(uint8_t, uint16_t, uint16_t, uint8_t* buffer, int length, int* actual) override
    {
        if (mAt + 2 > mSize) {
            return false;
        }
        const unsigned word = unsigned(mData[mAt]) | unsigned(mData[mAt + 1]) << 8;
        mAt += 2;
        if (word == 0xFFFF) {
            return false;
        }
        const int count = length > 0 ? int(word % unsigned(length + 1)) : 0;
        const size_t available = std::min(size_t(count), mSize - mAt);
        if (buffer != nullptr && count > 0) {
            std::memcpy(buffer, mData + mAt, available);
            std::memset(buffer + available, 0, size_t(count) - available);
        }
        mAt += available;
        if (actual != nullptr) {
            *actual = count;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int) override { return true; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* dir = [] {
        qInstallMessageHandler(Quiet);
        return new QTemporaryDir();
    }();
    const QString local = dir->filePath(QStringLiteral("run.drx"));
    {
        QFile old(local);
        Check(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    }

    AnsweringDevice device(data, size);
    ModulonDriver driver(false);
    driver.SetUsbDriver(&device);

    QStringList names;
    if (ModulonRemoteFiles::ListFolder(driver, QStringLiteral("\\\\__flash\\experiments"), &names)) {
        Check(names.size() <= ModulonRemoteFiles::kMaxListed);
        for (const QString& name : names) {
            Check(ModulonRemoteFiles::IsPlainName(name));
        }
    }

    const bool downloaded = ModulonRemoteFiles::Download(driver, QStringLiteral("\\\\__flash\\experiments"),
                                                         QStringLiteral("Run1"), local);
    QFile result(local);
    Check(result.open(QIODevice::ReadOnly));
    if (downloaded) {
        Check(result.size() >= 1 && result.size() <= ModulonRemoteFiles::kMaxDownloadBytes);
    } else {
        Check(result.readAll() == "old");
    }
    return 0;
}
