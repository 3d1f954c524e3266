#pragma once

#include "drivers/ble/common/ZBLEScanner.h"
#include "platform/bluetooth/IBleRadio.h"

// The relay program's scanner on the computer's radio: classifies advertisers by name, makes one
// WinBLEDevice per new, unconnected device and keeps the signal history of known ones current.
// Advertisements arrive on the radio's callback threads; the server calls everything else.
class WinBLEScanner : public ZBLEScanner
{
public:
    // Heart-rate belts of this company advertise no usable name.
    static constexpr int32_t kNamelessBeltCompany = 107;
    static constexpr int kLookUpLimitMs = 5000;

    // radio outlives the scanner.
    explicit WinBLEScanner(IBleRadio& radio, const IBLETickSource* ticks = nullptr);
    // Stops listening before the devices go.
    ~WinBLEScanner() override;

    // Forgets unconnected devices and listens; false when the radio cannot listen (no adapter).
    bool StartScan() override;
    // Answers false.
    bool StopScan() override;
    // Answers true and does nothing.
    bool Advertise(const QString& name) override;

    void OnAdvertisementReceived(const BleAdvertisement& advertisement);

private:
    IBleRadio& mRadio;
    bool mWatchFailureLogged = false;
};
