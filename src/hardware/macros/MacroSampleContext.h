#pragma once

#include <cstdint>

struct KorvoDigitalEvent;

// The block being processed, shared by every macro of the list that runs it.
// Raw-value macros read at the read position and advance it by their width.
struct MacroSampleContext
{
    const uint8_t* mReadPos = nullptr;
    const uint8_t* mEnd = nullptr; // one past the last byte of whole samples
    double mSampleTime = 0.0;
    double mSamplePeriod = 0.0;
    bool mSingleRead = false;
    const KorvoDigitalEvent* mEvent = nullptr; // only while a digital event is processed

    // Bytes left for the field at the read position; a field is read only when it fits.
    int64_t Remaining() const { return mReadPos != nullptr && mEnd != nullptr ? mEnd - mReadPos : 0; }

    // The one context of the hardware library (every macro list runs on the data-engine worker).
    static MacroSampleContext& Get();
};
