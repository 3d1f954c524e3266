#pragma once

#include "hardware/interfaces/KorvoInterface.h"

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
    bool IsLargeModel() const { return mLargeModel; }

    KX900Driver& Driver() { return *mDriver; }

private:
    std::unique_ptr<KX900Driver> mDriver;
    const bool mLargeModel;
    int32_t mUsbProductId = 0;
    uint32_t mPlugStatus = 0;
};
