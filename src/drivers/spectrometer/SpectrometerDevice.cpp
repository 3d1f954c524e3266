/*
 * Speaks to a USB spectrometer in one of three ways: vendor requests, bulk commands or framed
 * packets. Attach comes first: it picks the way from the product ID, copies the model's endpoints
 * and limits, queries the status and initializes the device. The device calls then hold mLock from
 * their checks to the end of the transfer, so a command and its reply aren't mixed with another
 * thread's. They choose the wire form by mProtocol, and a call that the protocol doesn't offer
 * fails without a transfer.
 */
#include "drivers/spectrometer/SpectrometerDevice.h"

#include "drivers/api/UsbDriver.h"

#include <QDebug>
#include <QMutexLocker>

using namespace SpectrometerWire;

namespace {

constexpr int kTunnelledConnection = 2;
constexpr int kFramedReadTimeoutMs = 1100;
constexpr int kHighSpeedFirstPart = 2048;
constexpr uint16_t kCalibrationIndex = 0xA500;

// Apart from kIntegrationTime and kCalibration, these numbers serve here both as the request of a
// vendor request and as the first byte of a bulk command, so changing one alters both protocols.
constexpr uint8_t kInitialize = 0x01;
constexpr uint8_t kIntegrationTime = 0x02;
constexpr uint8_t kSwitchOutput = 0x03;
constexpr uint8_t kInformation = 0x05;
constexpr uint8_t kSerialNumber = 0x08;
constexpr uint8_t kSpectrum = 0x09;
constexpr uint8_t kTriggerMode = 0x0A;
constexpr uint8_t kStatus = 0xFE;
// Shares its number with kInformation; the index 0xA500 sets calibration requests apart, as
// information requests send index 0 and the slot as the value.
constexpr uint8_t kCalibration = 0x05;

// Framed packets have a numbering of their own: 0x01 asks for the serial number here but
// initializes the device above.
constexpr uint8_t kFramedSerial = 0x01;
constexpr uint8_t kFramedIntegration = 0x03;
constexpr uint8_t kFramedSpectrum = 0x04;
constexpr uint8_t kFramedInformation = 0x07;
constexpr uint8_t kFramedSwitch = 0x31;
constexpr int kFramedSwitchIndex = 7;

// Negative and wider values are refused rather than cut: as uint16_t, 65537 would go out as 1.
bool FitsU16(int value)
{
    return value >= 0 && value <= 0xFFFF;
}
bool FitsU8(int value)
{
    return value >= 0 && value <= 0xFF;
}

// Keeps zero bytes: {0x09, 0x00} becomes two bytes, where a C string would end at the first zero.
QByteArray Bytes(std::initializer_list<uint8_t> bytes)
{
    QByteArray out;
    for (uint8_t byte : bytes) {
        out.append(static_cast<char>(byte));
    }
    return out;
}

// data() detaches a shared QByteArray, so the driver writes into this copy alone; the pointer
// holds until the array is next resized or assigned.
uint8_t* Data(QByteArray& bytes)
{
    return reinterpret_cast<uint8_t*>(bytes.data());
}

// A transfer's count is trusted only inside what was asked for.
bool Received(bool ok, int actual, int asked)
{
    // A short or empty transfer still passes, so callers have to go by the count.
    return ok && actual >= 0 && actual <= asked;
}

} // namespace

bool SpectrometerDevice::Attach(UsbDriver* driver)
{
    QMutexLocker lock(&mLock);
    mDriver = driver;
    // Detaching only forgets the driver: the getters go on reporting the last model.
    if (driver == nullptr) {
        return true;
    }
    const SpectrometerModel* model = FindModel(driver->GetProductId());
    if (model == nullptr) {
        // Keeping the driver would let another model's row speak to this device.
        mDriver = nullptr;
        return false;
    }
    mModelName = QString::fromLatin1(model->name);
    mProductId = model->productId;
    mCommandOutEndpoint = model->commandOutEndpoint;
    mCommandInEndpoint = model->commandInEndpoint;
    mSpectrumEndpoint = model->spectrumEndpoint;
    mSecondSpectrumEndpoint = model->secondSpectrumEndpoint;
    mPixelCount = model->pixelCount;
    mLowerLimit = model->lowerLimit;
    mUpperLimit = model->upperLimit;
    mProtocol = ProtocolFor(model->productId);
    mTunnelled = driver->GetConnectionType() == kTunnelledConnection;
    // Reset before the query, so a failing one doesn't leave the previous device's speed behind.
    mHighSpeed = false;
    if (mProtocol == SpectrometerProtocol::FramedPackets) {
        driver->SetPipeTimeout(mCommandInEndpoint, kFramedReadTimeoutMs);
    }
    SpectrometerStatus status;
    // Attach already holds mLock and so calls the Locked forms, which leave locking to their
    // caller. If the query fails, the driver stays bound.
    if (!QueryStatusLocked(status)) {
        return false;
    }
    mHighSpeed = status.highSpeed;
    return InitializeLocked();
}

bool SpectrometerDevice::Initialize()
{
    QMutexLocker lock(&mLock);
    return mDriver != nullptr && InitializeLocked();
}

bool SpectrometerDevice::InitializeLocked()
{
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        return VendorOut(kInitialize, 0, 0);
    case SpectrometerProtocol::BulkCommands:
        return WriteCommand(Bytes({kInitialize}));
    case SpectrometerProtocol::FramedPackets:
        return true;
    case SpectrometerProtocol::None:
        break;
    }
    return false;
}

bool SpectrometerDevice::QueryStatus(SpectrometerStatus& status)
{
    QMutexLocker lock(&mLock);
    return mDriver != nullptr && QueryStatusLocked(status);
}

bool SpectrometerDevice::QueryStatusLocked(SpectrometerStatus& status)
{
    QByteArray reply(kStatusLength, '\0');
    int actual = 0;
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        if (!Received(mDriver->VendorRequestIn(kStatus, 0, 0, Data(reply), kStatusLength, &actual), actual,
                      kStatusLength)) {
            return false;
        }
        // Only the received bytes go to ParseStatus; without this the zeros the buffer was filled
        // with would pass for device data.
        reply.truncate(actual);
        break;
    case SpectrometerProtocol::BulkCommands:
        if (!CommandReply(Bytes({kStatus}), kStatusLength, reply)) {
            return false;
        }
        break;
    case SpectrometerProtocol::FramedPackets:
        // No status is asked for under this protocol: the caller gets the defaults, and Attach
        // takes mHighSpeed from them.
        status = SpectrometerStatus();
        return true;
    case SpectrometerProtocol::None:
        return false;
    }
    return ParseStatus(mProductId, reply, status);
}

bool SpectrometerDevice::QueryInformation(int slot, QString& text)
{
    QMutexLocker lock(&mLock);
    // The slot travels as one byte in a bulk command, so the range 0 to 255 holds for each
    // protocol.
    if (mDriver == nullptr || !FitsU8(slot)) {
        return false;
    }
    QByteArray reply(kInformationLength, '\0');
    int actual = 0;
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        if (!Received(mDriver->VendorRequestIn(kInformation, static_cast<uint16_t>(slot), 0, Data(reply),
                                               kInformationLength, &actual),
                      actual, kInformationLength)) {
            return false;
        }
        reply.truncate(actual);
        return ParseInformation(reply, text);
    case SpectrometerProtocol::BulkCommands:
        return CommandReply(Bytes({kInformation, static_cast<uint8_t>(slot)}), kInformationLength, reply) &&
               ParseInformation(reply, text);
    case SpectrometerProtocol::FramedPackets:
        // The slot isn't sent here: each valid slot gives the same request.
        if (!ExchangeFrame(kFramedInformation, true, QByteArray(), kInformationLength, &reply)) {
            return false;
        }
        text = ParseFramedInformation(reply);
        return true;
    case SpectrometerProtocol::None:
        break;
    }
    return false;
}

QString SpectrometerDevice::GetSerialNumber()
{
    QMutexLocker lock(&mLock);
    if (mDriver == nullptr) {
        return QString();
    }
    QByteArray reply(kSerialLength, '\0');
    int actual = 0;
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        if (!Received(mDriver->VendorRequestIn(kSerialNumber, 0, 0, Data(reply), kSerialLength, &actual),
                      actual, kSerialLength)) {
            return QString();
        }
        reply.truncate(actual);
        return ParseSerialNumber(reply, 0);
    case SpectrometerProtocol::BulkCommands:
        return CommandReply(Bytes({kSerialNumber}), kSerialLength, reply) ? ParseSerialNumber(reply, 1)
                                                                          : QString();
    case SpectrometerProtocol::FramedPackets:
        return ExchangeFrame(kFramedSerial, true, QByteArray(), kSerialLength, &reply)
                   ? ParseFramedSerialNumber(reply)
                   : QString();
    case SpectrometerProtocol::None:
        break;
    }
    return QString();
}

bool SpectrometerDevice::SetIntegrationTime(int microseconds)
{
    QMutexLocker lock(&mLock);
    if (mDriver == nullptr || microseconds < 0) {
        return false;
    }
    const auto time = static_cast<uint32_t>(microseconds);
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        // The 32-bit time is split into value and index: 100000 is 0x186A0, sent as value 0x86A0
        // and index 0x0001.
        return VendorOut(kIntegrationTime, static_cast<uint16_t>(time & 0xFFFF),
                         static_cast<uint16_t>(time >> 16));
    case SpectrometerProtocol::BulkCommands:
        return WriteCommand(IntegrationCommand(mProductId, time));
    case SpectrometerProtocol::FramedPackets:
        return ExchangeFrame(kFramedIntegration, false, FramedIntegrationPayload(microseconds), 0, nullptr);
    case SpectrometerProtocol::None:
        break;
    }
    return false;
}

bool SpectrometerDevice::SetSwitchOutput(int index, bool on)
{
    QMutexLocker lock(&mLock);
    if (mDriver == nullptr || !FitsU8(index)) {
        return false;
    }
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        return VendorOut(kSwitchOutput, on ? 1 : 0, static_cast<uint16_t>(index));
    case SpectrometerProtocol::BulkCommands: {
        QByteArray command = Bytes({kSwitchOutput, static_cast<uint8_t>(on ? 0x02 : 0x00)});
        // Index 0 is left out of the command: switching it on sends 03 02, while index 3 sends 03
        // 02 03.
        if (index != 0) {
            command.append(static_cast<char>(index));
        }
        return WriteCommand(command);
    }
    case SpectrometerProtocol::FramedPackets:
        // This protocol accepts the one switch index 7, and its byte is inverted: 0 for on, 1 for
        // off.
        return index == kFramedSwitchIndex &&
               ExchangeFrame(kFramedSwitch, false, Bytes({static_cast<uint8_t>(on ? 0x00 : 0x01)}), 0,
                             nullptr);
    case SpectrometerProtocol::None:
        break;
    }
    return false;
}

bool SpectrometerDevice::SetTriggerMode(int mode)
{
    QMutexLocker lock(&mLock);
    if (mDriver == nullptr || !FitsU8(mode)) {
        return false;
    }
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        return VendorOut(kTriggerMode, static_cast<uint16_t>(mode), 0);
    case SpectrometerProtocol::BulkCommands:
        return WriteCommand(Bytes({kTriggerMode, static_cast<uint8_t>(mode), 0x00}));
    case SpectrometerProtocol::FramedPackets:
    case SpectrometerProtocol::None:
        break;
    }
    return false;
}

bool SpectrometerDevice::ReadSpectrum(QVector<double>& values)
{
    QMutexLocker lock(&mLock);
    QByteArray bytes;
    return mDriver != nullptr && mPixelCount > 0 && TransferSpectrum(bytes) &&
           ConvertSpectrum(mProductId, mPixelCount, bytes, values);
}

bool SpectrometerDevice::TransferSpectrum(QByteArray& bytes)
{
    // Two bytes a pixel: 2048 pixels make 4096 bytes of data, a buffer of 4098 and bulk reads of
    // up to 4097.
    const int pixelBytes = 2 * mPixelCount;
    // One spare word beyond the pixels: the bulk reads ask for a byte more than the pixel data.
    bytes = QByteArray(pixelBytes + 2, '\0');
    int first = 0;
    int second = 0;
    switch (mProtocol) {
    case SpectrometerProtocol::VendorRequests:
        if (mTunnelled) {
            if (!Received(mDriver->VendorRequestIn(kSpectrum, 0, 0, Data(bytes), pixelBytes, &first), first,
                          pixelBytes)) {
                return false;
            }
            // One follow-up request is made. With 4096 bytes wanted and 1001 received, 1000 are
            // kept, and the next request names pixel 500 and asks for 3096 bytes.
            if (first < pixelBytes) {
                // The rest is asked for from the first missing pixel; an odd byte is asked again.
                const int kept = first / 2 * 2;
                const int rest = pixelBytes - kept;
                if (!Received(mDriver->VendorRequestIn(kSpectrum, static_cast<uint16_t>(kept / 2), 0,
                                                       Data(bytes) + kept, rest, &second),
                              second, rest)) {
                    return false;
                }
                // Takes the odd byte out of the count as well: it was asked for again, so counting
                // it here would make the total one too long.
                first = kept;
            }
        } else {
            if (!VendorOut(kSpectrum, 0, 0) ||
                !Received(mDriver->BulkRead(mSpectrumEndpoint, Data(bytes), pixelBytes, &first), first,
                          pixelBytes)) {
                return false;
            }
        }
        break;
    case SpectrometerProtocol::BulkCommands:
        if (!WriteCommand(Bytes({kSpectrum, 0x00}))) {
            return false;
        }
        // Two endpoints are used only at high speed with more than 2048 bytes: 4096 bytes are read
        // as 2048 from the second endpoint and then up to 2049 from the usual one, placed right
        // behind what the first read delivered.
        if (mSecondSpectrumEndpoint != 0 && mHighSpeed && pixelBytes > kHighSpeedFirstPart) {
            const int rest = pixelBytes + 1 - kHighSpeedFirstPart;
            if (!Received(
                    mDriver->BulkRead(mSecondSpectrumEndpoint, Data(bytes), kHighSpeedFirstPart, &first),
                    first, kHighSpeedFirstPart) ||
                !Received(mDriver->BulkRead(mSpectrumEndpoint, Data(bytes) + first, rest, &second), second,
                          rest)) {
                return false;
            }
        } else if (!Received(mDriver->BulkRead(mSpectrumEndpoint, Data(bytes), pixelBytes + 1, &first), first,
                             pixelBytes + 1)) {
            return false;
        }
        break;
    case SpectrometerProtocol::FramedPackets: {
        QByteArray payload;
        const int capacity = pixelBytes + 5;
        // A failed exchange is tried once more before the spectrum is given up.
        if (!ExchangeFrame(kFramedSpectrum, true, QByteArray(), capacity, &payload) &&
            !ExchangeFrame(kFramedSpectrum, true, QByteArray(), capacity, &payload)) {
            return false;
        }
        // The pixel data follow 5 bytes of the reply's own.
        if (payload.size() < 5) {
            return false;
        }
        bytes = payload.mid(5);
        // first and second are still 0 on this path, and the truncate below would empty the bytes.
        return true;
    }
    case SpectrometerProtocol::None:
        return false;
    }
    bytes.truncate(first + second);
    return true;
}

bool SpectrometerDevice::ReadCalibrationRecord(void* buffer, int length, int* received)
{
    QMutexLocker lock(&mLock);
    // Only the vendor protocol carries calibration records. The length must fit 16 bits, the size
    // of a control transfer's length field.
    if (mDriver == nullptr || mProtocol != SpectrometerProtocol::VendorRequests || buffer == nullptr ||
        !FitsU16(length)) {
        return false;
    }
    int actual = 0;
    if (!Received(mDriver->VendorRequestIn(kCalibration, 0, kCalibrationIndex, static_cast<uint8_t*>(buffer),
                                           length, &actual),
                  actual, length)) {
        return false;
    }
    // A record shorter than asked is still a success, so callers compare this count with length;
    // after a failure it's left unset.
    if (received != nullptr) {
        *received = actual;
    }
    return true;
}

bool SpectrometerDevice::WriteCalibrationRecord(const void* buffer, int length)
{
    QMutexLocker lock(&mLock);
    if (mDriver == nullptr || mProtocol != SpectrometerProtocol::VendorRequests || !FitsU16(length) ||
        (buffer == nullptr && length > 0)) {
        return false;
    }
    return mDriver->VendorRequestOut(kCalibration, 0, kCalibrationIndex, static_cast<const uint8_t*>(buffer),
                                     length);
}

bool SpectrometerDevice::WriteControl20(int value)
{
    QMutexLocker lock(&mLock);
    // No driver check is needed here or in the numbered requests below: VendorOut and
    // VendorReadNumber test the driver and the protocol themselves.
    return FitsU16(value) && VendorOut(0x20, static_cast<uint16_t>(value), 0);
}

bool SpectrometerDevice::WriteControl21(int value)
{
    QMutexLocker lock(&mLock);
    return FitsU16(value) && VendorOut(0x21, static_cast<uint16_t>(value), 0);
}

bool SpectrometerDevice::WriteIndexedControl22(int index, int value)
{
    QMutexLocker lock(&mLock);
    // The number to write goes out in the value field and the index in the index field, so the
    // argument order turns round in the call.
    return FitsU16(index) && FitsU16(value) &&
           VendorOut(0x22, static_cast<uint16_t>(value), static_cast<uint16_t>(index));
}

bool SpectrometerDevice::WriteControl24(int value)
{
    QMutexLocker lock(&mLock);
    return FitsU16(value) && VendorOut(0x24, static_cast<uint16_t>(value), 0);
}

bool SpectrometerDevice::WriteIndexedControl25(int index, int value)
{
    QMutexLocker lock(&mLock);
    return FitsU16(index) && FitsU16(value) &&
           VendorOut(0x25, static_cast<uint16_t>(value), static_cast<uint16_t>(index));
}

int SpectrometerDevice::ReadControl21()
{
    QMutexLocker lock(&mLock);
    return VendorReadNumber(0x21, 0, 2);
}

int SpectrometerDevice::ReadIndexedControl22(int index)
{
    QMutexLocker lock(&mLock);
    // A single byte is asked for, so the result is 0 to 255; -1 also stands for an index outside
    // 16 bits.
    return FitsU16(index) ? VendorReadNumber(0x22, static_cast<uint16_t>(index), 1) : -1;
}

int SpectrometerDevice::ReadControl24()
{
    QMutexLocker lock(&mLock);
    return VendorReadNumber(0x24, 0, 2);
}

int SpectrometerDevice::ReadIndexedControl25(int index)
{
    QMutexLocker lock(&mLock);
    return FitsU16(index) ? VendorReadNumber(0x25, static_cast<uint16_t>(index), 1) : -1;
}

bool SpectrometerDevice::SendRequestFB(int value)
{
    QMutexLocker lock(&mLock);
    return FitsU16(value) && VendorOut(0xFB, static_cast<uint16_t>(value), 0x2900);
}

bool SpectrometerDevice::SendRequest82()
{
    QMutexLocker lock(&mLock);
    return VendorOut(0x82, 0, 0);
}

bool SpectrometerDevice::SendRequest83()
{
    QMutexLocker lock(&mLock);
    return VendorOut(0x83, 0, 0);
}

bool SpectrometerDevice::VendorOut(uint8_t request, uint16_t value, uint16_t index)
{
    return mDriver != nullptr && mProtocol == SpectrometerProtocol::VendorRequests &&
           mDriver->VendorRequestOut(request, value, index, nullptr, 0);
}

int SpectrometerDevice::VendorReadNumber(uint8_t request, uint16_t index, int length)
{
    if (mDriver == nullptr || mProtocol != SpectrometerProtocol::VendorRequests) {
        return -1;
    }
    // The length must be 1 or 2, as the reply buffer holds two bytes.
    uint8_t reply[2] = {0, 0};
    int actual = 0;
    if (!Received(mDriver->VendorRequestIn(request, 0, index, reply, length, &actual), actual, length)) {
        return -1;
    }
    int value = 0;
    // The lowest byte comes first, so the loop runs from the last one: 34 12 gives 0x12 << 8 |
    // 0x34 = 0x1234. An empty answer gives 0, not -1.
    for (int i = actual - 1; i >= 0; --i) {
        value = value << 8 | reply[i];
    }
    return value;
}

bool SpectrometerDevice::WriteCommand(const QByteArray& bytes)
{
    // Callers hold mLock and have checked mDriver, which isn't tested here.
    int written = 0;
    return mDriver->BulkWrite(mCommandOutEndpoint, reinterpret_cast<const uint8_t*>(bytes.constData()),
                              static_cast<int>(bytes.size()), &written);
}

bool SpectrometerDevice::CommandReply(const QByteArray& command, int length, QByteArray& reply)
{
    if (!WriteCommand(command)) {
        return false;
    }
    reply = QByteArray(length, '\0');
    int actual = 0;
    if (!Received(mDriver->BulkRead(mCommandInEndpoint, Data(reply), length, &actual), actual, length)) {
        return false;
    }
    reply.truncate(actual);
    return true;
}

bool SpectrometerDevice::ExchangeFrame(uint8_t command, bool wantData, const QByteArray& request,
                                       int capacity, QByteArray* payload)
{
    // Requests that want data carry no payload.
    const QByteArray frame = BuildFrame(command, wantData ? QByteArray() : request);
    int written = 0;
    // A frame larger than the buffer is refused before anything is sent.
    if (frame.size() > kFrameBufferSize ||
        !mDriver->BulkWrite(mCommandOutEndpoint, reinterpret_cast<const uint8_t*>(frame.constData()),
                            static_cast<int>(frame.size()), &written)) {
        qDebug().noquote() << QString::asprintf("Failed to write Brolight request packet: 0x%02x", command);
        return false;
    }
    QByteArray reply(kFrameBufferSize, '\0');
    int actual = 0;
    QByteArray replyPayload;
    // A reply is read and parsed even when no data are wanted: left unread, it would be taken for
    // the answer to the next command.
    if (!Received(mDriver->BulkRead(mCommandInEndpoint, Data(reply), kFrameBufferSize, &actual), actual,
                  kFrameBufferSize) ||
        !ParseFrame(reply.left(actual), replyPayload)) {
        qDebug().noquote() << QString::asprintf("Failed to read Brolight response packet: 0x%02x", command);
        return false;
    }
    // The payload is cut to capacity, and it's left untouched when the exchange fails, so callers
    // test the result first.
    if (wantData && payload != nullptr) {
        *payload = replyPayload.left(capacity);
    }
    return true;
}

UsbDriver* SpectrometerDevice::GetDriver() const
{
    // The lock covers only the fetch: transfers made through the returned pointer aren't ordered
    // with this class's own.
    QMutexLocker lock(&mLock);
    return mDriver;
}

QString SpectrometerDevice::GetModelName() const
{
    // Attach may rewrite the name on another thread, so it's copied under the lock; the other
    // getters lock for the same reason.
    QMutexLocker lock(&mLock);
    return mModelName;
}

int32_t SpectrometerDevice::GetPixelCount() const
{
    QMutexLocker lock(&mLock);
    return mPixelCount;
}

double SpectrometerDevice::GetLowerLimit() const
{
    QMutexLocker lock(&mLock);
    return mLowerLimit;
}

double SpectrometerDevice::GetUpperLimit() const
{
    QMutexLocker lock(&mLock);
    return mUpperLimit;
}

SpectrometerProtocol SpectrometerDevice::GetProtocol() const
{
    QMutexLocker lock(&mLock);
    return mProtocol;
}

uint16_t SpectrometerDevice::GetProductId() const
{
    QMutexLocker lock(&mLock);
    return mProductId;
}

bool SpectrometerDevice::IsHighSpeed() const
{
    // Holds what the status query inside Attach reported; a later QueryStatus doesn't change it.
    QMutexLocker lock(&mLock);
    return mHighSpeed;
}

bool SpectrometerDevice::IsTunnelled() const
{
    QMutexLocker lock(&mLock);
    return mTunnelled;
}
