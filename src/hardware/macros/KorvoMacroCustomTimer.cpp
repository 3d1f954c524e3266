/*
 * Lets a user-built timer's sequence of channel tests be read and edited, by passing each request
 * on to the timer test that the constructor makes. The owning measurement is reached through
 * MacroOwners, since its type is not known here.
 */
#include "hardware/macros/KorvoMacroCustomTimer.h"

#include "hardware/api/IDigitalInterface.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/macros/IDigitalTiming.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroTimerTest.h"

KorvoMacroCustomTimer::KorvoMacroCustomTimer(KorvoMeasurement* measurement)
    : KorvoMeasurementMacro(measurement, kMacroKindDerived)
{
    // The user binds the channels, so the test has no measurement to bind them from.
    mTimerTest = MakeMacroPart<KorvoMacroTimerTest>(nullptr);
}

int KorvoMacroCustomTimer::GetTestCount() const
{
    return static_cast<int>(mTimerTest->GetTests().size());
}

bool KorvoMacroCustomTimer::GetTest(int index, Halyx::IInterfaceChannel*& channel, int32_t& kind) const
{
    const auto& tests = mTimerTest->GetTests();
    // The sign is checked first because the cast would turn -1 into a huge index. With two tests,
    // 0 and 1 are accepted and 2 is refused, leaving channel and kind untouched.
    if (index < 0 || static_cast<size_t>(index) >= tests.size()) {
        return false;
    }
    channel = tests[static_cast<size_t>(index)].mChannel;
    kind = tests[static_cast<size_t>(index)].mKind;
    return true;
}

bool KorvoMacroCustomTimer::AddTest(Halyx::IInterfaceChannel* channel, int32_t kind)
{
    // The test is appended before availability is updated, so that the update can take the new
    // channel into account. Without a root, or with a digital interface that is no IDigitalTiming,
    // the update is skipped but the test stays added.
    mTimerTest->AppendTest(channel, kind);
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IDigitalInterface* holder = root != nullptr ? root->GetDigitalInterface() : nullptr;
    if (auto* digital = dynamic_cast<IDigitalTiming*>(holder)) {
        digital->UpdateMeasurementAvailability();
    }
    return true;
}

bool KorvoMacroCustomTimer::ClearTests()
{
    mTimerTest->ClearTests();
    return true;
}

Halyx::IMeasurement* KorvoMacroCustomTimer::GetMeasurement() const
{
    return mMeasurement != nullptr ? MacroOwners().AsMeasurement(mMeasurement) : nullptr;
}

void KorvoMacroCustomTimer::SetTestChannel(int32_t channelNumber, Halyx::IInterfaceChannel* channel)
{
    mTimerTest->SetTestChannel(channelNumber, channel);
}

bool KorvoMacroCustomTimer::IsMeasurementAvailable() const
{
    return mMeasurement != nullptr && MacroOwners().AsMeasurement(mMeasurement)->IsAvailable();
}
