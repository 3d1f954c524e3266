/*
 * Describes measurements, sensors, accessories, outputs and interfaces for the page that edits
 * code blocks. The same facts leave in two forms: GetHardwareDescription gathers them into one
 * JSON reply through the Json methods, while the Describe methods that return a QString write the
 * members of script object literals, with names passed through JsEscape. Both forms lean on the
 * same helpers for ids, display names, waveform lists and configuration flags, so a change in a
 * helper shows in both. Everything is read afresh from the hardware root, the repository and the
 * lookup singletons on each call, and a missing singleton shortens the answer instead of stopping
 * it.
 */
#include "coding/SenseAndControlViewModel.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/format/ZNumberFormatter.h"
#include "core/page/JavascriptText.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/UnitTable.h"
#include "data/api/DataSourceCodes.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"

#include <QList>

namespace {

// HandleDeviceCommand compares a device's type with the same numbers 1056 and 1057 before it sends
// a command, so a change here has to be made there too, or the page would be offered devices whose
// commands are refused.
constexpr int32_t kBrixelType = 1056;
constexpr int32_t kActuonType = 1057;
constexpr int32_t kCodableInterfaceType = 1073;
constexpr int32_t kOutputChannel = 4;
// Group numbers as the datasheet database knows them. An output can be in several groups at once,
// so each is asked for separately through IsOutputInGroup.
constexpr int32_t kWaveformGroup = 1;
constexpr int32_t kSetOutputGroup = 2;
constexpr int32_t kFrequencyGroup = 3;
constexpr int32_t kFrequencyParameter = 1;
// Marks a unit that has no fixed name in the unit table; its name has to come from the data source
// itself.
constexpr UnitType kCustomUnit = 0x8000;
constexpr int32_t kAllDataSets = 13;

// Both ends of the range count, so 1024 and 1279 give true while 1023 and 1280 give false. The
// types 1056, 1057 and 1073 above fall inside it, which lets ShouldQualifySensorName treat their
// sensors as ones that may need a longer name.
bool IsWirelessInterfaceType(int32_t type)
{
    return type == 24 || type == 29 || (type >= 1024 && type <= 1279);
}

// Every id in both output forms goes through here, so the page can compare them as plain text.
// QUuid::fromString, which CheckInterface uses on ids coming back, accepts the braces.
QString IdText(const QUuid& id)
{
    return id.toString(QUuid::WithBraces);
}

// Script text carries most booleans as 1 or 0 through this helper, whereas the JSON form stores
// real booleans.
QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The page shows data-set names in places where a plain space would let the label wrap.
QString NoBreakSpaces(QString name)
{
    // The name is taken by value, so the replacement changes only this copy and not the caller's
    // string.
    return name.replace(QChar(' '), QChar(0x00A0));
}

// Without a database each group test fails. DescribeOutputJson then rejects every output, and
// DescribeOutput reports all its capabilities as 0.
bool IsOutputInGroup(uint32_t outputType, int32_t group)
{
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return database != nullptr && database->IsOutputInGroup(static_cast<int32_t>(outputType), group);
}

// The (code, name) pairs of the source's unit group as the block editor lists them.
QList<UnitChoice> UnitsOf(const ZData::IDataSource& source)
{
    QList<UnitChoice> units;
    GetUnitsInGroup(source.GetBaseUnit(), units);
    // A group that consists solely of the custom unit gets the source's own unit name in place of
    // the one the table supplied. Groups with several units keep the table's names.
    if (units.size() == 1 && units.first().mUnitType == kCustomUnit) {
        units.first().mName = source.GetUnitName();
    }
    return units;
}

// The list can hold null entries as far as this code knows, so callers test each one before using
// it.
QList<ZData::IDataInfo*> DataSetsOf(const ZData::IDataMeasurement& measurement)
{
    QList<ZData::IDataInfo*> sets;
    measurement.GetDataSets(sets, kAllDataSets);
    return sets;
}

// Gives an empty list when there is no hardware root, so callers can loop without testing for it.
// The entries themselves still need a null test.
QVector<Halyx::IInterface*> RootInterfaces()
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetInterfaces() : QVector<Halyx::IInterface*>();
}

// "interfaceUUID" and "interfaceName" of each interface of the type, qualified when there are several.
JsonValue InterfaceEntries(const QVector<Halyx::IInterface*>& interfaces)
{
    JsonValue entries = JsonValue::array();
    for (Halyx::IInterface* interface : interfaces) {
        // The pointer is used untested because the lists passed in come from GetInterfacesOfType,
        // which drops null entries. A list taken straight from RootInterfaces would not meet that
        // condition.
        entries.push_back({{"interfaceUUID", IdText(interface->GetEUID()).toStdString()},
                           {"interfaceName", SenseAndControlViewModel::GetInterfaceDisplayName(
                                                 *interface, interfaces.size() > 1)
                                                 .toStdString()}});
    }
    return entries;
}

} // namespace

// Fills seven arrays in the reply, and each key is written even when its array is empty, so the
// page can read them without checking for presence. A reply that is already an object keeps its
// other keys; anything else is replaced by a new object first.
void SenseAndControlViewModel::GetHardwareDescription(JsonValue& reply)
{
    if (!reply.is_object()) {
        reply = JsonValue::object();
    }
    JsonValue measurements = JsonValue::array();
    JsonValue sensors = JsonValue::array();
    JsonValue accessories = JsonValue::array();
    JsonValue outputs = JsonValue::array();

    if (ZData::IRepository* repository = ZData::GetRepository()) {
        ZDataSummaryDefinition definition;
        definition.AddChild(SummaryKinds::kSourceNode);
        ZDataSummary summary;
        repository->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
        for (int32_t i = 0; i < summary.GetChildCount(); ++i) {
            const ZDataSummary* child = summary.GetChild(i);
            if (child == nullptr || child->GetKind() != SummaryKinds::kSourceNode) {
                continue;
            }
            if (ZData::IDataSource* source = child->GetSource()) {
                JsonValue entry;
                // The entry is created anew for each source and moved into the array only on
                // success, so a rejected source leaves neither a gap nor leftover members.
                if (DescribeMeasurementJson(*source, entry)) {
                    measurements.push_back(std::move(entry));
                }
            }
        }
    }

    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root != nullptr) {
        for (Halyx::ISensor* sensor : root->GetSensors()) {
            // A sensor that is switched off is left out here, and DescribeMeasurementJson leaves
            // out its measurements by the same test. Keep the two in step, or measurements would
            // be listed for a sensor the page does not know.
            if (sensor == nullptr || !sensor->IsTurnedOn()) {
                continue;
            }
            const bool qualified = ShouldQualifySensorName(sensor);
            sensors.push_back(
                {{"SensorName", (qualified ? sensor->GetFullName() : sensor->GetName()).toStdString()},
                 {"SensorUUID", IdText(sensor->GetEUID()).toStdString()},
                 {"SensorID", sensor->GetSensorID()},
                 {"CanZero", sensor->SupportsZeroOnStart()}});
        }
    }

    for (Halyx::IInterface* interface : RootInterfaces()) {
        if (interface == nullptr) {
            continue;
        }
        const int32_t accessoryType = interface->GetAccessoryType();
        // Only these two accessory types are listed. AccessoryTypeName tells 2 from everything
        // else, so letting a further type through here would give it the name meant for 5.
        if (accessoryType == 2 || accessoryType == 5) {
            accessories.push_back(
                {{"accessoryUUID", IdText(interface->GetEUID()).toStdString()},
                 {"accessoryName", ComposeChannelLabel(AccessoryTypeName(accessoryType),
                                                       interface->GetDeviceLabel(), true, false)
                                       .toStdString()},
                 {"accessoryType", accessoryType}});
        }
        // The channels are scanned whether or not the interface was listed as an accessory, since
        // one interface can supply both kinds of entry.
        for (Halyx::IInterfaceChannel* channel : interface->GetChannels()) {
            Halyx::IOutput* output = channel != nullptr && channel->GetChannelType() == kOutputChannel
                                         ? channel->GetOutput()
                                         : nullptr;
            JsonValue entry;
            if (output != nullptr && DescribeOutputJson(*output, *interface, entry)) {
                outputs.push_back(std::move(entry));
            }
        }
    }

    JsonValue actuons = JsonValue::array();
    // The list is kept for its size as well as its entries: with two or more devices of the type
    // each name asks for the device label, while a single one keeps the plain type name.
    const QVector<Halyx::IInterface*> actuonList = GetInterfacesOfType(kActuonType, nullptr);
    for (Halyx::IInterface* interface : actuonList) {
        JsonValue entry = {
            {"interfaceUUID", IdText(interface->GetEUID()).toStdString()},
            {"interfaceName", GetInterfaceDisplayName(*interface, actuonList.size() > 1).toStdString()},
            {"connected", interface->IsConnected()},
            {"configFlags", GetActuonConfigFlags(*interface)}};
        bool executing = false;
        bool uploaded = false;
        int32_t number = 0;
        // The two code members are added only when the status could be read, so their absence
        // means unknown and not false. DescribeInterface differs here: its text always carries
        // both and shows 0 after a failed read.
        if (interface->ReadKorvocodeStatus(executing, number, uploaded)) {
            entry["codeUploaded"] = uploaded;
            entry["codeExecuting"] = executing;
        }
        actuons.push_back(std::move(entry));
    }

    reply["measurements"] = std::move(measurements);
    reply["sensors"] = std::move(sensors);
    reply["accessories"] = std::move(accessories);
    reply["outputs"] = std::move(outputs);
    reply["brixels"] = InterfaceEntries(GetBrixels());
    reply["actuons"] = std::move(actuons);
    reply["codableInterfaces"] = InterfaceEntries(GetInterfacesOfType(kCodableInterfaceType, nullptr));
}

// Returns false, leaving the entry untouched, for a type that blocks cannot use or for a
// measurement whose sensor is switched off. A sensor measurement without a sensor object is still
// described, since only a sensor that is present can be off.
bool SenseAndControlViewModel::DescribeMeasurementJson(ZData::IDataSource& source, JsonValue& entry)
{
    const int32_t type = source.GetDataSourceType();
    if (!IsBlockMeasurementType(type)) {
        return false;
    }
    bool preferred = false;
    if (type == DataMeasSourceType::SensorMeasurement) {
        auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(&source);
        if (sensorMeasurement != nullptr) {
            const Halyx::ISensor* sensor = sensorMeasurement->GetSensor();
            if (sensor != nullptr && !sensor->IsTurnedOn()) {
                return false;
            }
            const Halyx::IMeasurement* hardware = sensorMeasurement->GetHardwareMeasurement();
            preferred = hardware != nullptr && hardware->IsPreferredMeasurement();
        }
    }
    JsonValue units = JsonValue::array();
    for (const UnitChoice& unit : UnitsOf(source)) {
        // Unit codes travel as strings here and in DefaultUnit below, so the page can match the
        // default against the list without converting either side.
        units.push_back(
            {{"UnitType", std::to_string(unit.mUnitType)}, {"UnitName", unit.mName.toStdString()}});
    }
    entry = {{"UnitTypeList", std::move(units)},
             {"MeasurementName", GetMeasurementDisplayName(source).toStdString()},
             {"MeasurementEUID", IdText(source.GetEUID()).toStdString()},
             {"MeasurementType", type},
             {"MeasurementDataType", source.GetDataType()},
             {"IsPreferred", preferred},
             {"DefaultUnit", std::to_string(source.GetUnit())}};
    int32_t measurementId = 0;
    int32_t sensorId = 0;
    int32_t channelId = 0;
    // The three ids are added together or not at all, so the page never sees a measurement id
    // without its sensor and channel.
    if (GetHardwareIDs(source, measurementId, sensorId, channelId)) {
        entry["MeasurementID"] = measurementId;
        entry["SensorID"] = sensorId;
        entry["ChannelID"] = channelId;
    }
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(&source);
    if (type == DataMeasSourceType::UserEnteredData && measurement != nullptr) {
        JsonValue sets = JsonValue::array();
        for (const ZData::IDataInfo* set : DataSetsOf(*measurement)) {
            if (set != nullptr) {
                sets.push_back({{"DataSetEUID", IdText(set->GetDataSetID()).toStdString()},
                                {"DataSetName", NoBreakSpaces(set->GetName()).toStdString()}});
            }
        }
        // A measurement without usable data sets gets no DataSetList member at all;
        // DescribeMeasurement follows the same rule through its count.
        if (!sets.empty()) {
            entry["DataSetList"] = std::move(sets);
        }
    }
    return true;
}

// An output has to support a set value or a frequency to be listed; belonging to the waveform
// group alone is not enough. On false the entry is left as it was.
bool SenseAndControlViewModel::DescribeOutputJson(Halyx::IOutput& output, Halyx::IInterface& interface,
                                                  JsonValue& entry)
{
    const uint32_t type = output.GetOutputType();
    const bool supportsOutput = IsOutputInGroup(type, kSetOutputGroup);
    const bool supportsFrequency = IsOutputInGroup(type, kFrequencyGroup);
    if (!supportsOutput && !supportsFrequency) {
        return false;
    }
    entry = {{"interfaceUUID", IdText(interface.GetEUID()).toStdString()},
             {"outputUUID", IdText(output.GetEUID()).toStdString()},
             {"outputName", OutputName(output).toStdString()},
             {"supportsOutput", supportsOutput},
             {"supportsFrequency", supportsFrequency},
             {"freqRange", supportsFrequency ? FormatFrequencyRange(output).toStdString() : std::string()}};
    QVector<int32_t> waveforms;
    int32_t defaultIndex = 0;
    if (IsOutputInGroup(type, kWaveformGroup) && ReadWaveforms(output, waveforms, defaultIndex)) {
        entry["supportsWaveform"] = true;
        entry["waveforms"] = JsonValue(std::vector<int32_t>(waveforms.begin(), waveforms.end()));
        // The default is sent as the waveform's code, not as its place in the list. With codes 3,
        // 5, 7 and default index 1 the page gets "5". ReadWaveforms has already checked the index,
        // so the access stays inside the list.
        entry["defWaveform"] = std::to_string(waveforms[defaultIndex]);
    } else {
        entry["supportsWaveform"] = false;
    }
    return true;
}

// Returns the object's members without surrounding braces, or an empty string for a null source.
// Unlike the JSON form it tests neither the measurement type nor whether the sensor is on, so
// callers filter beforehand, as OnMeasurementRenamed does for the type.
QString SenseAndControlViewModel::DescribeMeasurement(ZData::IDataSource* source)
{
    if (source == nullptr) {
        return QString();
    }
    QList<UnitChoice> units;
    if (source->GetBaseUnit() == kCustomUnit) {
        units.append({kCustomUnit, source->GetUnitName()});
    } else {
        GetUnitsInGroup(source->GetBaseUnit(), units);
        // An empty group still yields one entry, with code 0 and no name, so the text starts
        // UnitTypeList:[{UnitType:"0", UnitName:""}]. The JSON form sends an empty array in the
        // same case.
        if (units.isEmpty()) {
            units.append({0, QString()});
        }
    }
    QStringList unitTexts;
    for (const UnitChoice& unit : units) {
        // All values go into one arg call, which replaces the markers in a single pass. Chained
        // calls would also replace a %1 or %2 that happened to stand in a unit name.
        unitTexts.append(QStringLiteral("{%1:\"%2\", %3:\"%4\"}")
                             .arg(QStringLiteral("UnitType"), QString::number(unit.mUnitType),
                                  QStringLiteral("UnitName"), JsEscape(unit.mName)));
    }
    QString text = QStringLiteral("%1:[").arg(QStringLiteral("UnitTypeList")) + unitTexts.join(QChar(','));
    text += QStringLiteral("], %1:\"%2\", %3:\"%4\", %5:%6, %7:%8")
                .arg(QStringLiteral("MeasurementName"), JsEscape(GetMeasurementDisplayName(*source)),
                     QStringLiteral("MeasurementEUID"), IdText(source->GetEUID()),
                     QStringLiteral("MeasurementType"), QString::number(source->GetDataSourceType()),
                     QStringLiteral("MeasurementDataType"), QString::number(source->GetDataType()));
    text +=
        QStringLiteral(", %1:\"%2\"").arg(QStringLiteral("DefaultUnit"), QString::number(source->GetUnit()));
    int32_t measurementId = 0;
    int32_t sensorId = 0;
    int32_t channelId = 0;
    if (GetHardwareIDs(*source, measurementId, sensorId, channelId)) {
        text +=
            QStringLiteral(", %1:%2").arg(QStringLiteral("MeasurementID"), QString::number(measurementId));
        text += QStringLiteral(", %1:%2").arg(QStringLiteral("SensorID"), QString::number(sensorId));
        text += QStringLiteral(", %1:%2").arg(QStringLiteral("ChannelID"), QString::number(channelId));
    }
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    if (source->GetDataSourceType() == DataMeasSourceType::UserEnteredData && measurement != nullptr) {
        int32_t count = 0;
        const QString sets = DescribeDataSets(*measurement, count);
        // The count decides because the text for no data sets is "[]", which is not an empty
        // string.
        if (count > 0) {
            text += QStringLiteral(", %1:%2").arg(QStringLiteral("DataSetList"), sets);
        }
    }
    return text;
}

// Returns a complete array literal, brackets included, and sets count to the number of entries
// written, with null data sets skipped. Spaces are replaced before escaping, so the escaping is
// applied to the name in its final form.
QString SenseAndControlViewModel::DescribeDataSets(ZData::IDataMeasurement& measurement, int32_t& count)
{
    QStringList entries;
    for (const ZData::IDataInfo* set : DataSetsOf(measurement)) {
        if (set != nullptr) {
            entries.append(QStringLiteral("{%1:\"%2\", %3:\"%4\"}")
                               .arg(QStringLiteral("DataSetEUID"), IdText(set->GetDataSetID()),
                                    QStringLiteral("DataSetName"), JsEscape(NoBreakSpaces(set->GetName()))));
        }
    }
    count = entries.size();
    return QStringLiteral("[%1]").arg(entries.join(QChar(',')));
}

// Carries just the id, the types and the hidden mark, without name, units or hardware ids. The
// mark is written as true or false, not as the 1 or 0 that Flag gives.
QString SenseAndControlViewModel::DescribeRemovedMeasurement(ZData::IDataSource* source, bool hidden)
{
    if (source == nullptr) {
        return QString();
    }
    return QStringLiteral("%1:\"%2\", %3:%4, %5:%6, %7:%8")
        .arg(QStringLiteral("MeasurementEUID"), IdText(source->GetEUID()), QStringLiteral("MeasurementType"),
             QString::number(source->GetDataSourceType()), QStringLiteral("MeasurementDataType"),
             QString::number(source->GetDataType()), QStringLiteral("MeasurementHidden"),
             hidden ? QStringLiteral("true") : QStringLiteral("false"));
}

QString SenseAndControlViewModel::DescribeSensor(Halyx::ISensor& sensor, bool qualified)
{
    return QStringLiteral("SensorName:\"%1\",SensorUUID:\"%2\", SensorID:%3, CanZero:%4")
        .arg(JsEscape(qualified ? sensor.GetFullName() : sensor.GetName()), IdText(sensor.GetEUID()),
             QString::number(sensor.GetSensorID()), Flag(sensor.SupportsZeroOnStart()));
}

// Without an interface the id becomes the null UUID in braces, so the interfaceUUID member is
// present in any case. With details off the text ends after the name. The caller chooses the
// longer name through qualified, whereas the JSON form lets OutputName decide.
QString SenseAndControlViewModel::DescribeOutput(Halyx::IOutput& output, Halyx::IInterface* interface,
                                                 bool details, bool qualified)
{
    const QString name = qualified ? output.GetDisplayName() : output.GetName();
    QString text = QStringLiteral("interfaceUUID:\"%1\", outputUUID:\"%2\", outputName:\"%3\"")
                       .arg(IdText(interface != nullptr ? interface->GetEUID() : QUuid()),
                            IdText(output.GetEUID()), JsEscape(name));
    if (!details) {
        return text;
    }
    const uint32_t type = output.GetOutputType();
    const bool supportsFrequency = IsOutputInGroup(type, kFrequencyGroup);
    QString defaultText;
    // A waveform part without a list would not be valid script: such an output offers no waveform.
    const QString waveforms =
        IsOutputInGroup(type, kWaveformGroup) ? FormatWaveforms(output, defaultText) : QString();
    text += QStringLiteral(", supportsOutput:%1, supportsFrequency:%2, freqRange:\"%3\", supportsWaveform:%4")
                .arg(Flag(IsOutputInGroup(type, kSetOutputGroup)), Flag(supportsFrequency),
                     JsEscape(supportsFrequency ? FormatFrequencyRange(output) : QString()),
                     Flag(!waveforms.isEmpty()));
    if (!waveforms.isEmpty()) {
        text += QStringLiteral(", waveforms:%1, defWaveform:%2").arg(waveforms, defaultText);
    }
    return text;
}

// For an Actuon the text goes on with the connection, code status and configuration flags; for
// other types it ends after the name and id.
QString SenseAndControlViewModel::DescribeInterface(Halyx::IInterface& interface, bool qualify)
{
    QString text =
        QStringLiteral("interfaceName:\"%1\",interfaceUUID:\"%2\"")
            .arg(JsEscape(GetInterfaceDisplayName(interface, qualify)), IdText(interface.GetEUID()));
    if (interface.GetType() == kActuonType) {
        bool executing = false;
        bool uploaded = false;
        int32_t number = 0;
        // A failed read may already have changed the variables, so both are set back to false
        // before they are written out.
        if (!interface.ReadKorvocodeStatus(executing, number, uploaded)) {
            executing = false;
            uploaded = false;
        }
        text += QStringLiteral(", connected:%1, codeUploaded:%2, codeExecuting:%3")
                    .arg(Flag(interface.IsConnected()), Flag(uploaded), Flag(executing));
        text += QStringLiteral(",configFlags:%1").arg(GetActuonConfigFlags(interface));
    }
    return text;
}

// Without the resource table a type such as 1056 appears as "IFace #1056". The device label is
// added only when asked for and not empty, so two devices without labels keep the same name.
QString SenseAndControlViewModel::GetInterfaceDisplayName(Halyx::IInterface& interface, bool qualify)
{
    const ZHWResourceInfo* resources = ZHWResourceInfo::GetInstance();
    const QString name = resources != nullptr
                             ? resources->GetInterfaceTypeName(interface.GetType())
                             : QStringLiteral("IFace #") + QString::number(interface.GetType());
    const QString deviceId = interface.GetDeviceLabel();
    if (!qualify || deviceId.isEmpty()) {
        return name;
    }
    return ComposeChannelLabel(name, deviceId, true, false);
}

// Gives "minimum-maximum", or an empty string when the output reports no range. Values that are
// not above zero appear as "0", so a negative minimum puts no second minus sign beside the dash.
QString SenseAndControlViewModel::FormatFrequencyRange(Halyx::IOutput& output)
{
    double minimum = 0.0;
    double maximum = 0.0;
    double step = 0.0;
    int32_t precision = 0;
    int32_t kind = 0;
    if (!output.GetParameterRange(kFrequencyParameter, minimum, maximum, step, precision, kind)) {
        return QString();
    }
    const auto format = [](double value) {
        return value > 0.0 ? ZNumberFormatter::FormatFixed(value, true, 6, false, false)
                           : QStringLiteral("0");
    };
    return QStringLiteral("%1-%2").arg(format(minimum), format(maximum));
}

// True guarantees that waveforms[defaultIndex] exists, and both callers index on that promise
// without a further check. On false the list may still hold entries and must not be used.
bool SenseAndControlViewModel::ReadWaveforms(Halyx::IOutput& output, QVector<int32_t>& waveforms,
                                             int32_t& defaultIndex)
{
    waveforms.clear();
    defaultIndex = 0;
    // The default is read by its index: an empty list or an index outside it counts as no list.
    return output.GetWaveforms(waveforms, defaultIndex) && defaultIndex >= 0 &&
           defaultIndex < waveforms.size();
}

// For codes 1, 2, 3 with default index 2 the result is "[1,2,3]" and defaultText is "3". When
// there is no valid list both texts are empty, which DescribeOutput takes as no waveform support.
QString SenseAndControlViewModel::FormatWaveforms(Halyx::IOutput& output, QString& defaultText)
{
    QVector<int32_t> waveforms;
    int32_t defaultIndex = 0;
    if (!ReadWaveforms(output, waveforms, defaultIndex)) {
        defaultText.clear();
        return QString();
    }
    defaultText = QString::number(waveforms[defaultIndex]);
    QStringList codes;
    for (int32_t code : waveforms) {
        codes.append(QString::number(code));
    }
    return QChar('[') + codes.join(QChar(',')) + QChar(']');
}

// Each item is escaped before the quotes are put around it, so a quote inside an item cannot end
// the string early. An empty list gives "[]".
QString SenseAndControlViewModel::FormatQuotedList(const QStringList& list)
{
    QStringList items;
    for (const QString& item : list) {
        items.append(QStringLiteral("\"%1\"").arg(JsEscape(item)));
    }
    return QChar('[') + items.join(QChar(',')) + QChar(']');
}

// Keeps the order of the root's list and drops null entries. The interface to leave out is matched
// by pointer or by id, so a second object for the same device is dropped too. The id is compared
// only if leaveOut is given; otherwise interfaces with a null id would match the default and
// vanish.
QVector<Halyx::IInterface*> SenseAndControlViewModel::GetInterfacesOfType(int32_t type,
                                                                          const Halyx::IInterface* leaveOut)
{
    const QUuid leftOut = leaveOut != nullptr ? leaveOut->GetEUID() : QUuid();
    QVector<Halyx::IInterface*> found;
    for (Halyx::IInterface* interface : RootInterfaces()) {
        if (interface == nullptr || interface->GetType() != type) {
            continue;
        }
        if (leaveOut != nullptr && (interface == leaveOut || interface->GetEUID() == leftOut)) {
            continue;
        }
        found.append(interface);
    }
    return found;
}

QVector<Halyx::IInterface*> SenseAndControlViewModel::GetBrixels()
{
    return GetInterfacesOfType(kBrixelType, nullptr);
}

// Each known pair of channel and sensor id sets its own bit. Sensor 2502 on channel 0 gives 0x2,
// 2506 on channel 1 gives 0x20 and 2504 on channel 2 gives 0x100, together 0x122. Pairs that are
// not in the table add nothing.
uint32_t SenseAndControlViewModel::GetActuonConfigFlags(Halyx::IInterface& interface)
{
    struct Plug
    {
        int32_t mChannel;
        int32_t mSensorId;
        uint32_t mBit;
    };
    static const Plug kPlugs[] = {{0, 2501, 0x1},   {0, 2502, 0x2},   {0, 2506, 0x10}, {0, 2508, 0x40},
                                  {1, 2501, 0x4},   {1, 2502, 0x8},   {1, 2506, 0x20}, {1, 2508, 0x80},
                                  {2, 2504, 0x100}, {2, 2505, 0x200}, {2, 2509, 0x400}};
    uint32_t flags = 0;
    for (const Halyx::IInterfaceChannel* channel : interface.GetChannels()) {
        if (channel == nullptr) {
            continue;
        }
        const Halyx::ISensor* sensor = channel->GetSensor();
        // An empty channel counts as sensor id 0, which no row of the table uses, so it sets no
        // bit.
        const int32_t sensorId = sensor != nullptr ? sensor->GetSensorID() : 0;
        for (const Plug& plug : kPlugs) {
            if (plug.mChannel == channel->GetChannelID() && plug.mSensorId == sensorId) {
                flags |= plug.mBit;
            }
        }
    }
    return flags;
}

// Succeeds only for a sensor measurement that has both its sensor and its hardware measurement.
// The output values are written after all checks, so a failure leaves them unchanged.
bool SenseAndControlViewModel::GetHardwareIDs(ZData::IDataSource& source, int32_t& measurementId,
                                              int32_t& sensorId, int32_t& channelId)
{
    if (source.GetDataSourceType() != DataMeasSourceType::SensorMeasurement) {
        return false;
    }
    auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(&source);
    if (sensorMeasurement == nullptr) {
        return false;
    }
    const Halyx::ISensor* sensor = sensorMeasurement->GetSensor();
    const Halyx::IMeasurement* hardware = sensorMeasurement->GetHardwareMeasurement();
    if (sensor == nullptr || hardware == nullptr) {
        return false;
    }
    measurementId = hardware->GetID();
    sensorId = sensor->GetSensorID();
    const QVector<Halyx::IInterfaceChannel*> channels = sensor->GetChannels();
    // Only the sensor's first channel is reported. A result of 0 can mean channel 0 or no channel
    // at all.
    channelId = !channels.isEmpty() && channels.first() != nullptr ? channels.first()->GetChannelID() : 0;
    return true;
}

// Asks for the longer name when the root reports two paired sensors with this id, or when another
// interface of the same wireless type exists. With two interfaces of type 1056, leaving out the
// sensor's own still finds the other, so the name is qualified; with one the list is empty and the
// short name stays.
bool SenseAndControlViewModel::ShouldQualifySensorName(Halyx::ISensor* sensor)
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (sensor == nullptr || root == nullptr) {
        return false;
    }
    if (root->HasTwoPairedSensors(sensor->GetSensorID())) {
        return true;
    }
    const Halyx::IInterface* interface = sensor->GetInterface();
    return interface != nullptr && IsWirelessInterfaceType(interface->GetType()) &&
           !GetInterfacesOfType(interface->GetType(), interface).isEmpty();
}

// Compares each interface with the first, so one that differs is enough: A, A gives false and A, B
// gives true. The first entry is read only inside the loop, which an empty list never enters.
bool SenseAndControlViewModel::OutputsOnSeveralInterfaces(const QVector<Halyx::IOutput*>& outputs,
                                                          const QVector<Halyx::IInterface*>& interfaces)
{
    if (outputs.size() < 2) {
        return false;
    }
    for (const Halyx::IInterface* interface : interfaces) {
        if (interface != interfaces.first()) {
            return true;
        }
    }
    return false;
}

// The display name is used only when outputs of the same type sit on different interfaces and this
// output has an interface label. Several alike outputs on one interface keep their plain names.
QString SenseAndControlViewModel::OutputName(Halyx::IOutput& output)
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || !output.HasInterfaceLabel()) {
        return output.GetName();
    }
    QVector<Halyx::IInterface*> owners;
    const QVector<Halyx::IOutput*> alike =
        root->GetOutputsOfType(static_cast<int32_t>(output.GetOutputType()), owners);
    return OutputsOnSeveralInterfaces(alike, owners) ? output.GetDisplayName() : output.GetName();
}

QString SenseAndControlViewModel::AccessoryTypeName(int32_t accessoryType)
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    if (strings == nullptr) {
        return QString();
    }
    return strings->GetQString(accessoryType == 2 ? 113530 : 42430);
}

// The event carries the script text form, not JSON, and is raised only for the types that
// DescribeMeasurementJson would list, so the page hears of no measurement that its blocks cannot
// use.
void SenseAndControlViewModel::OnMeasurementRenamed(ZData::IDataSource& source)
{
    if (IsBlockMeasurementType(source.GetDataSourceType())) {
        RaiseViewModelEvent(QStringLiteral("BlocklyMeasurementRenamed"), DescribeMeasurement(&source));
    }
}
