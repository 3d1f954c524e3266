#pragma once

#include "hardware/api/ICustomTimer.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

// The macro of a user-built timer measurement: its value comes from its timer test, whose sequence the
// user edits through Halyx::ICustomTimer. Channels list it among their digital events, so that its tests
// follow a channel's events when another channel takes them over.
class KorvoMacroCustomTimer : public KorvoMeasurementMacro, public Halyx::ICustomTimer
{
public:
    explicit KorvoMacroCustomTimer(KorvoMeasurement* measurement);

    int GetTestCount() const override;
    bool GetTest(int index, Halyx::IInterfaceChannel*& channel, int32_t& kind) const override;
    bool AddTest(Halyx::IInterfaceChannel* channel, int32_t kind) override;
    bool ClearTests() override;
    Halyx::IMeasurement* GetMeasurement() const override;
    void SetTestChannel(int32_t channelNumber, Halyx::IInterfaceChannel* channel) override;
    bool IsMeasurementAvailable() const override;
};
