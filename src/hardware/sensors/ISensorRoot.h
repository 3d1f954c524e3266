#pragma once

#include <cstdint>

class IDigitalAdapters;

namespace Halyx {
class IFrameMode;
}

// The hardware root as its sensors and measurements see it beyond Halyx::IHalyx: the shared digital
// adapter, the trigger state and the state of a settings read. KorvoHardware implements it and
// installs itself while it is the process's root.
class ISensorRoot
{
public:
    // The shared digital adapter interface, made on first use; addToList puts it in the list.
    virtual IDigitalAdapters* GetDigitalAdapters(bool addToList) = 0;
    virtual bool HasModulonDigitalInterface() const = 0;
    virtual Halyx::IFrameMode* GetTriggerState() = 0;
    virtual bool IsLoadingSettings() const = 0;
    virtual int32_t GetSettingsVersion() const = 0;
    virtual bool GetMeasurementOption() const = 0;

    // The root, or null before creation and after destruction. Callable from any thread.
    static ISensorRoot* GetInstance();
    static void SetInstance(ISensorRoot* root);

protected:
    ~ISensorRoot() = default;
};
