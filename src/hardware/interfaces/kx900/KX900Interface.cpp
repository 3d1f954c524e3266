#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/api/UsbDriver.h"
#include "drivers/kx900/KX900Driver.h"

namespace {

constexpr int32_t kLargeModelType = 13;

} // namespace

KX900Interface::KX900Interface(int32_t type)
    : mDriver(std::make_unique<KX900Driver>()), mLargeModel(type == kLargeModelType)
{
    SetType(type);
    LoadInterfaceDefinition(type);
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
    return true;
}
