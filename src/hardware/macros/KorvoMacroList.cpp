/*
 * Orders a sensor's macros by what they read and runs them over raw blocks and digital events.
 * Resolve must come first: it binds input IDs to macros and sorts the list, and the other methods
 * rely on that order, since one pass in list order then gives each macro inputs that are already
 * computed. The read position, sample time and current event travel through the one shared
 * MacroSampleContext, which is filled before the macros step and cleared of its pointers
 * afterwards. Values gather in each macro's sample buffer and go out in a flush, unless output is
 * held.
 */
#include "hardware/macros/KorvoMacroList.h"

#include "hardware/api/IMeasurement.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroParts.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleContext.h"

#include <QDebug>

#include <algorithm>
#include <limits>

// One context serves the whole program. Its fields are set per block or event without a lock, so
// two lists must not process at the same time: each would overwrite the other's read position.
MacroSampleContext& MacroSampleContext::Get()
{
    static MacroSampleContext context;
    return context;
}

namespace {

// Appends the measurement IDs of the [n] references of an equation text.
void AppendReferences(const QString& text, std::vector<int32_t>& ids)
{
    int open = text.indexOf(QLatin1Char('['));
    while (open >= 0 && open < text.size() - 1) {
        const int close = text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) {
            break;
        }
        ids.push_back(text.mid(open + 1, close - open - 1).toInt());
        open = text.indexOf(QLatin1Char('['), open + 1);
    }
}

// Gives 0 for a macro without a measurement, so that the log line can be written in any case.
int32_t MeasurementId(const KorvoMeasurementMacro* macro)
{
    return macro != nullptr && macro->GetMeasurement() != nullptr
               ? MacroOwners().AsMeasurement(macro->GetMeasurement())->GetID()
               : 0;
}

} // namespace

bool KorvoMacroList::Resolve(const std::vector<KorvoMeasurement*>& measurements)
{
    mMacros.clear();
    for (KorvoMeasurement* measurement : measurements) {
        KorvoMeasurementMacro* macro = measurement != nullptr ? MacroOwners().GetMacro(measurement) : nullptr;
        if (macro == nullptr) {
            continue;
        }
        mMacros.push_back(macro);
        if (macro->mEquation != nullptr) {
            // Adding the references to mInputIds lets the binding and sorting below treat equation
            // inputs like those listed in the datasheet.
            AppendReferences(MacroParts::EquationText(*macro->mEquation), macro->mInputIds);
            MacroParts::BindEquationInputs(*macro->mEquation);
        }
    }

    // Needs the complete list from the loop above, because an input may belong to a measurement
    // that comes later.
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mInputs.clear();
        for (const int32_t id : macro->mInputIds) {
            KorvoMeasurementMacro* input = FindByMeasurementId(id);
            if (input == nullptr) {
                qDebug().noquote()
                    << QStringLiteral("Macro of measurement %1 reads measurement %2, which the sensor lacks")
                           .arg(MeasurementId(macro))
                           .arg(id);
                return false;
            }
            macro->mInputs.push_back(input);
        }
        // Unlike a missing input, a missing independent measurement does not fail: null is bound,
        // and the sort below does not wait for it.
        if (macro->mPolynomialCal != nullptr) {
            MacroParts::BindPolynomialInput(
                *macro->mPolynomialCal,
                FindByMeasurementId(MacroParts::PolynomialInputId(*macro->mPolynomialCal)));
        }
        // The selected pointer dates from the previous binding, so it is looked up again now that
        // mInputs is refilled.
        if (auto* select = dynamic_cast<KorvoMacroSelect*>(macro)) {
            select->RebindSelection();
        }
    }

    const std::vector<KorvoMeasurementMacro*> unordered = mMacros;
    mMacros.clear();
    for (KorvoMeasurementMacro* macro : unordered) {
        // Macros that read nothing go first and keep their measurement order. This matters for raw
        // fields, since each one reads where the one before it stopped.
        macro->mOrdered = macro->mInputs.empty() && macro->mPolynomialCal == nullptr;
        if (macro->mOrdered) {
            mMacros.push_back(macro);
        }
    }
    // Each pass adds the macros whose inputs are all placed. If C reads B, B reads A and they
    // arrive as C, B, A, then A is placed above, the first pass adds B and the second adds C. A
    // pass without progress means a cycle, and as many passes as macros are enough for the longest
    // chain.
    for (size_t pass = 0; pass < unordered.size(); ++pass) {
        bool allReady = true;
        for (KorvoMeasurementMacro* macro : unordered) {
            if (macro->mOrdered) {
                continue;
            }
            bool ready = true;
            for (const KorvoMeasurementMacro* input : macro->mInputs) {
                // A macro may name itself as an input without counting as a cycle; it then sees
                // its own value from the step before.
                ready = ready && (input == macro || input->mOrdered);
            }
            if (macro->mPolynomialCal != nullptr) {
                const KorvoMeasurementMacro* independent =
                    MacroParts::PolynomialInput(*macro->mPolynomialCal);
                ready = ready && (independent == nullptr || independent->mOrdered);
            }
            if (ready) {
                macro->mOrdered = true;
                mMacros.push_back(macro);
            } else {
                allReady = false;
            }
        }
        if (allReady) {
            return true;
        }
    }
    // An empty list makes no pass above and succeeds here.
    if (mMacros.size() == unordered.size()) {
        return true;
    }
    qDebug() << "Measurement macros read each other; those in the cycle are left out";
    return false;
}

// Runs the list once per sample until the bytes are used up. With 4-byte samples, 10 bytes are cut
// to 8 and give two passes, at startTime and startTime + period. A null or empty block computes
// nothing but still flushes, unless output is held.
void KorvoMacroList::ProcessBlock(const uint8_t* bytes, int32_t length, double period, double startTime,
                                  bool singleRead)
{
    MacroSampleContext& context = MacroSampleContext::Get();
    const int32_t sampleSize = GetSampleSize();
    int32_t whole = length > 0 && bytes != nullptr ? length : 0;
    if (sampleSize > 0 && whole % sampleSize != 0) {
        qDebug().noquote()
            << QStringLiteral("Raw block of %1 bytes ends in part of a %2-byte sample; the part is dropped")
                   .arg(length)
                   .arg(sampleSize);
        whole -= whole % sampleSize;
    }
    context.mReadPos = bytes;
    context.mEnd = whole > 0 ? bytes + whole : bytes;
    context.mSamplePeriod = period;
    context.mSampleTime = startTime;
    context.mSingleRead = singleRead;
    // Macros that lag a sample would have nothing to give for a lone reading, so they pass their
    // input straight through until this is switched off below.
    if (singleRead) {
        SetImmediate(true);
    }

    if (whole > 0) {
        int64_t index = 0;
        while (true) {
            const uint8_t* passStart = context.mReadPos;
            for (KorvoMeasurementMacro* macro : mMacros) {
                // Set before the step as a default; macros with an input usually replace it with
                // the input's own time.
                macro->mX = context.mSampleTime;
                macro->Step();
            }
            // The first test ends the loop when no macro consumes bytes, as in a list with only
            // computed values; without it the loop would never finish.
            if (context.mReadPos == passStart || context.mReadPos >= context.mEnd) {
                break;
            }
            // Times from the start and an index, so that long blocks gather no rounding.
            ++index;
            context.mSampleTime = startTime + static_cast<double>(index) * period;
        }
    }

    if (!mHoldOutput) {
        FlushAll();
    }
    if (singleRead) {
        SetImmediate(false);
    }
    context.mSingleRead = false;
    // The block belongs to the caller and may be gone after the return, so no pointer to it is
    // kept.
    context.mReadPos = nullptr;
    context.mEnd = nullptr;
}

void KorvoMacroList::ProcessTimerEvent(const KorvoDigitalEvent& event)
{
    MacroSampleContext& context = MacroSampleContext::Get();
    // The pointer is valid only during this call, so it is cleared again before the flush. Outside
    // an event, timer tests see null and give no result.
    context.mEvent = &event;
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->Step();
    }
    context.mEvent = nullptr;
    if (!mHoldOutput) {
        FlushAll();
    }
}

void KorvoMacroList::SettleDerivatives()
{
    // A derivative settles within its span; the bound only keeps a faulty one from hanging the worker.
    constexpr int kMaxRounds = 1024;
    bool produced = true;
    for (int round = 0; produced && round < kMaxRounds; ++round) {
        produced = false;
        // Clearing the flags keeps a value left from the last sample from being taken as new
        // input. Only derivatives are stepped afterwards, so a flag set during the round comes
        // from one of them.
        for (KorvoMeasurementMacro* macro : mMacros) {
            macro->mValid = false;
        }
        for (KorvoMeasurementMacro* macro : mMacros) {
            if (MacroParts::IsDerivative(*macro)) {
                MacroParts::SetDerivativeFinishing(*macro, true);
                macro->Step();
                produced = produced || macro->mValid;
                MacroParts::SetDerivativeFinishing(*macro, false);
            }
        }
    }
    if (produced) {
        qDebug() << "Derivatives still yielded values after" << kMaxRounds << "rounds; settling stopped";
    }
    FlushAll();
}

// Searches only macros now in the list and returns the first match, so one left out by Resolve is
// not found.
KorvoMeasurementMacro* KorvoMacroList::FindByMeasurementId(int32_t id) const
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        if (macro != nullptr && macro->GetMeasurement() != nullptr &&
            MacroOwners().AsMeasurement(macro->GetMeasurement())->GetID() == id) {
            return macro;
        }
    }
    return nullptr;
}

// Bit n of the mask stands for the n-th macro with raw data, counted from 0 in list order: mask 2
// marks the second one. Each marked measurement is reported once.
bool KorvoMacroList::MarkUnavailable(uint32_t mask, std::vector<KorvoMeasurement*>& unavailable)
{
    unavailable.clear();
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mValid = true;
    }
    uint32_t field = 0;
    for (KorvoMeasurementMacro* macro : mMacros) {
        if (!macro->HasRawData()) {
            continue;
        }
        // Fields past the mask's width cannot be marked.
        if (field < 32 && (mask & (1U << field)) != 0) {
            macro->mValid = false;
            unavailable.push_back(macro->mMeasurement);
        }
        ++field;
    }
    // One pass carries the mark along whole chains, because inputs stand before their readers in
    // the list.
    for (KorvoMeasurementMacro* macro : mMacros) {
        if (!macro->mValid) {
            continue;
        }
        for (const KorvoMeasurementMacro* input : macro->mInputs) {
            if (!input->mValid) {
                macro->mValid = false;
                unavailable.push_back(macro->mMeasurement);
                break;
            }
        }
    }
    return true;
}

// Summed in 64 bits and capped, so that large widths cannot wrap to a negative size.
int32_t KorvoMacroList::GetSampleSize() const
{
    int64_t size = 0;
    for (const KorvoMeasurementMacro* macro : mMacros) {
        size += macro->GetDataSize();
    }
    return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

void KorvoMacroList::ResetAll()
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mAverageCount = 0;
        macro->Reset();
    }
    // Done after the resets, so the position starts from the value the distance macro holds at
    // that point.
    KorvoMeasurementMacro* position = FindByMeasurementId(1);
    const KorvoMeasurementMacro* distance = FindByMeasurementId(100);
    if (position != nullptr && distance != nullptr && MacroParts::IsUltrasoundPosition(*position)) {
        position->mParams[0] = distance->mValue;
    }
}

void KorvoMacroList::SetParameter(double number)
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        if (macro->mEquation != nullptr) {
            MacroParts::SetEquationParameter(*macro->mEquation, number);
        }
    }
}

// Releasing the hold sends out at once what gathered meanwhile; setting it sends nothing.
void KorvoMacroList::SetHoldOutput(bool hold)
{
    mHoldOutput = hold;
    if (!hold) {
        FlushAll();
    }
}

void KorvoMacroList::SetImmediate(bool on)
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mImmediate = on;
    }
}

bool KorvoMacroList::ClearOffsets()
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mOffset = 0.0;
    }
    return true;
}

// Adds to the offset instead of replacing it: with offset 0.5 and value 3, the result is 3.5, or
// -2.5 when the sign is changed. Macros without a linear calibration keep theirs.
bool KorvoMacroList::TareCurrentValues()
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        if (macro->mLinearCal != nullptr) {
            macro->mOffset += macro->mChangeSign ? -macro->mValue : macro->mValue;
        }
    }
    return true;
}

void KorvoMacroList::SetRotaryZeroOnReset(bool on)
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        MacroParts::SetRotaryZeroOnReset(*macro, on);
    }
}

// The first rotary macro answers for all, as the setter above gives them the same flag; without
// one the answer is false.
bool KorvoMacroList::GetRotaryZeroOnReset() const
{
    for (const KorvoMeasurementMacro* macro : mMacros) {
        bool zeroOnReset = false;
        if (MacroParts::GetRotaryZeroOnReset(*macro, zeroOnReset)) {
            return zeroOnReset;
        }
    }
    return false;
}

void KorvoMacroList::FlushAll()
{
    for (KorvoMeasurementMacro* macro : mMacros) {
        macro->mSampleBuffer.Flush(true);
    }
}
