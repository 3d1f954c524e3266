#include "coding/SenseAndControlViewModel.h"

#include "coding/LuaBridgeDevices.h"

#include "core/requests/RequestParams.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kBrixelType = 1056;
constexpr int32_t kActuonType = 1057;
// The Actuon's power ports: two data bytes each, 8 in all.
constexpr int32_t kPortCount = 4;
constexpr int kPortDataSize = 2 * kPortCount;
// The 16-bit value that goes with the motor and grow-light port data.
constexpr int32_t kTimedPortValue = 2000;
// The colour word of the Brixel's RGB LED, and the matrix word that adds to the lit LEDs.
constexpr uint32_t kColorFlag = 0x80000000u;
constexpr uint32_t kKeepLitFlags = 0xC0000000u;

// A number from the page as the 32 bits of an LED word: negative numbers wrap as a 32-bit integer would,
// numbers beyond 32 bits are held at the ends, NaN is 0.
uint32_t ToLedWord(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<uint32_t>::max();
    const double whole = std::clamp(std::trunc(value), lowest, highest);
    return whole < 0 ? static_cast<uint32_t>(static_cast<int32_t>(whole)) : static_cast<uint32_t>(whole);
}

// A grow light's drive byte of a level 0 to 10: full at 0 and below, off at 10 and above.
uint8_t GrowLightByte(double level)
{
    if (!(level > 0.0)) {
        return 255;
    }
    if (level >= 10.0) {
        return 0;
    }
    return static_cast<uint8_t>(255 - static_cast<int>(std::trunc(level * 25.5 + 0.5)));
}

void SetCommandResult(JsonValue& reply, bool result)
{
    reply["cmdResult"] = result;
}

} // namespace

int32_t SenseAndControlViewModel::CheckInterface(const QString& interfaceId, int32_t type,
                                                 Halyx::IInterface*& interface)
{
    interface = nullptr;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const QUuid id = QUuid::fromString(interfaceId);
    Halyx::IInterface* found = root != nullptr && !id.isNull() ? root->FindInterfaceByUuid(id) : nullptr;
    if (found == nullptr || !found->IsConnected() || found->GetType() != type) {
        return 5;
    }
    interface = found;
    return 0;
}

void SenseAndControlViewModel::HandleDeviceCommand(int32_t function, const JsonValue& params,
                                                   JsonValue& reply)
{
    using namespace RequestParams;
    if (function == 57) {
        SetCommandResult(reply, false);
        return;
    }
    const bool brixel = function >= 47 && function <= 50;
    const bool actuon = function >= 51 && function <= 60;
    if (!brixel && !actuon) {
        return;
    }
    // The device is looked up first: a request for a device that is not there is answered without its
    // other parameters being read.
    const QString interfaceId = QString::fromStdString(Text(params, "interfaceEUID"));
    Halyx::IInterface* device = nullptr;
    const bool found = CheckInterface(interfaceId, brixel ? kBrixelType : kActuonType, device) == 0;
    if (function >= 58) {
        reply["HWConnectError"] = !found;
    }
    if (!found) {
        SetCommandResult(reply, false);
        return;
    }

    QByteArray portData(kPortDataSize, '\0');
    bool result = false;
    switch (function) {
    case 47: {
        const int32_t x = Int(params, "x");
        const int32_t y = Int(params, "y");
        const uint8_t drive = LedIntensityToByte(Number(params, "intensity"));
        // The page counts rows from the bottom, the device from the top.
        result = device->SetLedPixel(x, 4 - y, drive);
        break;
    }
    case 48: {
        const uint32_t mask = ParseLedCoordinates(QString::fromStdString(Text(params, "coordinates")));
        const bool clear = Bool(params, "clear");
        const uint8_t drive = LedIntensityToByte(Number(params, "intensity"));
        result = device->SetLedColor(clear ? mask : mask + kKeepLitFlags, drive);
        break;
    }
    case 49: {
        const uint32_t bits = ToLedWord(Number(params, "bitflags"));
        const uint8_t drive = LedIntensityToByte(Number(params, "intensity"));
        result = device->SetLedColor(bits, drive);
        break;
    }
    case 50: {
        const uint32_t red = LedIntensityToByte(Number(params, "r"));
        const uint32_t green = LedIntensityToByte(Number(params, "g"));
        const uint32_t blue = LedIntensityToByte(Number(params, "b"));
        result = device->SetLedColor(red + (green << 8) + (blue << 16) + kColorFlag, 0);
        break;
    }
    case 51:
        result = device->ExecuteKorvocode(Int(params, "command") > 0, 1);
        break;
    case 52: {
        const int32_t channel = Int(params, "channel");
        const double value = Number(params, "value");
        const double time = Number(params, "time");
        result = device->SetServo(channel, value, time);
        break;
    }
    case 53: {
        const bool on1 = Bool(params, "channel1");
        const double speed1 = Number(params, "speed1");
        const double accel1 = Number(params, "accel1");
        const double distance1 = Number(params, "distance1");
        const bool on2 = Bool(params, "channel2");
        const double speed2 = Number(params, "speed2");
        const double accel2 = Number(params, "accel2");
        const double distance2 = Number(params, "distance2");
        // Checked like the others, though the device is not told to wait.
        Bool(params, "wait");
        const int32_t units = Int(params, "units");
        result = device->SetStepper(on1, speed1, accel1, distance1, on2, speed2, accel2, distance2, units);
        break;
    }
    case 54: {
        const int32_t port = Int(params, "port");
        const LuaBridge::PortBlock block = LuaBridge::DcMotorBlock(port, Number(params, "percent"));
        result = device->SendDeviceData(block.mask, block.value, block.bytes);
        break;
    }
    case 55: {
        const int32_t port = Int(params, "port");
        const bool on = Bool(params, "on");
        // Only ports 0 to 3 have data bytes; another port is refused rather than written past them.
        const std::optional<LuaBridge::PortBlock> block = LuaBridge::SignalBlock(port, on);
        if (!block) {
            qInfo("SenseAndControlViewModel: port %d is not a power port of the device; nothing sent", port);
            break;
        }
        result = device->SendDeviceData(block->mask, block->value, block->bytes);
        break;
    }
    case 56: {
        const int32_t port = Int(params, "port");
        const uint8_t red = GrowLightByte(Int(params, "R"));
        const uint8_t blue = GrowLightByte(Int(params, "B"));
        const int first = port < 1 ? 0 : 4;
        portData[first] = static_cast<char>(red);
        portData[first + 2] = static_cast<char>(blue);
        result = device->SendDeviceData(port < 1 ? 0x0F : 0xF0, kTimedPortValue, portData);
        break;
    }
    case 58: {
        const QString program = QString::fromStdString(Text(params, "korvocode"));
        QByteArray image;
        if (!BuildUploadImage(program, true, image)) {
            qInfo("SenseAndControlViewModel: the program did not assemble; nothing sent to the device");
            break;
        }
        result = device->UploadActuonCode(reinterpret_cast<const uint8_t*>(image.constData()),
                                          static_cast<int32_t>(image.size()));
        break;
    }
    case 59:
        result = device->ExecuteKorvocode(Bool(params, "start"), 0);
        break;
    case 60: {
        const uint8_t erase = 0;
        result = device->UploadActuonCode(&erase, 1);
        break;
    }
    default:
        break;
    }
    SetCommandResult(reply, result);
}
