#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/IInterfaceRoot.h"

#include <QDebug>
#include <QThread>

namespace {

constexpr int32_t kLargeModelType = 13;
constexpr uint16_t kPlugWordRegister = 2;
constexpr int kPlugBits = 13;
constexpr int kRearPanelBit = 12;
constexpr uint32_t kPlugWordMask = (1u << kPlugBits) - 1;
// A sensor just plugged in needs a moment before its id reads back reliably.
constexpr unsigned long kSettleMs = 100;

} // namespace

KX900Interface::KX900Interface(int32_t type)
    : mDriver(std::make_unique<KX900Driver>()), mLargeModel(type == kLargeModelType),
      mChannelMap(KX900ChannelMap::For(mLargeModel))
{
    SetType(type);
    LoadInterfaceDefinition(type);
    LimitDigitalOutputs();
}

// The driver lets go of the device before its receive thread is joined.
KX900Interface::~KX900Interface()
{
    mDriver->SetUsbDriver(nullptr);
}

UsbDriver* KX900Interface::GetUsbDriver() const
{
    return mDriver->GetUsbDriver();
}

bool KX900Interface::SetUsbDriver(UsbDriver* driver)
{
    mDriver->SetUsbDriver(driver);
    if (driver == nullptr) {
        return true;
    }
    mUsbProductId = driver->GetProductId();
    mPlugStatus = 0;
    int major = 0;
    int minor = 0;
    int build = 0;
    mDriver->GetFirmwareVersion(&major, &minor, &build);
    mDriver->StopSampling();
    mDriver->ResetSampling();
    Calibrate();
    ReapplyOutputs();
    return true;
}

void KX900Interface::PollForConnections()
{
    if (GetUsbDriver() == nullptr) {
        return;
    }
    const uint32_t word = mDriver->ReadRegister(kPlugWordRegister, 0) & kPlugWordMask;
    const uint32_t changed = word ^ mPlugStatus;
    mPlugStatus = word;
    for (int bit = 0; bit < kPlugBits; ++bit) {
        if ((changed & (1u << bit)) != 0) {
            OnPlugBitChanged(bit, (word & (1u << bit)) != 0);
        }
    }
    PollOvercurrent();
}

int32_t KX900Interface::PlugBitChannel(int bit) const
{
    int32_t channel = -1;
    if (bit < 4) {
        channel = mChannelMap.sensorBusFirst + bit;
        return channel <= mChannelMap.sensorBusLast ? channel : -1;
    }
    if (bit < 8) {
        channel = mChannelMap.gainFirst + bit - 4;
        return channel <= mChannelMap.gainLast ? channel : -1;
    }
    channel = mChannelMap.digitalFirst + bit - 8;
    return channel <= mChannelMap.digitalPortLast ? channel : -1;
}

void KX900Interface::OnPlugBitChanged(int bit, bool set)
{
    if (bit == kRearPanelBit) {
        const int64_t id =
            set ? int64_t(mDriver->ReadStableRearPanelID()) : int64_t(mDriver->ReadRearPanelID());
        qDebug("Detected KX900 rear port accessory: id=0x%04x", unsigned(id & 0xFFFF));
        OnRearPanelAccessory(uint16_t(id & 0xFFFF), set);
        return;
    }
    const int32_t index = PlugBitChannel(bit);
    Halyx::IInterfaceChannel* channel = mChannels.value(index);
    if (channel == nullptr) {
        return;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root != nullptr && root->HasPlugDetect(channel)) {
        channel->SetSensorDetected(set);
    }
    if (index > mChannelMap.analogLast) {
        return;
    }
    if (set) {
        QThread::msleep(kSettleMs);
        IdentifySensor(index, int32_t(mDriver->ReadStableSensorId(uint16_t(index))), false, true);
    } else {
        OnSensorUnplugged(index);
    }
}
