#pragma once

#include "hardware/api/IHalyx.h"

#include <atomic>

// The hardware root. For now it holds only its life cycle and its suspended state: no interface is
// discovered or polled yet.
class KorvoHardware : public Halyx::IHalyx
{
public:
    // The root, or null before the engine has created it and after the teardown.
    static KorvoHardware* GetInstance();
    // Made and ended by the hardware-to-engine bridge on the data-engine worker.
    static KorvoHardware* CreateInstance();
    static void DestroyInstance();

    void Suspend() override;
    void Resume() override;
    void Reset() override;
    Halyx::ISensor* FindSensorByUuid(const QUuid& id) const override;

    bool IsSuspended() const { return mSuspended.load(); }

private:
    KorvoHardware() = default;
    ~KorvoHardware() override = default;

    std::atomic<bool> mSuspended{false};
};
