/*
 * Presents timing adapters plugged into a host interface's ports as one interface whose channels
 * are the adapters' inputs laid end to end. A record per adapter holds its sensor, host port,
 * first channel and decoding state; when the adapter goes, the record can stay empty and be
 * reused, so the inputs keep their places. PrepareSampling has to run before frames arrive,
 * because it decides which inputs count and sets up the adapters to match. DecodeAdapterData then
 * picks a decoder by adapter id. Edges go to the digital interface as timed events, while counts
 * are summed and fed to the root as samples.
 */
#include "hardware/interfaces/ModulonDigitalInterface.h"

#include "core/strings/LabelFormats.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/sampling/KorvoDigitalEvent.h"

#include <QDebug>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kGatesAdapter = 266;  // photogate adapter, frames with event records
constexpr int32_t kTimerAdapter = 1128; // two-input timer
constexpr int32_t kEchoAdapter = 1129;  // two-input adapter that also hosts echo-timing and rotary sensors
constexpr int32_t kFastGatesAdapter = 2055; // photogate adapter, 3-byte records

bool IsIn(int32_t id, std::initializer_list<int32_t> ids)
{
    for (int32_t candidate : ids) {
        if (candidate == id) {
            return true;
        }
    }
    return false;
}

bool IsEchoTimingSensor(int32_t id)
{
    return IsIn(id, {1130, 21130, 23012, 2048});
}

bool IsRotarySensor(int32_t id)
{
    return IsIn(id, {1131, 21131, 23013, 2047});
}

// Sensors whose own macros read the 1129 adapter's frames.
bool ReadsWholeFrames(int32_t id)
{
    return IsIn(id, {21130, 23012, 21131, 23013});
}

// Zero means the id is not an adapter, and AddAdapter refuses such a sensor.
int32_t InputsOfAdapter(int32_t id)
{
    if (id == kGatesAdapter || id == kFastGatesAdapter) {
        return 4;
    }
    return id == kTimerAdapter || id == kEchoAdapter ? 2 : 0;
}

// A null sensor gives 0, which matches none of the ids tested here, so callers can compare without
// a null check of their own.
int32_t IdOf(const Halyx::ISensor* sensor)
{
    return sensor != nullptr ? sensor->GetSensorID() : 0;
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

// Null without a root, or when the root's digital interface is of another class, so the result has
// to be tested before use.
KorvoDigitalInterface* DigitalEvents()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    return halyx != nullptr ? dynamic_cast<KorvoDigitalInterface*>(halyx->GetDigitalInterface()) : nullptr;
}

KorvoInterface* HostOf(const Halyx::ISensor* sensor)
{
    return sensor != nullptr ? dynamic_cast<KorvoInterface*>(sensor->GetInterface()) : nullptr;
}

// Raises one of the root's events; nothing without a root.
template <typename Args, typename Event> void Raise(Event Halyx::IHalyx::*event, Args args)
{
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        (halyx->*event).Raise(*halyx, args);
    }
}

// A whole number of frames between two periods, 0 when either is not usable.
int32_t FramesPer(double counterPeriod, double framePeriod)
{
    // Written as a negated comparison so that a NaN frame period is refused along with zero and
    // negative ones.
    if (!(framePeriod > 0.0) || !std::isfinite(counterPeriod) || !std::isfinite(framePeriod)) {
        return 0;
    }
    // The fraction is dropped: a counter period of 1.0 s over frames of 0.3 s gives 3. A counter
    // period shorter than a frame gives 0, and AddCount then sends a sample for every frame.
    const double frames = counterPeriod / framePeriod;
    // The range is tested before the cast, because converting a double that does not fit in
    // int32_t is undefined.
    return frames >= 0.0 && frames < double(std::numeric_limits<int32_t>::max()) ? int32_t(frames) : 0;
}

} // namespace

ModulonDigitalInterface::ModulonDigitalInterface()
{
    // UpdateScanList compares a sensor's interface type with this same value.
    mType = 1;
    mName = QStringLiteral("Modulon Digital");
}

ModulonDigitalInterface::~ModulonDigitalInterface()
{
    RemoveAllAdapters();
}

// ---- The interface as the root sees it ----

bool ModulonDigitalInterface::IsConnected() const
{
    // Judged by the first record alone. IsChannelReady asks for this in addition to the state of
    // the channel's own adapter.
    return !mAdapters.isEmpty() && mAdapters.first().mSensor != nullptr;
}

// Looks for a sensor on an input of an attached adapter. Inputs of an empty record do not count,
// nor does a probe type without a sensor.
bool ModulonDigitalInterface::IsInUse() const
{
    for (const Adapter& adapter : mAdapters) {
        if (adapter.mSensor == nullptr) {
            continue;
        }
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            const int index = adapter.mFirstChannel + j;
            if (index < mChannels.size() && mChannels[index] != nullptr &&
                mChannels[index]->GetSensor() != nullptr) {
                return true;
            }
        }
    }
    return false;
}

void ModulonDigitalInterface::PollForConnections()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Walks a copy of the records, because handlers of the events raised below could add or remove
    // adapters and invalidate an iteration over mAdapters itself.
    for (const Adapter& adapter : QVector<Adapter>(mAdapters)) {
        // Stays 0 when the adapter has no host or is not connected, so all its plug-detecting
        // inputs then read as unplugged.
        int32_t status = 0;
        KorvoInterface* host = HostOf(adapter.mSensor);
        if (host != nullptr && adapter.mSensor->IsConnected()) {
            status = host->ReadSensorStatus(adapter.mSensor);
        }
        for (int k = 0; k < adapter.mInputs.size(); ++k) {
            const int index = adapter.mFirstChannel + k;
            // Tested again for each input, as the records are a copy while mChannels is the live
            // list.
            if (index < 0 || index >= mChannels.size()) {
                break;
            }
            Halyx::IInterfaceChannel* channel = mChannels[index];
            if (channel == nullptr || root == nullptr || !root->HasPlugDetect(channel)) {
                continue;
            }
            // Bit k belongs to input k: a status of 5 (binary 0101) means inputs 0 and 2 are
            // plugged.
            const bool plugged = (status >> k) & 1;
            if (plugged == channel->IsSensorDetected()) {
                continue;
            }
            // The new state is stored before any event goes out, so handlers see it and the next
            // poll finds no change to report.
            channel->SetSensorDetected(plugged);
            if (KorvoDigitalInterface* events = DigitalEvents()) {
                events->UpdateMeasurementAvailability();
            }
            // The sensor stays assigned to its channel when unplugged; just its availability
            // changes and the event is raised.
            if (Halyx::ISensor* sensor = channel->GetSensor()) {
                root->UpdateSensorMeasurementAvailability(sensor);
                Raise(plugged ? &Halyx::IHalyx::SensorAdded : &Halyx::IHalyx::SensorRemoved,
                      Halyx::SensorEventArgs(sensor));
            }
            Raise(plugged ? &Halyx::IHalyx::ChannelPlugged : &Halyx::IHalyx::ChannelUnplugged,
                  Halyx::ChannelEventArgs(channel));
        }
    }
}

bool ModulonDigitalInterface::IsChannelReady(const Halyx::IInterfaceChannel* channel) const
{
    int32_t port = 0;
    const Adapter* adapter = FindAdapterPort(channel, port);
    if (adapter == nullptr || adapter->mSensor == nullptr || !adapter->mSensor->IsConnected() ||
        !IsConnected()) {
        return false;
    }
    // A channel without plug detection is ready as soon as its adapter is connected; one with it
    // must also have a sensor detected.
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    return root == nullptr || !root->HasPlugDetect(channel) || channel->IsSensorDetected();
}

// Gives the host port of the adapter that holds the sensor, not the number of the input it sits
// on; -1 when no adapter holds it.
int32_t ModulonDigitalInterface::GetDigitalAdapterPort(const Halyx::ISensor* sensor) const
{
    for (const Adapter& adapter : mAdapters) {
        for (int j = 0; sensor != nullptr && HoldsAllInputs(adapter) && j < adapter.mInputs.size(); ++j) {
            if (mChannels[adapter.mFirstChannel + j]->GetSensor() == sensor) {
                return adapter.mHostChannel;
            }
        }
    }
    return -1;
}

// Resets the decoding state, works out which inputs count and sends each attached adapter its
// setup. UpdateScanList calls it again after a sensor change, since frame layout and commands
// depend on what the inputs hold.
bool ModulonDigitalInterface::PrepareSampling()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return true;
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (channel != nullptr && channel->GetSensor() != nullptr) {
            root->PrepareSensorForSampling(channel->GetSensor(), 0);
        }
    }
    for (Adapter& adapter : mAdapters) {
        // A negative state tells the decoders to take the level in the first data they see as the
        // starting point, so that data alone does not produce edges.
        adapter.mLastState = -1;
        adapter.mTimeBase = 0.0;
        adapter.mLastCountTime = 0.0;
        // AddAdapter lays records end to end, so once one reaches past the channels, the ones
        // after it do too.
        if (!HoldsAllInputs(adapter)) {
            break;
        }
        const double framePeriod = adapter.mSensor != nullptr ? adapter.mSensor->GetSamplePeriod(true) : 0.0;
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            InputState& input = adapter.mInputs[j];
            Halyx::ISensor* sensor = mChannels[adapter.mFirstChannel + j]->GetSensor();
            input.mCounting = sensor != nullptr && root->IsDigitalCounterSensor(sensor);
            // With a counter period of 1 s and a frame period of 0.25 s, four frames are summed
            // into one sample.
            input.mFramesPerSample =
                input.mCounting ? FramesPer(sensor->GetSamplePeriod(true), framePeriod) : 0;
            input.mCountSum = 0;
            input.mFrameCount = 0;
        }
        // Comes after the loop over the inputs, because the setup reads mCounting of all of them.
        if (adapter.mSensor != nullptr) {
            ConfigureAdapter(adapter);
        }
    }
    return true;
}

// Needs an attached sensor and a record whose inputs all have channels; PrepareSampling checks
// both before calling. An adapter id without a branch here is left as it is.
void ModulonDigitalInterface::ConfigureAdapter(Adapter& adapter)
{
    KorvoInterface* host = HostOf(adapter.mSensor);
    KorvoDigitalInterface* events = DigitalEvents();
    auto input = [&](int j) { return mChannels[adapter.mFirstChannel + j]; };
    auto holdsOrProbes = [&](int j) {
        return j < adapter.mInputs.size() &&
               (input(j)->GetSensor() != nullptr || input(j)->GetProbeType() != 0);
    };
    auto usedByTimer = [&](int j) { return events != nullptr && events->IsInputUsedByTimer(input(j)); };
    const int32_t id = adapter.mSensor->GetSensorID();
    if (id == kEchoAdapter) {
        // Seven bytes, as DecodeTimer reads them: four of time, one of input state and two of
        // counts.
        adapter.mFrameSize = 7;
        adapter.mEventRecordCount = 1;
        const int32_t first = IdOf(input(0)->GetSensor());
        int32_t parameter = 1;
        if (IsEchoTimingSensor(first)) {
            parameter = 2;
        } else if (IsRotarySensor(first)) {
            // A resolution of 360 selects 3, and 361 or more selects 4.
            parameter = input(0)->GetSensor()->GetResolution() < 361 ? 3 : 4;
        }
        if (host != nullptr) {
            host->SendSensorCommand(adapter.mSensor, parameter, 1);
        }
    } else if (id == kGatesAdapter) {
        // A frame is one state byte plus five records of three bytes, 16 in all. Each counting
        // input adds one byte, so two of them make 18. Decode266 relies on this same layout.
        adapter.mEventRecordCount = 5;
        adapter.mFrameSize = 16;
        int32_t flags = 5;
        for (int k = 0; k < adapter.mInputs.size(); ++k) {
            if (adapter.mInputs[k].mCounting) {
                adapter.mFrameSize += 1;
                // Each counting input sets its own bit from 0x10 up: with input 1 alone counting,
                // the flags become 5 | 0x20 = 0x25.
                flags |= 0x10 << k;
            }
        }
        if (holdsOrProbes(3)) {
            flags |= 0x200;
        }
        // The bit is set when nothing needs the second input: it holds no sensor and no timer uses
        // it.
        if (input(1)->GetSensor() == nullptr && !usedByTimer(1)) {
            flags |= 0x100;
        }
        if (host != nullptr) {
            host->SendSensorCommand(adapter.mSensor, flags, 2);
        }
        // The size varies with the number of counting inputs, so the root has to be told each time
        // it is worked out.
        if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
            root->SetSensorSampleSize(adapter.mSensor, adapter.mFrameSize);
        }
    } else if (id == kFastGatesAdapter) {
        int32_t gates = 3;
        // An empty second input that a timer still uses keeps the value 3. Unused it drops to 1,
        // and an occupied fourth input then makes it 5.
        if (input(1)->GetSensor() == nullptr) {
            gates = usedByTimer(1) ? 3 : 1;
        }
        if (holdsOrProbes(3)) {
            gates |= 4;
        }
        if (host != nullptr) {
            host->SendSensorCommand(adapter.mSensor, gates, 2);
        }
    }
}

// Reads one frame through the adapter's host port and sends it down the same decoding path as
// sampled data, so the value arrives through the root or the digital interface rather than as a
// result here.
bool ModulonDigitalInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    Halyx::IInterfaceChannel* channel = FindChannelBySensor(sensor);
    const int32_t index = channel != nullptr ? int32_t(mChannels.indexOf(channel)) : -1;
    int32_t local = 0;
    // An unknown sensor leaves the index at -1, which finds no adapter, so the host stays null and
    // the read is refused below.
    Adapter* adapter = FindAdapter(index, local);
    KorvoInterface* host = adapter != nullptr ? HostOf(adapter->mSensor) : nullptr;
    if (host == nullptr || adapter->mFrameSize <= 0 || adapter->mFrameSize > 32) {
        return false;
    }
    uint8_t buffer[256] = {};
    if (!host->ReadChannel(adapter->mHostChannel, adapter->mFrameSize, buffer)) {
        return false;
    }
    if (IsIn(sensor->GetSensorID(), {21130, 23012})) {
        // The echo sensor's reading settles on the adapter before it is taken.
        QThread::msleep(20);
    }
    return DecodeAdapterData(adapter->mSensor, buffer, adapter->mFrameSize, true);
}

bool ModulonDigitalInterface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                                 bool) const
{
    // The channel id serves as an index into mChannels, which holds because AppendChannels numbers
    // channels by their position.
    const int32_t record = IndexOfRecordAt(channelID);
    if (record < 0 || mAdapters[record].mSensor == nullptr) {
        return false;
    }
    const Adapter& adapter = mAdapters[record];
    const int32_t local = channelID - adapter.mFirstChannel;
    int32_t group = 8;
    switch (adapter.mSensor->GetSensorID()) {
    case kGatesAdapter:
    case kFastGatesAdapter:
        // On the photogate adapters the third input lists group 12, the fourth group 11, and the
        // first two group 13.
        group = local == 2 ? 12 : (local == 3 ? 11 : 13);
        break;
    case kTimerAdapter:
        group = 10;
        break;
    default:
        break;
    }
    if (const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance()) {
        QList<QPair<QString, int32_t>> members;
        database->GetGroupSensorList(group, members);
        // Adds to the caller's list instead of replacing it. Without a database nothing is added,
        // yet the result is still true.
        sensors += members.toVector();
    }
    return true;
}

void ModulonDigitalInterface::UpdateScanList(Halyx::ISensor* added, Halyx::ISensor* removed)
{
    for (Halyx::ISensor* sensor : {added, removed}) {
        if (sensor != nullptr && sensor->GetInterface() != nullptr &&
            sensor->GetInterface()->GetType() == 1) {
            // One call relabels the inputs of all records, so the loop stops at the first sensor
            // that needs it.
            UpdateAdapterLabels();
            break;
        }
    }
    // Runs whichever interface the sensors belong to, so counting inputs, frame sizes and adapter
    // commands follow the new set of sensors.
    PrepareSampling();
}

// A channel's sensor is connected when its adapter is, when the sensor's later inputs are, and
// when the base class agrees.
bool ModulonDigitalInterface::IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const
{
    int32_t port = 0;
    const Adapter* adapter = FindAdapterPort(channel, port);
    if (adapter == nullptr || adapter->mSensor == nullptr) {
        return false;
    }
    // A settings file can seat an adapter on its own inputs, or two on each other's: such a ring is
    // never connected to a host, and asking round it would never end.
    thread_local std::vector<const Adapter*> asking;
    // The list holds the adapters this thread is in the middle of asking. Meeting one again means
    // the question has come back round to it.
    if (std::find(asking.begin(), asking.end(), adapter) != asking.end()) {
        return false;
    }
    // The entry stays just for the call below, so asking the same adapter twice in a row is not
    // taken for a ring.
    asking.push_back(adapter);
    const bool adapterConnected = adapter->mSensor->IsConnected();
    asking.pop_back();
    if (!adapterConnected) {
        return false;
    }
    // A sensor on several inputs is connected only while each of its later inputs is.
    Halyx::ISensor* sensor = channel->GetSensor();
    if (sensor != nullptr && sensor->GetInputCount() > 1) {
        const auto* owner = dynamic_cast<const KorvoInterface*>(sensor->GetInterface());
        // Looks at later inputs alone. For a sensor on inputs 0 and 1, asking about 0 also checks
        // 1, while asking about 1 checks nothing further, so the questions cannot circle between
        // them.
        for (int j = port + 1; j < adapter->mInputs.size(); ++j) {
            Halyx::IInterfaceChannel* later = mChannels[adapter->mFirstChannel + j];
            if (later->GetSensor() != sensor) {
                continue;
            }
            // When the sensor belongs to this interface the base class is asked directly, since
            // the adapter has been checked above and this loop already visits the later inputs.
            const bool connected = owner == nullptr || owner == this
                                       ? KorvoInterface::IsChannelSensorConnected(later)
                                       : owner->IsChannelSensorConnected(later);
            if (!connected) {
                return false;
            }
        }
    }
    return KorvoInterface::IsChannelSensorConnected(channel);
}

void ModulonDigitalInterface::ResetInterface()
{
    RemoveAllAdapters();
    KorvoInterface::ResetInterface();
}

// ---- Adapters ----

bool ModulonDigitalInterface::AddAdapter(Halyx::ISensor* sensor, int32_t hostChannel)
{
    const int32_t inputs = InputsOfAdapter(IdOf(sensor));
    // A sensor that already has a record is refused, which keeps each adapter to a single record.
    if (sensor == nullptr || !sensor->IsDigitalTimingSensor() || inputs == 0 || RecordOf(sensor) != nullptr) {
        return false;
    }
    // An empty record with the same number of inputs is taken first, so its channels and whatever
    // they hold go to the new adapter without moving.
    for (Adapter& adapter : mAdapters) {
        if (adapter.mSensor == nullptr && adapter.mInputs.size() == inputs) {
            adapter.mSensor = sensor;
            // A reused record is read through the new adapter's port, not the one its last adapter had.
            if (hostChannel >= 0) {
                adapter.mHostChannel = hostChannel;
            }
            UpdateAdapterLabels();
            return true;
        }
    }
    // A new record starts where the existing inputs end: after adapters with 4 and 2 inputs its
    // first channel is 6.
    int32_t first = 0;
    for (const Adapter& adapter : mAdapters) {
        first += adapter.mInputs.size();
    }
    Adapter adapter;
    adapter.mSensor = sensor;
    adapter.mHostChannel = hostChannel;
    adapter.mFirstChannel = first;
    adapter.mInputs.resize(inputs);
    // Appends the shortfall alone. With 6 channels present and a record needing 6 and 7, two are
    // made; if enough exist already the count is zero or less and nothing happens.
    AppendChannels(first + inputs - int32_t(mChannels.size()));
    mAdapters.append(adapter);
    UpdateAdapterLabels();
    // Raised for a new record but not for a reused one, whose channels were there already.
    Raise(&Halyx::IHalyx::InterfaceAdded, Halyx::InterfaceEventArgs(this));
    return true;
}

// Changes just the sensor of an existing record; its inputs, host port and labels stay as they
// were.
bool ModulonDigitalInterface::SetAdapterSensor(Halyx::ISensor* sensor, int32_t recordIndex)
{
    if (sensor == nullptr || !sensor->IsDigitalTimingSensor() || RecordOf(sensor) != nullptr ||
        recordIndex < 0 || recordIndex >= mAdapters.size()) {
        return false;
    }
    mAdapters[recordIndex].mSensor = sensor;
    return true;
}

// Empties the record but keeps it and its channels, which is what lets AddAdapter reuse it. The
// sensor itself is not deleted here.
void ModulonDigitalInterface::ForgetAdapterSensor(Halyx::ISensor* sensor)
{
    if (Adapter* adapter = sensor != nullptr ? RecordOf(sensor) : nullptr) {
        adapter->mSensor = nullptr;
    }
}

int32_t ModulonDigitalInterface::IndexOfAdapter(const Halyx::ISensor* sensor) const
{
    // The null test matters because an empty record holds a null sensor and would otherwise match.
    for (int i = 0; sensor != nullptr && i < mAdapters.size(); ++i) {
        if (mAdapters[i].mSensor == sensor) {
            return i;
        }
    }
    return -1;
}

QVector<Halyx::IInterfaceChannel*>
ModulonDigitalInterface::GetAdapterChannels(const Halyx::ISensor* sensor) const
{
    // The cast is there because RecordOf is not const; the record is not changed here.
    const Adapter* adapter = const_cast<ModulonDigitalInterface*>(this)->RecordOf(sensor);
    if (adapter == nullptr || !HoldsAllInputs(*adapter)) {
        return {};
    }
    // The result is a separate list of channel pointers, so callers can change the inputs while
    // going through it.
    return mChannels.mid(adapter->mFirstChannel, adapter->mInputs.size());
}

// Sets localIndex on success alone. The pointer refers into mAdapters and is valid until records
// are added or removed.
ModulonDigitalInterface::Adapter* ModulonDigitalInterface::FindAdapter(int32_t channelIndex,
                                                                       int32_t& localIndex)
{
    const int32_t record = IndexOfRecordAt(channelIndex);
    if (record < 0) {
        return nullptr;
    }
    localIndex = channelIndex - mAdapters[record].mFirstChannel;
    return &mAdapters[record];
}

ModulonDigitalInterface::Adapter*
ModulonDigitalInterface::FindAdapterOfChannel(Halyx::IInterfaceChannel* channel)
{
    int32_t port = 0;
    return FindAdapterPort(channel, port);
}

// Searches by channel pointer, where FindAdapter goes by index. The port is the input's place
// within its own adapter and is left untouched when nothing is found.
ModulonDigitalInterface::Adapter*
ModulonDigitalInterface::FindAdapterPort(const Halyx::IInterfaceChannel* channel, int32_t& port) const
{
    for (const Adapter& adapter : mAdapters) {
        if (channel == nullptr || !HoldsAllInputs(adapter)) {
            continue;
        }
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            if (mChannels[adapter.mFirstChannel + j] == channel) {
                port = j;
                return const_cast<Adapter*>(&adapter);
            }
        }
    }
    return nullptr;
}

Halyx::ISensor* ModulonDigitalInterface::FindAdapterSensorOfPort(const Halyx::IInterfaceChannel* channel,
                                                                 int32_t& port) const
{
    const Adapter* adapter = FindAdapterPort(channel, port);
    return adapter != nullptr ? adapter->mSensor : nullptr;
}

Halyx::ISensor* ModulonDigitalInterface::FindAdapterSensorOfChannel(Halyx::IInterfaceChannel* channel)
{
    const Adapter* adapter = FindAdapterOfChannel(channel);
    return adapter != nullptr ? adapter->mSensor : nullptr;
}

// Takes the first input without a sensor in record order, passing over empty records because there
// is no adapter to read their inputs through.
Halyx::IInterfaceChannel* ModulonDigitalInterface::FindFreeInput() const
{
    for (const Adapter& adapter : mAdapters) {
        if (adapter.mSensor == nullptr || !HoldsAllInputs(adapter)) {
            continue;
        }
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            Halyx::IInterfaceChannel* channel = mChannels[adapter.mFirstChannel + j];
            if (channel != nullptr && channel->GetSensor() == nullptr) {
                return channel;
            }
        }
    }
    return nullptr;
}

// A probe type set on an input blocks removal just as a sensor does. A null or unknown adapter has
// no inputs to check and gives true.
bool ModulonDigitalInterface::CanRemoveAdapter(const Halyx::ISensor* sensor) const
{
    for (Halyx::IInterfaceChannel* input : GetAdapterChannels(sensor)) {
        if (input != nullptr && (input->GetSensor() != nullptr || input->GetProbeType() != 0)) {
            return false;
        }
    }
    return true;
}

void ModulonDigitalInterface::DetachSensorFromInputs(Halyx::ISensor* sensor)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (sensor == nullptr || root == nullptr) {
        return;
    }
    bool held = false;
    for (const Adapter& adapter : mAdapters) {
        for (int j = 0; j < adapter.mInputs.size() && adapter.mFirstChannel + j < mChannels.size(); ++j) {
            Halyx::IInterfaceChannel* channel = mChannels[adapter.mFirstChannel + j];
            if (channel != nullptr && channel->GetSensor() == sensor) {
                root->SetChannelSensor(channel, nullptr, 0);
                held = true;
            }
        }
    }
    // Measurements go once, after the sensor has left every input here, and not at all if it was
    // on none.
    if (held) {
        root->RemoveSensorMeasurements(sensor, false);
    }
}

void ModulonDigitalInterface::RemoveAdapterSensors(Halyx::ISensor* adapterSensor)
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    for (Halyx::IInterfaceChannel* input : GetAdapterChannels(adapterSensor)) {
        // The input is asked for its sensor at each step, so one that an earlier removal has
        // already emptied is passed over.
        if (halyx != nullptr && input != nullptr && input->GetSensor() != nullptr) {
            halyx->RemoveSensor(input->GetSensor(), false, false);
        }
    }
}

int32_t ModulonDigitalInterface::CountAttachedAdapters() const
{
    int32_t count = 0;
    for (const Adapter& adapter : mAdapters) {
        count += adapter.mSensor != nullptr ? 1 : 0;
    }
    return count;
}

Halyx::IInterfaceChannel* ModulonDigitalInterface::GetAdapterChannel(const Halyx::ISensor* adapterSensor,
                                                                     int32_t localIndex) const
{
    const QVector<Halyx::IInterfaceChannel*> inputs = GetAdapterChannels(adapterSensor);
    return localIndex >= 0 && localIndex < inputs.size() ? inputs[localIndex] : nullptr;
}

// For a non-null adapter, records that have lost their adapter are looked at too, as their inputs
// can still hold a sensor or probe type.
bool ModulonDigitalInterface::HasOtherAdapterInUse(const Halyx::ISensor* adapterSensor) const
{
    for (const Adapter& adapter : mAdapters) {
        if (adapter.mSensor == adapterSensor || !HoldsAllInputs(adapter)) {
            continue;
        }
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            Halyx::IInterfaceChannel* input = mChannels[adapter.mFirstChannel + j];
            if (input != nullptr && (input->GetSensor() != nullptr || input->GetProbeType() != 0)) {
                return true;
            }
        }
    }
    return false;
}

void ModulonDigitalInterface::UpdateAdapterLabels()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    if (root == nullptr || strings == nullptr) {
        return;
    }
    const QString pattern = strings->GetInterfaceString(QStringLiteral("DAPortJoin"));
    const QString portPattern = root->GetPortNamePattern();
    for (const Adapter& adapter : mAdapters) {
        if (!HoldsAllInputs(adapter)) {
            break;
        }
        const QString base = adapter.mSensor != nullptr ? adapter.mSensor->GetChannelLabel() : QString();
        const int32_t id = IdOf(adapter.mSensor);
        for (int j = 0; j < adapter.mInputs.size(); ++j) {
            Halyx::IInterfaceChannel* channel = mChannels[adapter.mFirstChannel + j];
            // Replacing works in place, so each input starts from a fresh copy of the pattern. A
            // pattern of "%1.%2" with the label "A" would give "A.1" for the first input, as
            // numbering starts at 1.
            const QString name = QString(pattern)
                                     .replace(QLatin1String("%1"), base)
                                     .replace(QLatin1String("%2"), QString::number(j + 1));
            QString full =
                ComposeChannelLabel(strings->GetSensorName(channel->GetProbeType()), name, false, false);
            // The third input of a photogate adapter keeps its plain label. A port pattern without
            // %1 is not applied, because it would replace the label with the bare pattern.
            if ((id == kGatesAdapter || id == kFastGatesAdapter) && j != 2 &&
                portPattern.contains(QLatin1String("%1"))) {
                full = QString(portPattern).replace(QLatin1String("%1"), full);
            }
            root->SetChannelNames(channel, name, full);
        }
    }
}

// Writes value on success alone, so a default the caller has put there survives a failed read.
bool ModulonDigitalInterface::ReadFactorySpacing(Halyx::ISensor* adapterSensor, double& value)
{
    const Adapter* adapter = RecordOf(adapterSensor);
    const int32_t id = IdOf(adapterSensor);
    KorvoInterface* host = HostOf(adapterSensor);
    if (adapter == nullptr || host == nullptr || (id != kGatesAdapter && id != kFastGatesAdapter)) {
        return false;
    }
    QVector<double> values;
    double spacing = 0.0;
    const bool read = host->ReadFactoryCalibration(adapter->mHostChannel, 1, values);
    if (read && id == kGatesAdapter && !values.isEmpty()) {
        spacing = values.first();
    } else if (read && id == kFastGatesAdapter && values.size() >= 2) {
        // This adapter supplies two values and their mean is used: 0.0148 and 0.0152 give 0.0150.
        spacing = (values[0] + values[1]) / 2.0;
    } else {
        qDebug() << "Failed to read factory calibration data from the Beamlet";
        return false;
    }
    // The limits themselves are refused, and the negated form turns away NaN as well.
    if (!(spacing > 0.013 && spacing < 0.017)) {
        qDebug() << "Invalid factory calibration value from the Beamlet";
        return false;
    }
    value = spacing;
    return true;
}

void ModulonDigitalInterface::ApplyFactorySpacing()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (root == nullptr) {
        return;
    }
    for (const Adapter& adapter : QVector<Adapter>(mAdapters)) {
        const int32_t id = IdOf(adapter.mSensor);
        if ((id != kGatesAdapter && id != kFastGatesAdapter) || HostOf(adapter.mSensor) == nullptr ||
            adapter.mFirstChannel < 0 || adapter.mFirstChannel >= mChannels.size()) {
            continue;
        }
        // The spacing goes to the sensor on the adapter's first input; with that input empty there
        // is nothing to set.
        Halyx::ISensor* gate = mChannels[adapter.mFirstChannel]->GetSensor();
        if (gate == nullptr) {
            continue;
        }
        // Stands whenever the read below fails, so the gate gets a spacing either way.
        double spacing = 0.015;
        ReadFactorySpacing(adapter.mSensor, spacing);
        root->SetPhotogateSpacing(gate, spacing);
    }
}

// Gives the sensor on the first input of an 1129 adapter if it is one of the echo-timing or rotary
// ids, the same ids for which ConfigureAdapter picks a special parameter.
Halyx::ISensor* ModulonDigitalInterface::FindPeriodPartner(const Halyx::ISensor* adapterSensor) const
{
    if (IdOf(adapterSensor) != kEchoAdapter) {
        return nullptr;
    }
    Halyx::IInterfaceChannel* first = GetAdapterChannel(adapterSensor, 0);
    Halyx::ISensor* partner = first != nullptr ? first->GetSensor() : nullptr;
    const int32_t id = IdOf(partner);
    return IsEchoTimingSensor(id) || IsRotarySensor(id) ? partner : nullptr;
}

// ---- Frames ----

bool ModulonDigitalInterface::DecodeAdapterData(Halyx::ISensor* adapterSensor, const uint8_t* bytes,
                                                int32_t count, bool singleRead)
{
    Adapter* adapter = adapterSensor != nullptr ? RecordOf(adapterSensor) : nullptr;
    // This check lets the decoders index mChannels by first channel plus input without testing the
    // range again.
    if (adapter == nullptr || !HoldsAllInputs(*adapter) || bytes == nullptr || count < 0) {
        return false;
    }
    switch (adapterSensor->GetSensorID()) {
    case kGatesAdapter:
        Decode266(*adapter, bytes, count);
        break;
    case kFastGatesAdapter:
        Decode2055(*adapter, bytes, count);
        break;
    case kTimerAdapter:
    case kEchoAdapter:
        DecodeTimer(*adapter, bytes, count, singleRead);
        break;
    default:
        break;
    }
    // True means the adapter was known and its data was passed on; data too short for a frame
    // still gives true.
    return true;
}

void ModulonDigitalInterface::Decode266(Adapter& adapter, const uint8_t* bytes, int32_t count)
{
    // The frame size follows the counting inputs; a frame too short for its records reads nothing.
    const int32_t counting = int32_t(std::count_if(adapter.mInputs.cbegin(), adapter.mInputs.cend(),
                                                   [](const InputState& input) { return input.mCounting; }));
    if (adapter.mInputs.size() != 4 || adapter.mFrameSize < 1 + counting + 3 * adapter.mEventRecordCount ||
        count < adapter.mFrameSize) {
        return;
    }
    if (adapter.mLastState < 0) {
        adapter.mLastState = bytes[0] & 0x0F;
    }
    // Goes frame by frame; bytes left over that do not fill a frame are ignored.
    for (const uint8_t* frame = bytes; count >= adapter.mFrameSize;
         frame += adapter.mFrameSize, count -= adapter.mFrameSize) {
        const uint8_t* at = frame + 1;
        for (int k = 0; k < 4; ++k) {
            if (adapter.mInputs[k].mCounting) {
                // Count bytes are present for counting inputs alone, in input order. If mCounting
                // no longer matched what the adapter was told, all the records after them would be
                // read from the wrong place.
                AddCount(adapter, k, *at++, false);
            }
        }
        for (int r = 0; r < adapter.mEventRecordCount; ++r, at += 3) {
            const uint8_t flags = at[0];
            const uint16_t time = Word(at + 1);
            if (flags & 0x20) {
                qDebug() << "Beamlet hardware overflow error";
                StopSampling();
                Raise(&Halyx::IHalyx::HardwareError, Halyx::ErrorEventArgs(3, 0, true));
            }
            if (flags & 0x10) {
                // The word counts steps of 65536 microseconds and replaces the base: 3 gives
                // 0.196608 s. It applies to the events that follow, in later frames as well, so
                // records have to be handled in order.
                adapter.mTimeBase = time * 0.065536;
            } else if (flags & 0x02) {
                // Bits 2 and 3 hold the input and bit 0 the kind: flags of 0x0B mean input 2, kind
                // 1. A time word of 5000 adds 0.005 s to the base.
                const int32_t input = (flags >> 2) & 3;
                // A counting input reports through its count byte, so its edges are not sent as
                // events too.
                if (!adapter.mInputs[input].mCounting) {
                    SendEvent(adapter, input, time / 1000000.0 + adapter.mTimeBase, 0,
                              (flags & 0x01) ? 1 : 2);
                }
            }
        }
    }
}

void ModulonDigitalInterface::Decode2055(Adapter& adapter, const uint8_t* bytes, int32_t count)
{
    if (count < 3) {
        return;
    }
    if (adapter.mLastState < 0) {
        adapter.mLastState = bytes[0] & 0x0F;
    }
    for (int32_t r = 0; r < count / 3; ++r) {
        const uint8_t flags = bytes[3 * r];
        const uint16_t ticks = Word(bytes + 3 * r + 1);
        if (flags & 0x10) {
            // Adds one full run of the 16-bit tick counter, 65536 ticks of 3 microseconds. Unlike
            // in Decode266 the base builds up, so skipping a record would shift all later times.
            adapter.mTimeBase += 0.196608;
        }
        // Leaves the bits that differ from the previous record: from 0001 to 0011 gives 0010, so
        // input 1 alone has changed.
        const int32_t changed = (flags & 0x0F) ^ (adapter.mLastState & 0x0F);
        adapter.mLastState = flags & 0x0F;
        const double time = ticks * 0.000003 + adapter.mTimeBase;
        for (int k = 0; k < adapter.mInputs.size() && k < 4; ++k) {
            if (!((changed >> k) & 1)) {
                continue;
            }
            const bool set = (flags >> k) & 1;
            if (!adapter.mInputs[k].mCounting) {
                SendEvent(adapter, k, time, 0, set ? 1 : 2);
            } else if (set) {
                // Counts an input's change to set but not its change back, so each pulse adds one.
                adapter.mInputs[k].mCountSum += 1;
            }
        }
        for (int k = 0; k < adapter.mInputs.size(); ++k) {
            if (adapter.mInputs[k].mCounting &&
                mChannels[adapter.mFirstChannel + k]->GetSensor() != nullptr &&
                time - adapter.mLastCountTime >= 1.0) {
                // Moves on by exactly one second rather than to the current time, which keeps the
                // samples on a steady grid: after one sent at 1.2 s, the next is due at 2.0 s, not
                // 2.2 s.
                adapter.mLastCountTime += 1.0;
                SendCount(adapter, k, false);
            }
        }
    }
}

void ModulonDigitalInterface::DecodeTimer(Adapter& adapter, const uint8_t* bytes, int32_t count,
                                          bool singleRead)
{
    if (count < 7 || adapter.mInputs.size() < 2) {
        return;
    }
    if (adapter.mLastState < 0) {
        adapter.mLastState = bytes[4] & 3;
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* first = mChannels[adapter.mFirstChannel]->GetSensor();
    for (int32_t f = 0; f < count / 7; ++f) {
        const uint8_t* frame = bytes + 7 * f;
        // These sensors get the four time bytes of each frame as their sample, and no edges or
        // counts are taken from it.
        if (first != nullptr && ReadsWholeFrames(first->GetSensorID())) {
            if (root != nullptr) {
                root->FeedSensorSamples(first, frame, 4, singleRead);
            }
            continue;
        }
        // Assembled low byte first in unsigned arithmetic, because shifting the top byte into the
        // sign bit of a plain int could overflow.
        const int32_t ticks = int32_t(uint32_t(frame[0]) | (uint32_t(frame[1]) << 8) |
                                      (uint32_t(frame[2]) << 16) | (uint32_t(frame[3]) << 24));
        // A tick is 2 microseconds, so 250000 ticks are 0.5 s.
        const double time = ticks / 500000.0;
        const int32_t state = frame[4];
        // The counts lie in reverse order: byte 6 belongs to input 0 and byte 5 to input 1.
        const uint8_t countBytes[2] = {frame[6], frame[5]};
        for (int k = 0; k < 2; ++k) {
            const bool was = (adapter.mLastState >> k) & 1;
            const bool now = (state >> k) & 1;
            // Here a bit that becomes set gives kind 2 and one that clears gives 1, the opposite
            // of the two photogate decoders.
            const uint8_t change = was == now ? 0 : (now ? 2 : 1);
            if (!adapter.mInputs[k].mCounting) {
                if (change != 0) {
                    SendEvent(adapter, k, time, countBytes[k], change);
                }
            } else {
                AddCount(adapter, k, countBytes[k], singleRead);
            }
        }
        adapter.mLastState = state;
    }
}

void ModulonDigitalInterface::AddCount(Adapter& adapter, int32_t input, int32_t count, bool singleRead)
{
    InputState& state = adapter.mInputs[input];
    // Counts for an empty input are dropped, so nothing is left over for a sensor put there later.
    if (mChannels[adapter.mFirstChannel + input]->GetSensor() == nullptr) {
        return;
    }
    state.mCountSum += count;
    state.mFrameCount += 1;
    // With 4 frames per sample the fourth frame sends the sum; with 0 each frame sends its own.
    if (state.mFrameCount >= state.mFramesPerSample) {
        SendCount(adapter, input, singleRead);
    }
}

void ModulonDigitalInterface::SendCount(Adapter& adapter, int32_t input, bool singleRead)
{
    InputState& state = adapter.mInputs[input];
    // The sample is the low 16 bits, low byte first: a sum of 300 becomes 0x2C, 0x01.
    const uint8_t sample[2] = {uint8_t(state.mCountSum & 0xFF), uint8_t((state.mCountSum >> 8) & 0xFF)};
    // Cleared before the sample is handed over, and even when there is no root or sensor to take
    // it, so the next sample starts from zero.
    state.mCountSum = 0;
    state.mFrameCount = 0;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* sensor = mChannels[adapter.mFirstChannel + input]->GetSensor();
    if (root != nullptr && sensor != nullptr) {
        root->FeedSensorSamples(sensor, sample, 2, singleRead);
    }
}

// Events are dropped when there is no digital interface to take them. The extra value is the
// frame's count byte from the timer decoder and 0 from the photogate ones.
void ModulonDigitalInterface::SendEvent(const Adapter& adapter, int32_t input, double time, int32_t extra,
                                        uint8_t state)
{
    KorvoDigitalInterface* events = DigitalEvents();
    if (events == nullptr) {
        return;
    }
    KorvoDigitalEvent event;
    event.mTime = time;
    event.mCount = extra;
    event.mChannel = mChannels[adapter.mFirstChannel + input];
    event.mKind = state;
    events->ProcessDigitalEvent(event);
}

// ---- Records and channels ----

int32_t ModulonDigitalInterface::IndexOfRecordAt(int32_t channelIndex) const
{
    if (channelIndex < 0 || channelIndex >= mChannels.size()) {
        return -1;
    }
    // Searches from the back for the last record that starts at or before the channel, which needs
    // records in rising order. With records starting at 0 and 4, channel 5 finds the second and
    // channel 3 the first.
    for (int i = int(mAdapters.size()) - 1; i >= 0; --i) {
        if (mAdapters[i].mFirstChannel <= channelIndex) {
            return i;
        }
    }
    return -1;
}

// A record starting at 4 with 2 inputs needs at least 6 channels. It can fall short when
// AppendChannels had no root to make them with.
bool ModulonDigitalInterface::HoldsAllInputs(const Adapter& adapter) const
{
    return adapter.mFirstChannel >= 0 && adapter.mFirstChannel + adapter.mInputs.size() <= mChannels.size();
}

// The pointer goes into mAdapters, so it must not be kept across a change to the list. A null
// sensor does not match an empty record.
ModulonDigitalInterface::Adapter* ModulonDigitalInterface::RecordOf(const Halyx::ISensor* sensor)
{
    for (Adapter& adapter : mAdapters) {
        if (sensor != nullptr && adapter.mSensor == sensor) {
            return &adapter;
        }
    }
    return nullptr;
}

void ModulonDigitalInterface::AppendChannels(int32_t count)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (int32_t i = 0; root != nullptr && i < count; ++i) {
        InterfaceChannelDefinition definition;
        // The id is the channel's position in mChannels, taken before the channel is appended.
        definition.mChannelID = int32_t(mChannels.size());
        definition.mPlugDetect = true;
        definition.mChannelType = 1;
        AppendChannel(root->NewChannel(this, definition));
    }
}

void ModulonDigitalInterface::RemoveAllAdapters()
{
    // Records go first, so a handler called during the removals below finds no adapter for these
    // channels.
    mAdapters.clear();
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        // A sensor on several inputs leaves all of them before it is deleted once.
        for (Halyx::IInterfaceChannel* own : mChannels) {
            if (own != nullptr && own->GetSensor() == sensor) {
                if (root != nullptr) {
                    root->SetChannelSensor(own, nullptr, 0);
                } else {
                    // Without a root the channel is cleared directly, so it does not keep a
                    // pointer to a sensor about to be deleted.
                    own->ClearSensor();
                }
            }
        }
        if (root != nullptr) {
            if (sensor->GetInputCount() > 1) {
                // A sensor with several inputs may also sit on channels outside this interface,
                // and those have to let go of it before it is deleted.
                for (Halyx::IInterfaceChannel* other : root->GetChannelsHolding(sensor)) {
                    root->SetChannelSensor(other, nullptr, 0);
                }
            }
        }
        // Raised while the sensor still exists, since the event carries its pointer.
        Raise(&Halyx::IHalyx::SensorRemoved, Halyx::SensorEventArgs(sensor));
        DeleteSensor(sensor);
    }
    // Comes last, because the loops above still go through the channels to find and detach their
    // sensors.
    ReleaseChannels();
}
