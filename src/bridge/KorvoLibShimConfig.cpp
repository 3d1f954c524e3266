// The bridge's configuration operations: adapters and free KX700 channels made into sensors, the free
// channels listed for the page, and the settings of a sensor (gain, constants, timer variables, timing).
#include "bridge/KorvoLibShim.h"

#include "core/requests/RequestParams.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDomElement>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr int32_t kKX700Type = 22;
// The page names the analog channels by 98 and 99. AppendFreeKX700Channels hands these numbers out
// and ConfigureChannelAsSensor turns them back into list positions 2 and 3, so both methods must
// change together.
constexpr int32_t kFirstAnalogChannelIndex = 98;
constexpr int32_t kSecondAnalogChannelIndex = 99;
constexpr int32_t kDigitalChannelIndex = 198;
// An adapter with id 1129 gets its sensor on the digital interface; one with id 221 has its own
// first channel given the new sensor id instead. ConfigureAdapterAsSensor chooses between the two.
constexpr int32_t kDigitalAdapterId = 1129;
constexpr int32_t kChannelAdapterId = 221;
constexpr int32_t kSpeedOfSoundConstant = 1;
constexpr int32_t kFirstTimerVariableId = 100;
// Counts every data set of a measurement, the automatic one included.
constexpr int32_t kAllDataSets = 13;

// Adapters with these ids can share one sensor: one carries it and a second one can lend it a
// channel. The channel choice, the adapter states and the later joining all depend on this test.
bool IsPairableAdapterId(int32_t sensorId)
{
    return sensorId == 266 || sensorId == 2055;
}

// The datasheet's input count of a sensor model; 1 when the datasheet says nothing.
int32_t InputCountOf(int32_t sensorId)
{
    QDomElement element;
    if (!ZDatasheetDatabase::GetInstance()->GetSensorElement(sensorId, element)) {
        return 1;
    }
    // A missing attribute reads as 1, but a text that is no number becomes 0 through toInt(), and
    // TakeFreeChannels then takes no channel.
    return element.attribute(QStringLiteral("NumInputs"), QStringLiteral("1")).toInt();
}

// A null channel counts as not free, so list entries can be passed in unchecked.
bool IsFree(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr && channel->GetSensor() == nullptr;
}

// Unlike the member of the same name, this accepts null and answers false, which lets std::find_if
// run it over a list that may hold null entries.
bool LacksPlugDetect(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr && channel->LacksPlugDetect();
}

// The channels a sensor of that many inputs takes: three without plug detection from position start on
// for a three-input sensor when there are three, else free ones numbered start or above.
QVector<Halyx::IInterfaceChannel*> TakeFreeChannels(const QVector<Halyx::IInterfaceChannel*>& channels,
                                                    int32_t inputs, int32_t start)
{
    QVector<Halyx::IInterfaceChannel*> taken;
    // Here start is a position in the list, while the fallback below compares it with the
    // channel's own number. The two agree only where a channel's number equals its position.
    if (inputs == 3) {
        for (int i = std::max(start, 0); i < channels.size() && taken.size() < 3; ++i) {
            // IsFree must come first, as it also rules out the null entry that the second test
            // would dereference.
            if (IsFree(channels[i]) && channels[i]->LacksPlugDetect()) {
                taken.append(channels[i]);
            }
        }
        if (taken.size() == 3) {
            return taken;
        }
        // One or two matches are dropped before the fallback, which would otherwise add to them
        // and could take the same channel twice.
        taken.clear();
    }
    for (Halyx::IInterfaceChannel* channel : channels) {
        if (taken.size() >= inputs) {
            break;
        }
        if (IsFree(channel) && channel->GetChannelID() >= start) {
            taken.append(channel);
        }
    }
    // The list may hold fewer channels than inputs, or none at all; nothing here reports that, and
    // the caller passes the list on as it is.
    return taken;
}

// Two decimal digits at the position; 0 when either is not a digit.
int32_t TwoDigitsAt(const QString& text, int at)
{
    // Both at and at + 1 must lie inside the text, as QString::at() does not allow for a position
    // past the end. GetCapCoefficientGroup checks the length first.
    const QChar high = text.at(at);
    const QChar low = text.at(at + 1);
    // Only the ASCII digits count. QChar::isDigit() would also accept digits of other scripts, for
    // which subtracting '0' gives no value from 0 to 9.
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    if (!digit(high) || !digit(low)) {
        return 0;
    }
    return (high.unicode() - '0') * 10 + (low.unicode() - '0');
}

// One editable constant for the settings dialog, with its choices when it has any.
JsonValue DescribeProperty(const Halyx::IMeasurement& constant, int32_t sensorId)
{
    // The speed of sound is sent as a bare marker without id or value; SetSpeedOfSound finds the
    // constant again by its type.
    if (constant.GetConstantType() == kSpeedOfSoundConstant) {
        return JsonValue{{"isSpeedOfSound", true}};
    }
    const double value = constant.GetConstantValue();
    const QString name = constant.GetName();
    JsonValue property = JsonValue::object();
    property["measID"] = constant.GetID();
    property["propertyValue"] = value;
    property["propertyName"] = name.toStdString();
    property["propertyUnit"] =
        ZHWResourceInfo::GetInstance()->GetUnitName(constant.GetDefaultUnit()).toStdString();
    if (KorvoLibShim::HasSingleConstant(sensorId)) {
        property["restoreConstantValue"] = constant.GetDatasheetConstantValue();
    }
    const QString description = constant.GetDescription();
    if (!description.isEmpty()) {
        property["propertyDescription"] = description.toStdString();
    }
    QStringList names;
    std::vector<double> values;
    bool custom = false;
    // Names and values are read with one shared index below, so lists of different lengths are
    // treated as no choices. The test for an empty list also makes sure that a last value exists
    // for the custom case.
    const bool hasChoices = constant.GetValueLabels(names, values, custom) && !names.isEmpty() &&
                            static_cast<size_t>(names.size()) == values.size();
    if (hasChoices) {
        if (custom) {
            const QString customName = constant.GetDisplayName();
            if (!customName.isEmpty() && customName != name) {
                property["customName"] = customName.toStdString();
            }
            property["hasCustomValue"] = true;
            // The last choice stands for the custom value unless the value is one of the others.
            const auto others = values.end() - 1;
            // With the values 1, 2 and 0 and a current value of 5, neither 1 nor 2 matches, so the
            // last choice becomes 5. With a current value of 2 the list stays as it was. The
            // comparison is exact, so a value that differs by a rounding error counts as custom.
            if (std::find(values.begin(), others, value) == others) {
                values.back() = value;
            }
        }
        JsonValue options = JsonValue::array();
        for (size_t i = 0; i < values.size(); ++i) {
            options.push_back({{"name", names.at(static_cast<int>(i)).toStdString()}, {"value", values[i]}});
        }
        property["options"] = std::move(options);
        // A range is reported only together with choices, and sensor 2059 is left out even when
        // its constant says it is one.
        if (constant.IsRange() && sensorId != 2059) {
            property["isRange"] = true;
        }
    }
    property["useTextEdit"] = !hasChoices;
    return property;
}
} // namespace

// Puts a new sensor on the interface. The channels come from SelectBeamletChannels when a pairable
// adapter is being configured, otherwise from TakeFreeChannels beginning at startNumber. The
// adapter may be null, as it is for built-in channels, and then no adapter states change.
// sensorEuid is written only on success.
bool KorvoLibShim::AddSensorOnChannels(Halyx::IInterface* interface, KLSSensorEntry* adapter,
                                       int32_t sensorId, const QVector<Halyx::IInterfaceChannel*>& channels,
                                       int32_t startNumber, bool laserSwitch, QUuid& sensorEuid)
{
    if (interface == nullptr) {
        return false;
    }
    const int32_t inputs = InputCountOf(sensorId);
    QVector<Halyx::IInterfaceChannel*> taken;
    Halyx::ISensor* partner = nullptr;
    Halyx::ISensor* adapterSensor = adapter != nullptr ? adapter->sensor : nullptr;
    bool chosen = false;
    // With the laser switch the pair selection is skipped, so that the start number worked out by
    // ConfigureAdapterAsSensor decides which channel is taken.
    if (adapterSensor != nullptr && IsPairableAdapterId(adapterSensor->GetSensorID()) && !laserSwitch) {
        QDomElement element;
        ZDatasheetDatabase::GetInstance()->GetSensorElement(sensorId, element);
        chosen = SelectBeamletChannels(adapterSensor, element, channels, inputs, taken, &partner);
    }
    if (!chosen) {
        // Whatever the failed selection left in partner is dropped; otherwise SettleAdapters would
        // mark an adapter as taking part in a sensor that uses none of its chosen channels.
        partner = nullptr;
        taken = TakeFreeChannels(channels, inputs, startNumber);
    }
    // The interface decides whether fewer channels than inputs will do.
    Halyx::ISensor* sensor = interface->AddSensor(taken, sensorId, 0, 0);
    if (sensor == nullptr) {
        return false;
    }
    // This has to follow AddSensor, because SettleAdapters looks up the list entry of the sensor
    // just made.
    if (adapter != nullptr) {
        SettleAdapters(adapter, partner, *sensor);
    }
    sensorEuid = sensor->GetEUID();
    return true;
}

// Brings the adapter entries in line with a sensor just made. State 1 marks the adapter that
// carries the sensor, state 2 the partner lending it a channel, and state 3 the remaining pairable
// adapters. The first two also point to the new sensor's entry through adapterConfiguration.
void KorvoLibShim::SettleAdapters(KLSSensorEntry* adapter, Halyx::ISensor* partner,
                                  const Halyx::ISensor& configured)
{
    // The lookups run before the lock: they read the list on this worker only.
    if (!mSensors.contains(adapter)) {
        return;
    }
    // An adapter that already has a configuration keeps it: made stays null and neither its state
    // nor its partner's is touched. The same happens when the new sensor has no entry in the list.
    KLSSensorEntry* made = adapter->adapterConfiguration == nullptr ? FindEntryOf(&configured) : nullptr;
    KLSSensorEntry* partnerEntry = partner != nullptr ? FindSensorByEuid(partner->GetEUID()) : nullptr;
    // The entries are gathered first and deleted after the loop and outside the lock, since
    // deleting one changes the list that the loop walks.
    QList<KLSSensorEntry*> unconfigured;
    {
        QMutexLocker lists(&mListsMutex);
        if (made != nullptr) {
            adapter->adapterState = 1;
            adapter->adapterConfiguration = made;
            if (partnerEntry != nullptr) {
                partnerEntry->adapterState = 2;
                partnerEntry->adapterConfiguration = made;
            }
        }
        for (KLSSensorEntry* entry : mSensors) {
            const Halyx::ISensor* sensor = entry->sensor;
            if (sensor == nullptr || entry == adapter) {
                continue;
            }
            const int32_t id = sensor->GetSensorID();
            if (IsPairableAdapterId(id)) {
                // The partner is spared even when made is null, so it then keeps the state it had.
                if (entry != partnerEntry) {
                    entry->adapterState = 3;
                }
            } else if (sensor->IsDigitalTimingSensor() && entry->adapterConfiguration == nullptr) {
                unconfigured.append(entry);
            }
        }
    }
    // The adapters nobody configured leave the list; the one just configured stays even when the new
    // sensor was not announced, as the page still holds it.
    for (KLSSensorEntry* entry : unconfigured) {
        DeleteSensorEntry(entry);
    }
}

// Turns a built-in KX700 channel into a sensor. An analog channel is given the sensor id in place,
// as passed, along with the gain. For the digital channels the id first goes through
// BuiltInKindToSensorId, a sensor is added on free channels, and gainValue is not used.
bool KorvoLibShim::ConfigureChannelAsSensor(int32_t channelIndex, int32_t sensorId, int32_t gainValue,
                                            QUuid& sensorEuid)
{
    Halyx::IInterface* interface = FindKX700Interface(false);
    if (interface == nullptr || interface->GetType() != kKX700Type) {
        return false;
    }
    const QVector<Halyx::IInterfaceChannel*> channels = interface->GetChannels();
    if (channelIndex == kFirstAnalogChannelIndex || channelIndex == kSecondAnalogChannelIndex) {
        // The analog channels sit at positions 2 and 3; a list without them is refused.
        Halyx::IInterfaceChannel* channel = channels.value(channelIndex == kFirstAnalogChannelIndex ? 2 : 3);
        Halyx::ISensor* sensor = channel != nullptr ? channel->SetSensorID(sensorId) : nullptr;
        if (sensor == nullptr) {
            return false;
        }
        sensorEuid = sensor->GetEUID();
        // The outcome is ignored on purpose of the return value: a sensor without gain settings
        // still counts as configured.
        SetSensorGain(sensor, gainValue);
        return true;
    }
    // The digital channels sit at positions 6 and 7; a list without them is refused.
    if (channelIndex != kDigitalChannelIndex || channels.value(6) == nullptr ||
        channels.value(7) == nullptr) {
        return false;
    }
    const int32_t id = BuiltInKindToSensorId(sensorId);
    int32_t start = 6;
    // A one-input sensor prefers a channel without plug detection. If 6 and 7 both lack it, start
    // is 6; if only 7 lacks it, start is 7; if 7 has it, start stays 6. A sensor with more inputs
    // begins at 6. TakeFreeChannels still skips an occupied channel, so a start of 6 can end on 7.
    if (InputCountOf(id) == 1 && channels[7]->LacksPlugDetect()) {
        start = channels[6]->LacksPlugDetect() ? 6 : 7;
    }
    return AddSensorOnChannels(interface, nullptr, id, channels, start, false, sensorEuid);
}

// Turns an adapter into the sensor chosen for it. Adapter 221 has its first channel given the id
// directly, with the gain. The digital adapters go through the digital interface: their channels
// are fetched, a start number is worked out and AddSensorOnChannels does the rest; the gain plays
// no part there.
bool KorvoLibShim::ConfigureAdapterAsSensor(KLSSensorEntry* adapter, int32_t sensorId, int32_t gainValue,
                                            bool laserSwitch, QUuid& sensorEuid)
{
    Halyx::ISensor* adapterSensor = adapter != nullptr ? adapter->sensor : nullptr;
    if (adapterSensor == nullptr) {
        return false;
    }
    const int32_t adapterId = adapterSensor->GetSensorID();
    if (adapterId == kChannelAdapterId) {
        // Without a channel, or when the channel refuses the id, nothing is made and nothing is set.
        Halyx::IInterfaceChannel* first = adapterSensor->GetChannels().value(0);
        Halyx::ISensor* sensor = first != nullptr ? first->SetSensorID(sensorId) : nullptr;
        if (sensor == nullptr) {
            return false;
        }
        sensorEuid = sensor->GetEUID();
        SetSensorGain(sensor, gainValue);
        return true;
    }
    if (adapterId != kDigitalAdapterId && !IsPairableAdapterId(adapterId)) {
        return false;
    }
    const int32_t id = BuiltInKindToSensorId(sensorId);
    Halyx::IInterface* digital = FindModulonDigitalInterface();
    if (digital == nullptr) {
        return false;
    }
    const int32_t inputs = InputCountOf(id);
    // positions runs parallel to channels: the entry at index i is the number of the channel at
    // index i, and it becomes the start number below.
    QVector<int32_t> positions;
    const QVector<Halyx::IInterfaceChannel*> channels =
        GetAdapterChannels(digital, adapterSensor, positions, inputs > 2);
    if (channels.isEmpty()) {
        return false;
    }
    int32_t start = 0;
    bool awaitsChannel = false;
    const auto unplugged = std::find_if(channels.cbegin(), channels.cend(), LacksPlugDetect);
    // With the laser switch, a one-input sensor goes to the fourth channel even if an earlier one
    // also lacks plug detection. If the channels at index 1 and 3 lack it, the start is
    // positions[3] with the switch and positions[1] without it.
    if (IsPairableAdapterId(adapterId) && laserSwitch && channels.size() == 4 &&
        LacksPlugDetect(channels[3]) && inputs == 1) {
        start = positions.value(3);
    } else if (unplugged != channels.cend()) {
        // Sensors with several inputs start at 0, so that none of the adapter's channels is ruled
        // out by its number.
        start = inputs == 1 ? positions.value(static_cast<int>(unplugged - channels.cbegin())) : 0;
    } else {
        // A one-input sensor waits for a digital channel to be plugged.
        awaitsChannel = inputs == 1;
    }
    const bool made = AddSensorOnChannels(digital, adapter, id, channels, start, laserSwitch, sensorEuid);
    // Only an adapter that carries the new sensor and is still listed waits for a channel.
    if (made && awaitsChannel && mSensors.contains(adapter)) {
        QMutexLocker lists(&mListsMutex);
        mSensorsAwaitingChannel.append(adapter);
    }
    return made;
}

// Moves the last input of a configured sensor to the second adapter: a sensor on channels A and B,
// joined by an adapter whose first channel is C, ends up on A and C. Returns false, with the
// channels unchanged, when an entry, sensor, interface or channel needed for this is absent.
bool KorvoLibShim::JoinAdapterPair(KLSSensorEntry* second, Halyx::ISensor* configured)
{
    if (second == nullptr || second->sensor == nullptr || configured == nullptr) {
        return false;
    }
    const QVector<Halyx::IInterfaceChannel*> current = configured->GetChannels();
    // Only a last channel with plug detection is given up; a sensor whose last channel lacks it
    // keeps its channels.
    if (current.isEmpty() || current.last() == nullptr || current.last()->LacksPlugDetect()) {
        return false;
    }
    Halyx::IInterface* digital = FindModulonDigitalInterface();
    if (digital == nullptr) {
        return false;
    }
    QVector<int32_t> positions;
    const QVector<Halyx::IInterfaceChannel*> adapterChannels =
        GetAdapterChannels(digital, second->sensor, positions, false);
    if (adapterChannels.isEmpty()) {
        return false;
    }
    // A copy is changed, because ReplaceChannels needs both the old list and the new one.
    QVector<Halyx::IInterfaceChannel*> joined = current;
    joined.last() = adapterChannels.first();
    return configured->ReplaceChannels(current, joined);
}

// Tries to join an adapter to a sensor that another pairable adapter already carries. True means
// that such an adapter was found and the case is dealt with, not that the join worked: a failed
// join also returns true and leaves the adapter in state 3. The first match in the list decides.
bool KorvoLibShim::JoinConfiguredAdapterPair(const Halyx::ISensor& adapter)
{
    if (!IsPairableAdapterId(adapter.GetSensorID())) {
        return false;
    }
    const QList<KLSSensorEntry*> sensors = mSensors;
    for (KLSSensorEntry* other : sensors) {
        if (other->sensor == &adapter || other->sensor == nullptr || other->adapterConfiguration == nullptr ||
            !IsPairableAdapterId(other->sensor->GetSensorID())) {
            continue;
        }
        KLSSensorEntry* entry = FindSensorByEuid(adapter.GetEUID());
        if (entry == nullptr) {
            return true;
        }
        // Read before the join, since the events it raises may take the other adapter's entry out
        // of the list.
        KLSSensorEntry* configuration = other->adapterConfiguration;
        const bool joined = JoinAdapterPair(entry, configuration->sensor);
        // Moving channels raises the root's events: both entries must still be listed.
        if (!mSensors.contains(entry)) {
            return true;
        }
        const bool configurationListed = mSensors.contains(configuration);
        QMutexLocker lists(&mListsMutex);
        if (joined && configurationListed) {
            entry->adapterState = 2;
            entry->adapterConfiguration = configuration;
        } else {
            entry->adapterState = 3;
        }
        return true;
    }
    return false;
}

void KorvoLibShim::GetHardwareChannels(bool checkDigital, bool checkAnalog, JsonValue& result)
{
    result = JsonValue::object();
    AppendFreeKX700Channels(checkDigital, checkAnalog, result);
}

// A list that was asked for is written even when it is empty, for instance without a root or a
// connected KX700; one that was not asked for gets no key. Other keys in the object are left
// alone.
void KorvoLibShim::AppendFreeKX700Channels(bool checkDigital, bool checkAnalog, JsonValue& object)
{
    // Digital channels are listed only once one has been plugged.
    const bool collectDigital = checkDigital && mDigitalChannelCount != 0;
    JsonValue digital = JsonValue::array();
    JsonValue analog = JsonValue::array();
    if ((collectDigital || checkAnalog) && mRoot != nullptr) {
        QMutexLocker locker(&mMutex);
        for (const Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            if (interface == nullptr || interface->GetType() != kKX700Type || !interface->IsConnected()) {
                continue;
            }
            // Counting restarts for each interface. If channel 2 is occupied and channel 3 is
            // free, only channel 3 is listed, with index 99, which ConfigureChannelAsSensor maps
            // back to position 3.
            int32_t analogIndex = kFirstAnalogChannelIndex;
            int32_t digitalIndex = kDigitalChannelIndex;
            for (const Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
                if (channel == nullptr) {
                    continue;
                }
                const int32_t number = channel->GetChannelID();
                // An occupied analog channel still counts, so the page's index names the position.
                if (checkAnalog && (number == 2 || number == 3) && channel->IsAnalogInputChannel()) {
                    if (IsFree(channel)) {
                        analog.push_back({{"channelIdString", channel->GetName().toStdString()},
                                          {"analogChIndex", analogIndex}});
                    }
                    ++analogIndex;
                }
                // Only channel 6 is listed for the digital side, under the id of the digital
                // adapter. Channel 7 gets no entry of its own, though configuring index 198 may
                // use it as well.
                if (collectDigital && number == 6 && IsFree(channel)) {
                    digital.push_back({{"channelIdString", channel->GetName().toStdString()},
                                       {"digitalChIndex", digitalIndex},
                                       {"channelID", digitalIndex},
                                       {"sensorId", kDigitalAdapterId}});
                    ++digitalIndex;
                }
            }
        }
    }
    if (checkDigital) {
        object["digitalChannels"] = std::move(digital);
    }
    if (checkAnalog) {
        object["analogChannels"] = std::move(analog);
    }
}

// Switches a sensor from one ISE measurement to another and has the interface store the choice. It
// returns true whenever the sensor exists; neither id is checked against the sensor's
// measurements.
bool KorvoLibShim::ConfigureISEMeasurement(KLSSensorEntry* entry, int32_t disableId, int32_t enableId)
{
    Halyx::ISensor* sensor = entry != nullptr ? entry->sensor : nullptr;
    if (sensor == nullptr) {
        return false;
    }
    // The measurement given up keeps its data when it already recorded some.
    bool keep = false;
    const ZData::IRepository* repository = ZData::GetRepository();
    for (const Halyx::IMeasurement* measurement : sensor->GetISEMeasurements()) {
        if (measurement == nullptr || measurement->GetID() != disableId || repository == nullptr) {
            continue;
        }
        // This has to be settled before the states change below, as the answer is handed over when
        // the old measurement is switched off.
        const ZData::ISensorMeasurement* source = repository->GetSensorMeasurement(measurement->GetEUID());
        if (source != nullptr && source->GetDataSetCount(kAllDataSets) > 0) {
            keep = true;
        }
    }
    sensor->SetMeasurementState(disableId, false, keep, false, 1);
    sensor->SetMeasurementState(enableId, true, true, false, 1);
    // Storing comes last, when both measurement states are set.
    if (Halyx::IInterface* interface = sensor->GetInterface()) {
        interface->StoreISEMeasurementID();
    }
    return true;
}

// Translates a gain factor into the index the sensor expects: 10 gives 1, 100 gives 2 and 1000
// gives 3. Every other value from 0 up gives index 0, so 1 and 50 both do. A negative value leaves
// the gain untouched and returns false.
bool KorvoLibShim::SetSensorGain(Halyx::ISensor* sensor, int32_t gainValue)
{
    if (sensor == nullptr || !sensor->SupportsGain() || gainValue < 0) {
        return false;
    }
    int32_t index = 0;
    switch (gainValue) {
    case 10:
        index = 1;
        break;
    case 100:
        index = 2;
        break;
    case 1000:
        index = 3;
        break;
    default:
        break;
    }
    sensor->SetGain(index);
    return true;
}

// Sets one value on the sensor with the given EUID, trying three targets in turn: an offered
// constant, then the distance for a full rotation, then the gain for ids 20000 to 20299. The first
// that fits takes the value, and result becomes a plain true or false.
void KorvoLibShim::SetMeasurementConstantValue(const JsonValue& params, JsonValue& result)
{
    // Read before the lock: a parameter of the wrong type ends the request here.
    const QString euid = QString::fromStdString(RequestParams::Text(params, "sensorEUID"));
    const double value = RequestParams::Number(params, "value");
    const JsonValue* idAt = RequestParams::Optional(params, "measID", &JsonValue::is_number);
    // Without a measID the id is -1, which matches any constant, so the first one offered is
    // taken. A fractional id is cut to a whole number.
    const int32_t measurementId = idAt != nullptr ? RequestParams::TruncateToInt(idAt->get<double>()) : -1;

    bool done = false;
    QMutexLocker locker(&mMutex);
    // Copied: a constant sent to the interface may raise events whose handlers change the list.
    const QList<KLSSensorEntry*> sensors = mSensors;
    for (const KLSSensorEntry* entry : sensors) {
        Halyx::ISensor* sensor = entry->sensor;
        // The EUIDs are compared as text, so the page must send the form that toString() gives,
        // which is what GetSensorConfigInfo reports.
        if (sensor == nullptr || sensor->GetEUID().toString() != euid) {
            continue;
        }
        const int32_t id = sensor->GetSensorID();
        Halyx::IMeasurement* taken = nullptr;
        for (Halyx::IMeasurement* constant : sensor->GetConstants()) {
            if (constant == nullptr || (measurementId >= 0 && constant->GetID() != measurementId) ||
                !IsOfferedConstant(id, *constant)) {
                continue;
            }
            taken = constant;
            break;
        }
        if (taken != nullptr) {
            taken->SetConstantValue(value);
            // Sensor 2047 needs the value in two places: in the constant and as the distance for a
            // full rotation.
            if (id == 2047) {
                sensor->SetDistanceForFullRotation(value);
            }
            done = true;
            break;
        }
        if (sensor->HasRotationPresets()) {
            sensor->SetDistanceForFullRotation(value);
            done = true;
            break;
        }
        if (id >= 20000 && id <= 20299) {
            // The value is a gain factor here, not an index: 100 selects index 2. The request
            // fails if the sensor has no gain or the value is negative.
            done = SetSensorGain(sensor, RequestParams::TruncateToInt(value));
            break;
        }
    }
    result = done;
}

// Sets the first constant of the speed-of-sound type, found by type because DescribeProperty sends
// no id for it. Returns false when the sensor has none.
bool KorvoLibShim::SetSpeedOfSound(Halyx::ISensor* sensor, double value)
{
    if (sensor == nullptr) {
        return false;
    }
    for (Halyx::IMeasurement* variable : sensor->GetConstants()) {
        if (variable != nullptr && variable->GetConstantType() == kSpeedOfSoundConstant) {
            variable->SetConstantValue(value);
            return true;
        }
    }
    return false;
}

bool KorvoLibShim::SetTimerProperties(int32_t timerType, const QUuid& sensorEuid,
                                      const QVector<double>& values)
{
    const KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    Halyx::ISensor* sensor = entry != nullptr ? entry->sensor : nullptr;
    // The timer type must equal the sensor's own id, so values meant for another kind of timer are
    // refused before any variable changes.
    if (sensor == nullptr || sensor->GetSensorID() != timerType) {
        return false;
    }
    // Variable 100 takes the first value, 101 the second ...; the others keep theirs.
    for (Halyx::IMeasurement* variable : sensor->GetConstants()) {
        if (variable == nullptr) {
            continue;
        }
        // The subtraction is done in 64 bits so that a very low id cannot overflow. With two
        // values, id 101 gives 1 and takes the second, while id 102 gives 2, is out of range and
        // keeps its value.
        const int64_t at = static_cast<int64_t>(variable->GetID()) - kFirstTimerVariableId;
        if (at >= 0 && at < values.size()) {
            variable->SetConstantValue(values[static_cast<int>(at)]);
        }
    }
    return true;
}

// Looks up the timing number by row and column: row 1 with column 2 gives 10, and row 2 with
// column 4 gives 20. In rows 0 and 1 the last column repeats the first. The range check must stay
// ahead of the lookup, which would otherwise read outside the table. The third value is passed on
// unchanged.
bool KorvoLibShim::SetUKTimingConfiguration(const QUuid& sensorEuid, int32_t row, int32_t column,
                                            int32_t third)
{
    static constexpr int32_t kTimingTable[3][5] = {{0, 1, 2, 3, 0}, {8, 9, 10, 11, 8}, {16, 17, 18, 19, 20}};
    if (row < 0 || row > 2 || column < 0 || column > 4) {
        return false;
    }
    const KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    Halyx::ISensor* sensor = entry != nullptr ? entry->sensor : nullptr;
    if (sensor == nullptr || sensor->GetSensorID() < 23050 || sensor->GetSensorID() > 23053) {
        return false;
    }
    sensor->SetTimingConfiguration(kTimingTable[row][column], third);
    return true;
}

// Collects what the settings dialog shows for a sensor. An unknown EUID leaves an empty object.
// Keys for optional features appear only when the sensor supports them, so the page can tell from
// a missing key that there is nothing to offer.
void KorvoLibShim::GetSensorConfigInfo(const QUuid& sensorEuid, JsonValue& result)
{
    result = JsonValue::object();
    const KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    Halyx::ISensor* sensor = entry != nullptr ? entry->sensor : nullptr;
    if (sensor == nullptr) {
        return;
    }
    const int32_t id = sensor->GetSensorID();
    result["sensorEUID"] = sensorEuid.toString().toStdString();
    result["sensorID"] = id;
    result["shouldZeroOnStart"] = sensor->GetZeroOnStart();
    result["supportsZeroing"] = sensor->SupportsZeroOnStart();
    if (sensor->CanChangeSign()) {
        result["changeSign"] = sensor->GetChangeSign();
    }
    if (sensor->SupportsGain()) {
        result["gainIndex"] = sensor->GetGain();
    }
    if (id == 236 || id == 267 || id == 2049) {
        result["supportsCapCoefficient"] = true;
        result["capCoefficientGroup"] = GetCapCoefficientGroup(sensor);
    }
    if (id == 2084) {
        QString sensitivity;
        // A failed read is reported as an empty sensitivity, and clearing the text keeps anything
        // the call left in it from reaching the page.
        if (!sensor->GetO3Calibration(sensitivity)) {
            sensitivity.clear();
        }
        result["supportsOzoneConfiguration"] = true;
        result["ozoneSensitivity"] = sensitivity.toStdString();
    }
    if (sensor->SupportsResolution()) {
        result["resolution"] = sensor->GetResolution();
        result["resolutionLabel"] =
            ZHWResourceInfo::GetInstance()->GetMeasurementString(QStringLiteral("Resolution")).toStdString();
    }
    if (sensor->HasRotationPresets()) {
        result["rtnLinScale"] = sensor->GetRotationPresetIndex();
        result["rtnDistance"] = sensor->GetDistanceForFullRotation();
    }
    JsonValue properties = JsonValue::array();
    for (const Halyx::IMeasurement* constant : sensor->GetConstants()) {
        // SetMeasurementConstantValue applies the same filter, so a constant listed here with its
        // id can also be set there.
        if (constant != nullptr && IsOfferedConstant(id, *constant)) {
            properties.push_back(DescribeProperty(*constant, id));
        }
    }
    result["properties"] = std::move(properties);
}

// Returns 0 when the probe cannot be read or its serial is not of the expected form, 1 for the
// older coefficients and 2 for the newer ones. The date code is the four digits at positions 4 to
// 7: 2210 gives 1 and 2211 gives 2. A pair that is not numeric counts as 0.
int32_t KorvoLibShim::GetCapCoefficientGroup(Halyx::ISensor* sensor)
{
    Halyx::IInterface* interface = sensor != nullptr ? sensor->GetInterface() : nullptr;
    int32_t firstVersion = 0;
    int32_t secondVersion = 0;
    QString serial;
    if (interface == nullptr || !interface->ReadOdoProbeInfo(firstVersion, secondVersion, serial)) {
        return 0;
    }
    // The length check also keeps positions 4 to 7 inside the text for TwoDigitsAt, which does no
    // check of its own.
    if (serial.size() < 12 || !serial.contains(QLatin1String("YL70"))) {
        return 0;
    }
    // Probes made before a date code of 2211 take the older coefficients.
    return TwoDigitsAt(serial, 4) * 100 + TwoDigitsAt(serial, 6) < 2211 ? 1 : 2;
}
