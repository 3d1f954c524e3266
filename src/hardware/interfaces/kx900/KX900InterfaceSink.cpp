/*
 * Routes what arrives during sampling on this interface to the sensors, the digital interface, the
 * trigger state and event listeners. A channel number is first resolved to a sensor, and data for
 * a channel without one is dropped. Plain samples go to the interface root, while sensor-bus data
 * may instead be decoded as digital events or read as trigger state. A fired sensor-bus trigger
 * stops sampling and reads its samples back from the sensor through the file's one capture buffer.
 * The trigger state is shared by the capture, position and occurrence handlers.
 */
#include "hardware/interfaces/kx900/KX900Interface.h"

#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/kx900/KX900Parts.h"
#include "hardware/interfaces/kx900/KX900Trigger.h"
#include "hardware/sampling/KorvoDigitalEvent.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

using namespace KX900Parts;

namespace {

// The samples a fired sensor-bus trigger reads back; every poll runs on the data-engine worker.
uint8_t gKX900CaptureBuffer[KX900SensorBusTrigger::kCaptureBufferBytes];

} // namespace

bool KX900Interface::HasSensor(int32_t channel)
{
    return SensorOn(channel) != nullptr;
}

// Two channels without a sensor do not count as the same; the null test on the first covers the
// second as well, since equal pointers are then both set.
bool KX900Interface::IsSameSensor(int32_t channelA, int32_t channelB)
{
    const Halyx::ISensor* a = SensorOn(channelA);
    return a != nullptr && a == SensorOn(channelB);
}

bool KX900Interface::IsRotarySensor(int32_t channel)
{
    const Halyx::ISensor* sensor = SensorOn(channel);
    // The namespace must be spelled out: inside this method the plain name finds the member, which
    // takes a channel and not a sensor id.
    return sensor != nullptr && KX900Parts::IsRotarySensor(sensor->GetSensorID());
}

double KX900Interface::FirstSampleTime(int32_t channel)
{
    const KorvoSensor* sensor = KorvoSensorOn(channel);
    return sensor != nullptr ? sensor->GetFirstSampleTime() : 0.0;
}

void KX900Interface::DeliverValues(int32_t channel, const double* values, int32_t count)
{
    // The root counts in bytes, so 3 values are passed on as 24 bytes.
    DeliverBytes(channel, reinterpret_cast<const uint8_t*>(values), count * int32_t(sizeof(double)));
}

void KX900Interface::DeliverBytes(int32_t channel, const uint8_t* bytes, int32_t length)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* sensor = SensorOn(channel);
    if (root != nullptr && sensor != nullptr) {
        root->FeedSensorSamples(sensor, bytes, length, false);
    }
}

void KX900Interface::DeliverSensorBusData(int32_t port, const uint8_t* bytes, int32_t length)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    KorvoSensor* sensor = KorvoSensorOn(port);
    if (root == nullptr || sensor == nullptr) {
        return;
    }
    // An adapter's bytes are its digital events, not plain samples.
    if (sensor->IsDigitalTimingSensor()) {
        root->GetModulonDigitalInterface(false)->DecodeAdapterData(sensor, bytes, length, false);
        return;
    }
    // From here to the return, data from the armed trigger's own sensor is state, not measurement:
    // it is never fed as samples, whether or not it shows a firing. Other sensors' data falls
    // through to the normal feed.
    const KorvoTriggerState* trigger = TriggerState();
    const Halyx::IMeasurement* source = trigger != nullptr ? trigger->GetTriggerMeasurement() : nullptr;
    if (trigger != nullptr && trigger->IsHardwareTriggerArmed() && source != nullptr &&
        source->GetSensor() == sensor) {
        // The armed sensor streams its trigger state; bit 0 says it has fired.
        if (std::any_of(bytes, bytes + length, [](uint8_t state) { return (state & 1) != 0; })) {
            CaptureSensorBusTrigger(port, sensor);
        }
        return;
    }
    root->FeedSensorSamples(sensor, bytes, length, false);
}

void KX900Interface::CaptureSensorBusTrigger(int32_t port, KorvoSensor* sensor)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    KorvoTriggerState* trigger = TriggerState();
    // The triggered flag is set and sampling stopped before the position is asked for, so both
    // hold even when the answer turns out unusable and the method leaves early.
    trigger->SetTriggered(true);
    mDriver->StopSampling();

    const uint16_t ch = uint16_t(port);
    const uint8_t position = KX900SensorBusTrigger::kPositionCommand;
    uint8_t answer[KX900SensorBusTrigger::kPositionAnswerBytes] = {};
    int answered = 0;
    mDriver->WriteMemory(ch, &position, 1);
    mDriver->ReadMemory(ch, answer, int(sizeof answer), &answered);
    KX900SensorBusTrigger::Capture capture;
    if (!KX900SensorBusTrigger::PlanCapture(answer, answered, sensor->GetSamplePeriod(true),
                                            trigger->GetPreTriggerTime(), trigger->GetPostTriggerTime(),
                                            sensor->GetSampleSize(), capture)) {
        qDebug() << "KX900: the trigger position of port" << port << "did not read";
        return;
    }
    trigger->SetTriggerTime(capture.triggerTime);
    int read = 0;
    mDriver->WriteMemory(ch, capture.command, int(sizeof capture.command));
    mDriver->ReadMemory(ch, gKX900CaptureBuffer, capture.count, &read);
    // Only whole samples that arrived count.
    const int32_t size = std::max(sensor->GetSampleSize(), 1);
    read = std::clamp(read, 0, capture.count);
    read -= read % size;
    // Listeners hear of the trigger after its time is set but before the captured samples are
    // delivered.
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        halyx->TriggerOccurred.Raise(0);
    }
    root->DeliverTriggerCapture(sensor, capture.sampleIndex, gKX900CaptureBuffer, read);
}

// The digital interface gets the event first, with the channel translated through mChannels;
// listeners are told afterwards and get the interface's own channel number. The range check guards
// that lookup.
void KX900Interface::OnDigitalEdge(double time, int32_t channel, int32_t newState)
{
    if (channel < 0 || channel >= mChannels.size()) {
        return;
    }
    if (KorvoDigitalInterface* digital = DigitalInterface()) {
        KorvoDigitalEvent event;
        event.mTime = time;
        event.mChannel = mChannels[channel];
        event.mKind = uint8_t(newState);
        digital->ProcessDigitalEvent(event);
    }
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::DigitalEventArgs args(this, channel, 0);
        halyx->DigitalEventReceived.Raise(*halyx, args);
    }
}

// The index counts samples of the trigger's source sensor, so its period turns it into a time.
// Each analog sensor then starts at the pre-trigger point, counted in its own period. With a
// source period of 0.5 s, index 10 is 5 s; a pre-trigger time of 1 s gives a start of 4 s, which
// is sample 16 for a sensor sampling every 0.25 s. If the source is on no analog channel, the
// trigger time already held is used.
void KX900Interface::OnTriggerPosition(uint32_t sampleIndex)
{
    KorvoTriggerState* trigger = TriggerState();
    const Halyx::IMeasurement* source = trigger != nullptr ? trigger->GetTriggerMeasurement() : nullptr;
    if (source == nullptr) {
        return;
    }
    for (int32_t c = mChannelMap.analogFirst; c <= mChannelMap.analogLast; ++c) {
        const Halyx::ISensor* sensor = SensorOn(c);
        if (sensor != nullptr && sensor == source->GetSensor()) {
            trigger->SetTriggerTime(sensor->GetSamplePeriod(true) * double(sampleIndex));
            break;
        }
    }
    const double start = trigger->GetTriggerTime() - trigger->GetPreTriggerTime();
    for (int32_t c = mChannelMap.analogFirst; c <= mChannelMap.analogLast; ++c) {
        KorvoSensor* sensor = KorvoSensorOn(c);
        const double period = sensor != nullptr ? sensor->GetSamplePeriod(true) : 0.0;
        // A missing or zero period gives index 0 instead of a division by zero.
        const double index = period > 0.0 ? std::trunc(start / period) : 0.0;
        if (sensor != nullptr && std::isfinite(index)) {
            // The clamp stays inside the 64-bit range, because converting a larger double to an
            // integer is undefined. A negative start is kept as a negative index.
            sensor->SetSampleIndex(int64_t(std::clamp(index, -9.0e18, 9.0e18)));
        }
    }
}

void KX900Interface::OnTriggerOccurred()
{
    if (KorvoTriggerState* trigger = TriggerState()) {
        trigger->SetTriggered(true);
    }
    for (int32_t c = mChannelMap.analogFirst; c <= mChannelMap.analogLast; ++c) {
        if (KorvoSensor* sensor = KorvoSensorOn(c)) {
            sensor->SetPreTriggerDelivered(true);
        }
    }
}

// Sampling is stopped before listeners are told, so their handlers run after the stop request.
void KX900Interface::OnStreamError(KX900StreamError::Enum error)
{
    StopSampling();
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::ErrorEventArgs args(KX900StreamError::Code(error), GetType(), true);
        halyx->HardwareError.Raise(*halyx, args);
    }
}
