/*
 * Brings the interface from its ROM loader to its main firmware over a serial port, then sends it
 * sampling commands. Connect finds the line rate at which the interface answers Identify, and if
 * the firmware is not running yet it sends the patch and the firmware through LoadRecords,
 * starting each with Execute. An Identify after each stage confirms that the new code answers
 * before the next step. The setters and sampling commands build a frame of one command byte plus
 * big-endian arguments and pass it to Write, which reads no reply, so their true result means that
 * the port took the bytes.
 */
#include "drivers/serial/KX100SerialDriver.h"

#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/firmware/FirmwareImage.h"

#include <QDebug>
#include <QFile>
#include <QThread>

#include <algorithm>

const char* const KX100SerialDriver::kPatchFileName = "KX100Patch.bin";
const char* const KX100SerialDriver::kFirmwareFileName = "KX100Ram.S28";

namespace {

constexpr unsigned kBridgeBaud = 125000;
constexpr unsigned kPlainBaud = 19200;
constexpr int kReplyTimeoutMs = 500;
constexpr int kIdentifyReplySize = 31;

// Most significant byte first, independent of the host's byte order: 0x1234 in 2 bytes gives 12
// 34.
QByteArray Kx100BigEndian(uint32_t value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

} // namespace

KX100SerialDriver::KX100SerialDriver(ISerialPort* port, const QString& firmwareFolder)
    : mPort(port), mFirmwareFolder(firmwareFolder), mSleep([](int ms) { QThread::msleep(ms); })
{
}

// Blocks the caller through the replies and the waits between stages. The port has to be open
// already, as nothing here opens it.
bool KX100SerialDriver::Connect()
{
    if (mPort == nullptr) {
        return false;
    }
    qDebug() << "Connecting to KX100...";
    const bool bridge = mPort->GetUsbDriver() != nullptr;
    bool fromRam = false;
    // On a port with a USB driver the faster rate is tried first, since an interface patched
    // earlier answers there and needs no loading. If nobody answers, the plain rate below is tried
    // as for other ports.
    if (bridge && mPort->Configure(kBridgeBaud, 0, 8, 1) && Identify(&fromRam)) {
        qDebug() << "KX100 successfully connected.";
        return true;
    }
    if (!mPort->Configure(kPlainBaud, 0, 8, 1) || !Identify(&fromRam)) {
        return false;
    }
    if (fromRam) {
        qDebug() << "KX100 successfully connected.";
        return true;
    }
    if (!LoadPatch(bridge)) {
        return false;
    }
    mSleep(100);
    // The patch now sets the line rate, so the port has to follow to the rate that matches the
    // divisor LoadPatch wrote. Where the interface says it runs from is ignored at this stage; the
    // firmware is still to come.
    if (!mPort->Configure(bridge ? kBridgeBaud : kPlainBaud, 0, 8, 1) || !Identify(&fromRam)) {
        qDebug() << "Failed to detect KX100 after patch code was loaded";
        return false;
    }
    if (!LoadFirmware()) {
        return false;
    }
    mSleep(1000);
    // The rate stays as set after the patch. An answer alone is not enough here: the location must
    // read RAM, which shows that the main firmware has taken over.
    if (!Identify(&fromRam) || !fromRam) {
        qDebug() << "Failed to detect KX100 after loading main firmware";
        return false;
    }
    qDebug() << "KX100 successfully connected.";
    return true;
}

QString KX100SerialDriver::FirmwarePath(const char* name) const
{
    // The resource folder is used as it comes, while a folder given to the constructor gets its
    // separator here.
    const QString folder = mFirmwareFolder.isEmpty() ? ZHWResourceInfo::GetInstance()->GetFirmwareFolder()
                                                     : mFirmwareFolder + '/';
    return folder + QLatin1String(name);
}

bool KX100SerialDriver::LoadPatch(bool bridge)
{
    // The patch is code for the interface's processor; only its divisor byte is ours to set.
    QFile file(FirmwarePath(kPatchFileName));
    QByteArray patch;
    if (file.open(QIODevice::ReadOnly)) {
        // Asking for one byte more than the patch size exposes a file that is too long: it yields
        // 119 bytes instead of 118. A file that does not open leaves the array empty and fails the
        // same check.
        patch = file.read(kPatchSize + 1);
    }
    if (patch.size() != kPatchSize) {
        qDebug() << "Failed to download KX100 patch code";
        return false;
    }
    // 3 goes with 125000 baud and 25 with 19200; Connect configures the port to the same choice
    // afterwards, so the two must be changed together.
    patch[kPatchDivisorOffset] = static_cast<char>(bridge ? 3 : 25);
    if (!LoadRecords(kLoadAddress, patch)) {
        qDebug() << "Failed to download KX100 patch code";
        return false;
    }
    if (!Execute()) {
        qDebug() << "Failed to execute KX100 patch code";
        return false;
    }
    return true;
}

bool KX100SerialDriver::LoadFirmware()
{
    const QString path = FirmwarePath(kFirmwareFileName);
    FirmwareImage reader;
    QByteArray image(static_cast<int>(kMaxFirmwareSize), static_cast<char>(0xFF));
    if (!reader.ReadRecords(path, image, kLoadAddress, kMaxFirmwareSize)) {
        qDebug("Failed to read KX100 firmware at %s: err=%d", qPrintable(path), reader.mError);
        return false;
    }
    // LoadRecords returns true for an empty array without sending a record, so without this check
    // Execute would follow with nothing loaded.
    if (image.isEmpty()) {
        qDebug() << "Failed: KX100 firmware contains no data";
        return false;
    }
    if (!LoadRecords(kLoadAddress, image)) {
        qDebug() << "Failed to download KX100 firmware";
        return false;
    }
    if (!Execute()) {
        qDebug() << "Failed to execute KX100 firmware";
        return false;
    }
    return true;
}

bool KX100SerialDriver::Identify(bool* runningFromRam)
{
    if (mPort == nullptr) {
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The reply is read by fixed offsets, so bytes left from earlier traffic would shift the
        // model and location out of place.
        mPort->PurgeRx();
        const char command = 0x01;
        char reply[kIdentifyReplySize] = {};
        int count = 0;
        const bool read =
            mPort->WriteData(&command, 1) && mPort->ReadData(reply, sizeof reply, &count, kReplyTimeoutMs);
        count = std::clamp(count, 0, kIdentifyReplySize);
        // A failed read is still used if it brought at least 12 bytes, enough to hold the whole
        // model field. Fewer lead to the second attempt.
        if (!read && count <= 11) {
            continue;
        }
        const QByteArray text(reply, count);
        const QByteArray model = text.left(8).trimmed();
        // The location starts at offset 12. A shorter reply gives an empty string, which counts as
        // not running from RAM.
        const QByteArray location = text.mid(12).trimmed();
        if (model == "KX100i") {
            if (runningFromRam != nullptr) {
                *runningFromRam = location == "RAM";
            }
            return true;
        }
    }
    return false;
}

bool KX100SerialDriver::LoadRecords(uint32_t address, const QByteArray& data)
{
    if (mPort == nullptr) {
        return false;
    }
    mPort->PurgeRx();
    for (int at = 0; at < data.size();) {
        // The last record takes the remainder: a full 0x4000-byte image makes 68 records of 240
        // bytes and one of 64.
        const int n = std::min(kMaxRecordData, data.size() - at);
        const uint32_t recordAddress = address + static_cast<uint32_t>(at);
        QByteArray head;
        head.append(char(0x02));
        // The length covers three address bytes, the data and the checksum. With 240 data bytes it
        // is 244, which still fits in one byte.
        head.append(static_cast<char>(n + 4));
        head.append(Kx100BigEndian(recordAddress & 0xFFFFFF, 3));
        uint8_t sum = 0;
        // The sum starts at the length byte, leaving out the leading 0x02, and wraps at 8 bits. A
        // single data byte AA at 0x200 gives 05 + 00 + 02 + 00 + AA = B1, so the checksum sent is
        // 4E.
        for (int i = 1; i < head.size(); ++i) {
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(head.at(i)));
        }
        for (int i = 0; i < n; ++i) {
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(data.at(at + i)));
        }
        const char checksum = static_cast<char>(~sum);
        char echo = 0;
        int count = 0;
        // The next record waits for this echo. A missing or different one ends the load without a
        // retry, leaving the earlier records in the interface's memory.
        if (!mPort->WriteData(head.constData(), head.size()) || !mPort->WriteData(data.constData() + at, n) ||
            !mPort->WriteData(&checksum, 1) || !mPort->ReadData(&echo, 1, &count, kReplyTimeoutMs) ||
            count != 1 || echo != checksum) {
            return false;
        }
        at += n;
    }
    return true;
}

bool KX100SerialDriver::Write(const QByteArray& frame)
{
    return mPort != nullptr && mPort->WriteData(frame.constData(), static_cast<unsigned>(frame.size()));
}

bool KX100SerialDriver::Execute()
{
    return Write(QByteArray(1, char(0x03)));
}

bool KX100SerialDriver::SetChannelMasks(uint8_t analog, uint8_t digital)
{
    QByteArray frame(1, char(0x11));
    frame.append(static_cast<char>(analog));
    frame.append(static_cast<char>(digital));
    return Write(frame);
}

bool KX100SerialDriver::SetTiming(uint32_t tick, uint32_t ticksPerSample, uint16_t echoCode, uint8_t last)
{
    QByteArray frame(1, char(0x12));
    frame.append(Kx100BigEndian(tick, 4));
    frame.append(Kx100BigEndian(ticksPerSample, 4));
    frame.append(Kx100BigEndian(echoCode, 2));
    frame.append(static_cast<char>(last));
    return Write(frame);
}

bool KX100SerialDriver::SetTrigger(uint8_t entry, bool rising, int16_t level)
{
    QByteArray frame(1, char(0x13));
    frame.append(static_cast<char>(entry));
    frame.append(static_cast<char>(rising ? 1 : 0));
    // The cast keeps the two's complement bits, so a level of -2 is sent as FF FE.
    frame.append(Kx100BigEndian(static_cast<uint16_t>(level), 2));
    return Write(frame);
}

bool KX100SerialDriver::SetMode(uint8_t mode)
{
    QByteArray frame(1, char(0x14));
    frame.append(static_cast<char>(mode));
    return Write(frame);
}

bool KX100SerialDriver::StartSampling()
{
    if (mPort == nullptr) {
        return false;
    }
    // Input from before the start command is dropped, so that ReadStreamData does not take it for
    // samples.
    mPort->PurgeRx();
    return Write(QByteArray(1, char(0x21)));
}

bool KX100SerialDriver::StopSampling()
{
    return Write(QByteArray(1, char(0x22)));
}

bool KX100SerialDriver::RequestSample()
{
    return Write(QByteArray(1, char(0x27)));
}

bool KX100SerialDriver::ReadStreamData(char* buffer, unsigned length, int* count, int timeoutMs)
{
    if (count != nullptr) {
        *count = 0;
    }
    return mPort != nullptr && mPort->ReadData(buffer, length, count, timeoutMs);
}
