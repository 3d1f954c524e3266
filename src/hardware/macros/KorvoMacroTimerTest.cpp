/*
 * Matches digital events against an ordered list of expected ones and produces a number for each
 * completed sequence. SetTests parses the option text, BindChannels gives the tests their channels
 * and Restart clears the progress before a run. Evaluate then takes one event at a time; when it
 * returns true, GetResult and GetResultTime describe the report. The matching is in EvaluateOnce,
 * where mStep is the index of the next expected test and mResultCount drives the stop, auto-reset
 * and parity options. In learning mode the channels come from the events themselves instead of the
 * sensor.
 */
#include "hardware/macros/KorvoMacroTimerTest.h"

#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/sampling/KorvoDigitalEvent.h"

#include <QDebug>

namespace {

// A null channel counts as id 0, both for the sign comparison and for the number AppendTest
// stores.
int32_t ChannelIdOf(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr ? channel->GetChannelID() : 0;
}

} // namespace

KorvoMacroTimerTest::KorvoMacroTimerTest(KorvoMeasurement* measurement) : mMeasurement(measurement) {}

// Assigning a fresh object resets every member at once, so a newly added option needs only its
// default initializer. The measurement pointer is the one thing carried over.
void KorvoMacroTimerTest::ClearTests()
{
    KorvoMeasurement* measurement = mMeasurement;
    *this = KorvoMacroTimerTest(measurement);
}

bool KorvoMacroTimerTest::SetTests(const QString& text)
{
    // Options of an earlier text must not leak into this one, as a letter that is absent leaves
    // its default in force.
    ClearTests();
    const QString upper = text.toUpper();
    const int whole = upper.size() - upper.size() % 2;
    for (int i = 0; i < whole; i += 2) {
        const QChar letter = upper.at(i);
        const QChar digit = upper.at(i + 1);
        // The asterisk becomes -1, which BindChannels later turns into a test that matches any
        // channel.
        const int32_t d = digit == QLatin1Char('*') ? -1 : digit.unicode() - '0';
        switch (letter.unicode()) {
        case 'B':
            mTests.push_back({1, d, nullptr, true});
            break;
        case 'U':
            mTests.push_back({2, d, nullptr, true});
            break;
        case 'C':
            mTests.push_back({3, d, nullptr, true});
            break;
        case 'Z':
            mTests.push_back({-1, d, nullptr, true});
            break;
        case 'A':
            mAutoResetAfter = d;
            break;
        case 'G':
            mSignMode = d;
            break;
        case 'I':
            mParity = d;
            break;
        case 'K':
            mRepeat = d != 0;
            break;
        // Accepted without effect, so that it is not logged as unrecognized.
        case 'N':
            break;
        case 'Q':
            mLearnChannels = d != 0;
            break;
        case 'S':
            mStopAfter = d;
            break;
        case 'T':
            mTimeKind = d;
            break;
        case 'Y':
            mResultKind = d;
            break;
        default:
            qDebug().noquote() << QStringLiteral("SetTests: Unrecognized test '%1'").arg(letter);
            break;
        }
    }
    // A final letter without its digit names nothing.
    if (whole != upper.size()) {
        qDebug().noquote() << QStringLiteral("SetTests: Ignored test '%1' without a digit").arg(upper.back());
    }
    return true;
}

// Clearing the channel alone would make a test match any channel, so it is also made inactive
// until EvaluateOnce learns a channel for it. Does nothing outside learning mode.
void KorvoMacroTimerTest::ForgetLearnedChannels()
{
    if (!mLearnChannels) {
        return;
    }
    for (Test& test : mTests) {
        test.mChannel = nullptr;
        test.mActive = false;
    }
}

// Clears progress and counters but keeps the tests, the options and the last mResult. It also
// serves the auto-reset in the middle of a run.
void KorvoMacroTimerTest::StartOver()
{
    mStep = 0;
    mStartTime = 0.0;
    mEndTime = 0.0;
    mElapsed = 0.0;
    mResultCount = 0;
    mLearnedCount = 0;
    ForgetLearnedChannels();
}

void KorvoMacroTimerTest::Restart()
{
    StartOver();
}

void KorvoMacroTimerTest::BindChannels(bool force)
{
    if (mLearnChannels) {
        ForgetLearnedChannels();
        return;
    }
    const Halyx::ISensor* sensor =
        mMeasurement != nullptr ? MacroOwners().AsMeasurement(mMeasurement)->GetSensor() : nullptr;
    if (sensor == nullptr) {
        return;
    }
    const QVector<Halyx::IInterfaceChannel*> channels = sensor->GetChannels();
    for (Test& test : mTests) {
        // A test that already has a channel keeps it unless forced, because its number may by now
        // be a channel id rather than an index.
        if (test.mChannel != nullptr && !force) {
            continue;
        }
        if (test.mChannelNumber < 0) {
            test.mChannel = nullptr;
        } else if (test.mChannelNumber < channels.size()) {
            test.mChannel = channels.at(test.mChannelNumber);
        }
    }
}

bool KorvoMacroTimerTest::HasTestOnChannel(const Halyx::IInterfaceChannel* channel) const
{
    for (const Test& test : mTests) {
        if (test.mChannel == channel) {
            return true;
        }
    }
    return false;
}

bool KorvoMacroTimerTest::Evaluate(const KorvoDigitalEvent& event)
{
    return EvaluateOnce(event, false);
}

bool KorvoMacroTimerTest::EvaluateOnce(const KorvoDigitalEvent& event, bool repeated)
{
    if (mStopAfter != 0 && mResultCount >= mStopAfter) {
        return false;
    }
    const int count = static_cast<int>(mTests.size());
    // With repeat on, a single test would be completed a second time by the very event that
    // completed it, so that combination yields nothing.
    if (count == 0 || (mRepeat && count == 1)) {
        return false;
    }
    if (mStep >= count || mStep < 0) {
        mStep = 0;
    }
    Halyx::IInterfaceChannel* eventChannel = event.mChannel;

    // A count event bypasses the sequence: its time and count are stored at once and mStep does
    // not move. It is reported only if the current step expects a count on that channel.
    if (event.mKind == 3) {
        mEndTime = event.mTime;
        mResult = event.mCount;
        const Test& expected = mTests[static_cast<size_t>(mStep)];
        return expected.mKind == 3 && expected.mChannel == eventChannel;
    }
    if (event.mKind != 1 && event.mKind != 2) {
        return false;
    }

    // The reset waits for the next transition, so the counters of the last result stay in place
    // until then.
    if (mAutoResetAfter != 0 && mResultCount >= mAutoResetAfter) {
        StartOver();
    }
    // The first kind 1 event on a channel not yet used binds it to the tests numbered
    // mLearnedCount. With B0B1Q1, the first such channel serves test number 0 and the next new one
    // number 1. This runs before the matching, so the same event can also satisfy a step.
    if (mLearnChannels && event.mKind == 1 && eventChannel != nullptr && !HasTestOnChannel(eventChannel)) {
        for (Test& test : mTests) {
            if (test.mChannelNumber == mLearnedCount) {
                test.mChannel = eventChannel;
                test.mActive = true;
            }
        }
        ++mLearnedCount;
    }

    const Test& entry = mTests[static_cast<size_t>(mStep)];
    const bool kindMatches = entry.mKind == -1 || entry.mKind == event.mKind;
    const bool channelMatches = entry.mChannel == nullptr || entry.mChannel == eventChannel;
    // An event that does not fit is skipped without losing progress; the sequence keeps waiting at
    // the same step.
    if (!kindMatches || !entry.mActive || !channelMatches) {
        return false;
    }
    if (mStep == 0) {
        mStartTime = event.mTime;
    }
    if (++mStep < count) {
        return false;
    }

    mStep = 0;
    ++mResultCount;
    mEndTime = event.mTime;
    mElapsed = mEndTime - mStartTime;
    // Channel ids give the direction. With first id 1, last id 2 and 0.5 s elapsed, mode 1 keeps
    // 0.5 and mode 2 gives -0.5; equal ids stay positive.
    if (mSignMode != 0 && count >= 2) {
        const int32_t first = ChannelIdOf(mTests.front().mChannel);
        const int32_t last = ChannelIdOf(mTests.back().mChannel);
        if ((mSignMode == 1 && last < first) || (mSignMode == 2 && first < last)) {
            mElapsed = -mElapsed;
        }
    }
    switch (mResultKind) {
    case 0:
        mResult = mElapsed;
        break;
    case 1:
        mResult = mEndTime;
        break;
    case 2:
        mResult = mStartTime;
        break;
    case 3:
        mResult = mResultCount;
        break;
    case 4:
        mResult = event.mKind == 1 ? 1.0 : 0.0;
        break;
    case 5:
        mResult = (mEndTime + mStartTime) * 0.5;
        break;
    default:
        mResult = 0.0;
        break;
    }
    // The completing event may also open the next sequence.
    if (mRepeat && !repeated) {
        // mResult is already set, so the inner call can only open the next sequence. With B0B0K1
        // and events at 1, 2 and 4 s, the elapsed results are 1 and 2 s, the event at 2 s serving
        // as both end and start.
        EvaluateOnce(event, true);
    }
    // Parity 1 reports the results with an even count and parity 2 those with an odd one: for
    // count 2, (1 ^ 2) & 1 is 1. Suppressed results still count towards the stop limit.
    return mParity == 0 || ((mParity ^ mResultCount) & 1) != 0;
}

double KorvoMacroTimerTest::GetResultTime() const
{
    switch (mTimeKind) {
    case 1:
        return mStartTime;
    case 2:
        return (mEndTime + mStartTime) * 0.5;
    default:
        return mEndTime;
    }
}

void KorvoMacroTimerTest::AppendTest(Halyx::IInterfaceChannel* channel, int32_t kind)
{
    mTests.push_back({kind, ChannelIdOf(channel), channel, true});
}

// The number is replaced by the channel's id, so a later call has to name the test by that id.
void KorvoMacroTimerTest::SetTestChannel(int32_t channelNumber, Halyx::IInterfaceChannel* channel)
{
    if (channel == nullptr) {
        return;
    }
    for (Test& test : mTests) {
        if (test.mChannelNumber == channelNumber) {
            test.mChannel = channel;
            test.mChannelNumber = channel->GetChannelID();
        }
    }
}
