#pragma once

#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/kx900/KX900ChannelMap.h"

#include <cstdint>
#include <memory>

class KX900Driver;
class UsbDriver;

// The universal interfaces, large (type 13) and small (type 22): one class for both, the model chosen
// by the type. All device traffic goes through the KX900Driver it owns.
class KX900Interface : public KorvoInterface
{
public:
    explicit KX900Interface(int32_t type);
    ~KX900Interface() override;

    UsbDriver* GetUsbDriver() const override;
    // Attaches the device and brings it to a known idle state (null only detaches); always true.
    bool SetUsbDriver(UsbDriver* driver) override;
    bool IsInUse() const override { return true; }
    // Reads the plug word and handles each changed bit: sensors found on the ports and analog inputs by
    // their ids, unplugged sensors removed, the rear-panel accessory identified.
    void PollForConnections() override;
    bool IsLargeModel() const { return mLargeModel; }

    KX900Driver& Driver() { return *mDriver; }

private:
    // The channel a plug-word bit (0-11) stands for; -1 for none.
    int32_t PlugBitChannel(int bit) const;
    void OnPlugBitChanged(int bit, bool set);

    std::unique_ptr<KX900Driver> mDriver;
    const bool mLargeModel;
    const KX900ChannelMap mChannelMap;
    int32_t mUsbProductId = 0;
    uint32_t mPlugStatus = 0;
};
