/*
 * Configures a serial interface from the sensors attached to it and turns its byte stream into
 * sensor data and digital events. PrepareSampling calls Configure, which sends the masks and
 * timing and fills a table of entries, analog inputs first and then counters. StartSampling resets
 * the stream state, and PollForData then appends bytes to a buffer, decodes them and hands each
 * value to the sensor in the matching entry. Sample packets carry no channel numbers, so the table
 * must always agree with the masks last sent.
 */
#include "hardware/interfaces/kx100/KX100Interface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/serial/KX100SerialDriver.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/DigitalInputSupport.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/kx100/KX100Packets.h"
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kKX100TypeCode = 10;
constexpr int kAnalogInputs = 3;
constexpr int kDigitalInputs = 2;

void Kx100Sleep(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

// A device field from a double: truncated, NaN and negatives as 0, capped at the field's range.
double Kx100Whole(double value, double maximum = 4294967295.0)
{
    // 2500.7 becomes 2500, -1 becomes 0, and 70000 with a maximum of 65535 becomes 65535.
    return std::isnan(value) || value < 0.0 ? 0.0 : std::min(std::trunc(value), maximum);
}

} // namespace

KX100Interface::KX100Interface() : mSleep(&Kx100Sleep)
{
    SetType(kKX100TypeCode);
    LoadInterfaceDefinition(kKX100TypeCode);
}

KX100Interface::~KX100Interface() = default;

bool KX100Interface::ConnectTo(const QString&)
{
    return mDriver != nullptr && mDriver->Connect();
}

ISerialPort* KX100Interface::GetSerialPort() const
{
    return mDriver != nullptr ? mDriver->GetPort() : nullptr;
}

bool KX100Interface::SetSerialPort(ISerialPort* port)
{
    // Replacing the driver destroys the previous one. A null port leaves no driver, after which
    // connecting, configuring and starting return false.
    mDriver.reset(port != nullptr ? new KX100SerialDriver(port) : nullptr);
    return true;
}

// Null stands for a channel out of range, an empty slot and a channel without a KorvoSensor alike,
// so callers can loop over fixed channel numbers.
KorvoSensor* KX100Interface::SensorOn(int channel) const
{
    if (channel < 0 || channel >= mChannels.size() || mChannels[channel] == nullptr) {
        return nullptr;
    }
    return dynamic_cast<KorvoSensor*>(mChannels[channel]->GetSensor());
}

bool KX100Interface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                        bool) const
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    if (database == nullptr || channelID < 0 || channelID > 4) {
        return true;
    }
    QList<QPair<QString, int32_t>> members;
    // Channels 0 to 2 list group 6, channels 3 and 4 group 8. The members are appended, so what
    // the caller's list already holds stays.
    database->GetGroupSensorList(channelID < kAnalogInputs ? 6 : 8, members);
    for (const QPair<QString, int32_t>& member : members) {
        sensors.append(member);
    }
    return true;
}

QVector<Halyx::ISensor*> KX100Interface::GetPartnerSensors(const Halyx::ISensor* sensor) const
{
    const auto* own = dynamic_cast<const KorvoSensor*>(sensor);
    // The same test applies to the asking sensor and to the candidates: a sensor that does not
    // qualify has no partners, and the sensor itself is left out of its list.
    const auto partners = [](const KorvoSensor* s) { return s->IsInGroup6() || s->IsDigitalCounter(); };
    QVector<Halyx::ISensor*> list;
    if (own == nullptr || own->GetKorvoInterface() != this || !partners(own)) {
        return list;
    }
    for (Halyx::ISensor* other : GetSensors()) {
        const auto* korvo = dynamic_cast<const KorvoSensor*>(other);
        if (korvo != nullptr && korvo != own && partners(korvo)) {
            list.append(other);
        }
    }
    return list;
}

double KX100Interface::GetSupportedSamplePeriod(const Halyx::ISensor* sensor, double period, bool) const
{
    const auto* own = dynamic_cast<const KorvoSensor*>(sensor);
    if (own == nullptr || own->GetKorvoInterface() != this) {
        return 0.0;
    }
    int analog = 0;
    for (int channel = 0; channel < kAnalogInputs; ++channel) {
        analog += SensorOn(channel) != nullptr ? 1 : 0;
    }
    // With two or more analog sensors the shortest period is 100e-6, otherwise 50e-6. A request
    // for 60e-6 gives 100e-6 with two analog sensors and stays 60e-6 with one.
    double p = (analog > 1 && period < 100e-6) ? 100e-6 : std::max(period, 50e-6);
    p = std::min(p, 3600.0);
    // Cuts to whole millionths. The added 1e-9 keeps a period stored a hair below its nominal
    // value from losing a whole step.
    return std::trunc((p + 1e-9) * 1e6) / 1e6;
}

bool KX100Interface::Configure()
{
    if (mDriver == nullptr) {
        return false;
    }
    // The table is rebuilt from nothing, so an entry for a sensor removed since the last run
    // cannot be reached by PollForData.
    mAnalogCount = 0;
    mDigitalCount = 0;
    std::fill(std::begin(mEntrySensor), std::end(mEntrySensor), nullptr);
    // Any trigger from an earlier run is switched off before the new setup is written.
    bool ok = mDriver->SetTrigger(0, false, 0);

    uint8_t channels = 0;
    // Bits 2 and 3 ask for edges on the two digital inputs, bits 4 and 5 for counting, and bit 7
    // for echo timing.
    uint8_t modes = 0;
    uint8_t rotary = 0;
    double clockPeriod = 0.0;
    for (int input = 0; input < kAnalogInputs; ++input) {
        KorvoSensor* sensor = SensorOn(input);
        if (sensor == nullptr) {
            continue;
        }
        // Gains above 1 are brought into range: to 1 on the first two inputs and to 0 on the
        // third. The sensor object itself is changed.
        if (sensor->GetGain() > 1) {
            sensor->SetGain(input < 2 ? 1 : 0);
        }
        const bool gain10 = sensor->GetGain() == 1;
        // Each input has two bits, the lower for gain 1 and the upper for gain 10: input 1 sets
        // 0x04 or 0x08.
        channels |= static_cast<uint8_t>(1u << (2 * input + (gain10 ? 1 : 0)));
        mEntryChannel[mAnalogCount] = input;
        mEntryScale[mAnalogCount] = gain10 ? 10.0 : 1.0;
        mEntrySensor[mAnalogCount] = sensor;
        ++mAnalogCount;
        // All entries share one clock. The last analog or counter sensor visited sets it, so their
        // periods are expected to be equal.
        clockPeriod = sensor->GetSamplePeriod(true);
    }

    KorvoTriggerState* trigger = RootTriggerState();
    const Halyx::IMeasurement* triggerMeasurement = nullptr;
    uint8_t triggerIndex = 0;
    uint16_t echoCode = 0;
    bool edges = false;
    const bool wantsEdges = FreeInputsReportEdges(RootDigitalInterface());
    for (int k = 0; k < kDigitalInputs; ++k) {
        KorvoSensor* sensor = SensorOn(kAnalogInputs + k);
        if (sensor == nullptr) {
            // An input without a sensor still reports edges when the root's digital interface
            // wants them.
            if (wantsEdges) {
                modes |= static_cast<uint8_t>(1u << (2 + k));
                edges = true;
            }
            continue;
        }
        if (triggerMeasurement == nullptr && trigger != nullptr) {
            const Halyx::IMeasurement* measurement = trigger->GetTriggerMeasurement();
            const int32_t mode = trigger->GetTriggerMode();
            if (measurement != nullptr && (mode == 2 || mode == 3) && measurement->GetSensor() == sensor &&
                sensor->GetSamplePeriod(true) <= 1e-3 + 1e-12) {
                triggerMeasurement = measurement;
                triggerIndex = static_cast<uint8_t>(mAnalogCount);
            }
        }
        if (IsEchoTimingSensorID(sensor->GetSensorID())) {
            modes |= 0x80;
            // The echo period is sent in units of 1e-4, less one: 0.05 becomes 499. An echo sensor
            // takes no entry in the sample table.
            echoCode = static_cast<uint16_t>(Kx100Whole(sensor->GetSamplePeriod(true) * 1e4 - 1.0, 65535.0));
            edges = true;
            ++k; // the sensor's second input is the next one
        } else if (sensor->IsDigitalCounter()) {
            mDigitalEntryChannel[mDigitalCount] = k;
            // Counters follow the analog entries. A counter attached to both inputs gets two
            // neighbouring entries, which PollForData recognises by the equal pointers.
            mEntrySensor[mAnalogCount + mDigitalCount] = sensor;
            ++mDigitalCount;
            if (IsRotarySensorID(sensor->GetSensorID())) {
                // Stays 0 without a rotary sensor; a resolution of 1440 selects mode 2 and any
                // other mode 1.
                rotary = sensor->GetResolution() == 1440 ? 2 : 1;
            }
            clockPeriod = sensor->GetSamplePeriod(true);
            modes |= static_cast<uint8_t>(1u << (4 + k));
        } else {
            modes |= static_cast<uint8_t>(1u << (2 + k));
            edges = true;
        }
    }
    // The call stands before ok so that it is made even after an earlier failure; the failure
    // still shows in the result.
    ok = mDriver->SetChannelMasks(channels, modes) && ok;

    const bool periodic = mAnalogCount + mDigitalCount > 0;
    // Without edges the tick is the whole period and the count is 1: a period of 0.01 gives 10000
    // and 1. With edges the tick is fixed at 100, which gives edge times their 1e-4 resolution,
    // and the count makes up the period: 100 and 100.
    const auto tick = static_cast<uint32_t>(edges ? 100.0 : periodic ? Kx100Whole(clockPeriod * 1e6) : 0.0);
    const auto ticks = static_cast<uint32_t>((periodic && edges) ? Kx100Whole(clockPeriod * 1e4)
                                             : periodic          ? 1.0
                                                                 : 0.0);
    ok = mDriver->SetTiming(tick, ticks, (periodic || edges) ? echoCode : 0, 0) && ok;
    ok = mDriver->SetMode(rotary) && ok;

    if (trigger != nullptr) {
        // Cleared before the decision, so a run that sets no hardware trigger does not inherit the
        // flag of an earlier one.
        trigger->SetHardwareTriggerArmed(false);
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        double slope = 0.0;
        double intercept = 0.0;
        if (triggerMeasurement != nullptr && root != nullptr &&
            root->GetRawLinearMap(triggerMeasurement, slope, intercept) != nullptr) {
            const int32_t mode = trigger->GetTriggerMode();
            // A negative slope turns the direction round: a rising measurement is then a falling
            // raw signal.
            const bool rising = (slope >= 0.0 && mode == 2) || (slope < 0.0 && mode == 3);
            // The level is mapped back to the raw scale and then to device steps of 1/204.7: a raw
            // level of 5 becomes 1023.5 and is cut to 1023. The clamp below keeps the 16-bit cast
            // in range.
            const double level = std::trunc((slope * trigger->GetTriggerLevel() + intercept) * 204.7);
            const auto code =
                static_cast<int16_t>(std::isnan(level) ? 0.0 : std::clamp(level, -32768.0, 32767.0));
            const bool armed = mDriver->SetTrigger(triggerIndex, rising, code);
            // The device holds the run until its trigger fires, so the sample buffers must not look for it.
            trigger->SetHardwareTriggerArmed(armed);
            ok = armed && ok;
        }
    }
    if (!ok) {
        qDebug() << "KX100 configuration write failed";
    }
    return ok;
}

bool KX100Interface::PrepareSampling()
{
    for (int channel = 0; channel < mChannels.size(); ++channel) {
        if (KorvoSensor* sensor = SensorOn(channel)) {
            if (sensor->GetZeroOnStart()) {
                sensor->Zero();
            }
            sensor->PrepareForSampling();
            if (channel >= kAnalogInputs && IsEchoTimingSensorID(sensor->GetSensorID())) {
                ++channel; // both digital inputs carry the one sensor
            }
        }
    }
    // Comes last, so that the gains and periods it reads are those the sensors have after their
    // preparation.
    return Configure();
}

bool KX100Interface::StartSampling(int32_t)
{
    // Both inputs are taken as high at the start, so the first edge record reports an input just
    // when it is low.
    mDigitalStates = 15;
    // Bytes left from an earlier run would be taken for the start of the new stream and shift the
    // decoding.
    mRxLength = 0;
    return mDriver != nullptr && mDriver->StartSampling();
}

bool KX100Interface::StopDevice()
{
    return mDriver != nullptr && mDriver->StopSampling();
}

void KX100Interface::StopSampling()
{
    StopDevice();
    KorvoInterface::StopSampling();
}

// Configures the device again, asks for one sample and polls once after the wait. While
// mSingleSample is set, PollForData passes the single flag on to the sensors. True means that the
// request went out, not that a sample arrived.
bool KX100Interface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
    if (mDriver == nullptr || korvo == nullptr || !Configure() || !mDriver->RequestSample()) {
        return false;
    }
    mSleep(50);
    mSingleSample = 1;
    PollForData();
    mSingleSample = 0;
    return true;
}

// Serves both a failed driver read and the device's own overflow mark; either one ends the run.
void KX100Interface::ReportOverflow(const char* message)
{
    qDebug() << message;
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::ErrorEventArgs args(3, 0, true);
        halyx->HardwareError.Raise(*halyx, args);
    }
    StopSampling();
}

void KX100Interface::PollForData()
{
    if (mDriver == nullptr) {
        return;
    }
    int count = 0;
    // New bytes go behind the incomplete packet left by the previous poll, and the read is limited
    // to the space still free.
    const bool read = mDriver->ReadStreamData(reinterpret_cast<char*>(mRxBuffer) + mRxLength,
                                              kRxCapacity - mRxLength, &count, 0);
    // Keeps mRxLength within the buffer whatever count the driver reports.
    count = std::clamp(count, 0, static_cast<int>(kRxCapacity - mRxLength));
    // A failed read stops the run, but bytes that did arrive with it are still decoded below.
    if (!read) {
        ReportOverflow("KX100 driver overflow error");
    }
    if (count == 0) {
        return;
    }
    mRxLength += static_cast<uint32_t>(count);
    KorvoTriggerState* trigger = RootTriggerState();
    // An armed device sends nothing until its trigger fires, so the first bytes are the sign that
    // it has, and the trigger time is 0.
    if (trigger != nullptr && trigger->GetTriggerMeasurement() != nullptr &&
        trigger->IsHardwareTriggerArmed() && !trigger->IsTriggered()) {
        trigger->SetTriggered(true);
        trigger->SetTriggerTime(0.0);
    }

    const int entries = static_cast<int>(mAnalogCount + mDigitalCount);
    const bool single = mSingleSample != 0;
    bool dropRest = false;
    const int used =
        DecodeKX100Packets(mRxBuffer, static_cast<int>(mRxLength), entries, [&](const KX100Packet& packet) {
            switch (packet.kind) {
            case KX100Packet::Kind::Sample:
                for (int e = 0; e < entries; ++e) {
                    KorvoSensor* sensor = mEntrySensor[e];
                    if (sensor == nullptr) {
                        continue;
                    }
                    // Values follow the tag byte in entry order, two bytes each: entry 2 is at
                    // bytes 5 and 6.
                    const int16_t raw = KX100Int16(packet.bytes + 1 + 2 * e);
                    if (e < static_cast<int>(mAnalogCount)) {
                        // Full scale is 10 for 32768 steps: 16384 gives 5.0, or 0.5 at gain 10.
                        const double value = raw / 3276.8 / mEntryScale[e];
                        sensor->ProcessRawData(reinterpret_cast<const uint8_t*>(&value), sizeof value,
                                               single);
                    } else if (e + 1 < entries && mEntrySensor[e + 1] == sensor) {
                        // Two entries of one sensor give a single value, the first count less the
                        // second: 120 and 20 give 100. The extra increment below then skips the
                        // second entry.
                        const int32_t difference = raw - KX100Int16(packet.bytes + 3 + 2 * e);
                        sensor->ProcessRawData(reinterpret_cast<const uint8_t*>(&difference),
                                               sizeof difference, single);
                        ++e;
                    } else {
                        sensor->ProcessRawData(reinterpret_cast<const uint8_t*>(&raw), sizeof raw, single);
                    }
                }
                return true;
            case KX100Packet::Kind::Edges:
                // The tag byte itself holds the input states in its low bits: 0x21 means the first
                // input is high and the second low. A time field of 25000 becomes 2.5.
                HandleEdges(packet.bytes[0], KX100UInt32(packet.bytes + 1) / 1e4);
                return true;
            case KX100Packet::Kind::Count:
                if (KorvoSensor* sensor = SensorOn(kAnalogInputs)) {
                    // Read as unsigned, high byte first: 01 F4 gives 500. The value goes to the
                    // sensor on the first digital input.
                    const int32_t value = static_cast<uint16_t>((packet.bytes[1] << 8) | packet.bytes[2]);
                    sensor->ProcessRawData(reinterpret_cast<const uint8_t*>(&value), sizeof value, single);
                }
                return true;
            case KX100Packet::Kind::Overflow:
                dropRest = true;
                // Returning false stops the decoder, so nothing after the mark reaches a sensor.
                return false;
            case KX100Packet::Kind::Other:
                return true;
            }
            return true;
        });
    if (dropRest) {
        mRxLength = 0;
        if (trigger != nullptr && trigger->GetTriggerMeasurement() != nullptr) {
            // With a trigger the mark ends the capture of the samples before it.
            for (uint32_t e = 0; e < mAnalogCount; ++e) {
                if (mEntrySensor[e] != nullptr) {
                    mEntrySensor[e]->SetPreTriggerDelivered(true);
                }
            }
            return;
        }
        ReportOverflow("KX100 hardware overflow error");
        return;
    }
    mRxLength -= static_cast<uint32_t>(used);
    // The incomplete packet at the end moves to the front for the next poll. With five entries a
    // sample takes 11 bytes, so 14 received bytes leave 3. The ranges may overlap, hence memmove.
    std::memmove(mRxBuffer, mRxBuffer + used, mRxLength);
}

void KX100Interface::HandleEdges(uint8_t states, double time)
{
    KorvoDigitalInterface* digital = RootDigitalInterface();
    for (int k = 0; k < kDigitalInputs; ++k) {
        const int channel = kAnalogInputs + k;
        // An input is reported just when its bit differs from the last known state, so an edge
        // record that repeats a state raises no event.
        if (((mDigitalStates ^ states) >> k & 1u) == 0 || digital == nullptr || channel >= mChannels.size()) {
            continue;
        }
        KorvoDigitalEvent event;
        event.mTime = time;
        event.mChannel = mChannels[channel];
        // Kind 2 is a change to high, kind 1 a change to low.
        event.mKind = (states >> k & 1u) != 0 ? 2 : 1;
        digital->ProcessDigitalEvent(event);
    }
    // Updated even without a digital interface, so later changes are measured from the true state.
    // Just the two input bits are replaced: 15 with states 2 becomes 14.
    mDigitalStates = static_cast<uint8_t>((mDigitalStates & ~3u) | (states & 3u));
}

bool KX100Interface::SaveSettings(QDomElement& element) const
{
    KorvoInterface::SaveSettings(element);
    return true;
}
