#include "hardware/macros/KorvoMacroList.h"

#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleContext.h"

MacroSampleContext& MacroSampleContext::Get()
{
    static MacroSampleContext context;
    return context;
}

// Stub bodies until the engine is implemented (owner: KorvoMacroList.cpp).
bool KorvoMacroList::Resolve(const std::vector<KorvoMeasurement*>&)
{
    mMacros.clear();
    return true;
}
void KorvoMacroList::ProcessBlock(const uint8_t*, int32_t, double, double, bool) {}
void KorvoMacroList::ProcessTimerEvent(const KorvoDigitalEvent&) {}
void KorvoMacroList::SettleDerivatives() {}
KorvoMeasurementMacro* KorvoMacroList::FindByMeasurementId(int32_t) const
{
    return nullptr;
}
bool KorvoMacroList::MarkUnavailable(uint32_t, std::vector<KorvoMeasurement*>& unavailable)
{
    unavailable.clear();
    return true;
}
int32_t KorvoMacroList::GetSampleSize() const
{
    int32_t size = 0;
    for (const KorvoMeasurementMacro* macro : mMacros) {
        size += macro->GetDataSize();
    }
    return size;
}
void KorvoMacroList::ResetAll() {}
void KorvoMacroList::SetParameter(double) {}
void KorvoMacroList::SetHoldOutput(bool hold)
{
    mHoldOutput = hold;
}
void KorvoMacroList::SetImmediate(bool on)
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->SetImmediate(on);
    }
}
bool KorvoMacroList::ClearOffsets()
{
    return true;
}
bool KorvoMacroList::TareCurrentValues()
{
    return true;
}
void KorvoMacroList::SetRotaryZeroOnReset(bool) {}
bool KorvoMacroList::GetRotaryZeroOnReset() const
{
    return false;
}
void KorvoMacroList::FlushAll() {}
