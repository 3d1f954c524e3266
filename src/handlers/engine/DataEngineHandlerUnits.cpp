/*
 * Answers which units a measurement can have and which it would get in a unit format, and applies
 * a format to all linked sensor measurements. The two format queries go through UnitForFormat and
 * change nothing. SetDefaultUnitsByUnitFormat walks a sensor tree, sets each unit and then stores
 * the format in the repository. Both paths take a sensor's own default from SensorDefaultUnit, and
 * LinkedHardwareOf decides whether there is a sensor to ask.
 */
#include "handlers/engine/DataEngineHandlerMethods.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/requests/RequestParams.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/UnitTable.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <iterator>

using namespace SummaryKinds;

namespace {

constexpr int32_t kDefaultUnits = 0;
constexpr int32_t kUSDefaultUnits = 1;

// The hardware measurement of a sensor measurement when it still has its sensor, else null.
Halyx::IMeasurement* LinkedHardwareOf(ZData::ISensorMeasurement* measurement)
{
    // Null is accepted, so callers can hand over the result of a lookup or a cast without testing
    // it first.
    Halyx::IMeasurement* hardware = measurement != nullptr ? measurement->GetHardwareMeasurement() : nullptr;
    return hardware != nullptr && hardware->GetSensor() != nullptr ? hardware : nullptr;
}

// The hardware must still have its sensor, which is used here without a test; callers get the
// pointer from LinkedHardwareOf. Any format other than kDefaultUnits is treated as the US one, so
// callers also sort out other formats beforehand.
UnitType SensorDefaultUnit(const Halyx::IMeasurement& hardware, UnitType unit, int32_t format)
{
    const int32_t sensorId = hardware.GetSensor()->GetSensorID();
    return format == kDefaultUnits ? GetDefaultUnit(sensorId, hardware.GetID(), unit)
                                   : GetUSDefaultUnit(sensorId, hardware.GetID(), unit);
}

// The unit a measurement would get in a unit format; other formats keep the unit.
UnitType UnitForFormat(const QUuid& id, UnitType unit, int32_t format)
{
    if (format != kDefaultUnits && format != kUSDefaultUnits) {
        return unit;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    // The sensor's own default comes before the group default, because it depends on the sensor
    // and measurement ids and not just on the unit. Ids that have no linked hardware fall through
    // to the group rules.
    if (const Halyx::IMeasurement* hardware =
            LinkedHardwareOf(repository != nullptr ? repository->GetSensorMeasurement(id) : nullptr)) {
        return SensorDefaultUnit(*hardware, unit, format);
    }
    // A custom or special unit belongs to no group, so there is no group default to take.
    if (IsSpecialUnitType(unit)) {
        return unit;
    }
    return format == kDefaultUnits ? GetGroupDefaultUnit(unit) : GetGroupUSDefaultUnit(unit);
}

JsonValue UnitEntry(UnitType unit, const QString& name)
{
    JsonValue entry;
    BuildUnitJson(entry, unit, name);
    return entry;
}

// The name is looked up for the chosen unit, not the requested one, so code and name in the entry
// agree.
JsonValue UnitEntryForFormat(const QUuid& id, UnitType unit, int32_t format)
{
    const UnitType chosen = UnitForFormat(id, unit, format);
    return UnitEntry(chosen, GetLocalizedUnitName(chosen));
}

// Returns the units that GetUnitsInGroup fills in for the given unit, in that order and with the
// names it supplies.
void GetUnitFamilyInfo(RequestContext& c)
{
    QList<UnitChoice> units;
    GetUnitsInGroup(RequestParams::Int(c.params, "unitType"), units);
    JsonValue list = JsonValue::array();
    for (const UnitChoice& unit : units) {
        list.push_back(UnitEntry(unit.mUnitType, unit.mName));
    }
    c.response.result = std::move(list);
}

void GetUnitFormatInfo(RequestContext& c)
{
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(c.params, "measurementEUID"));
    const UnitType unit = RequestParams::Int(c.params, "unitType");
    const int32_t format = RequestParams::Int(c.params, "unitFormat");
    c.response.result = UnitEntryForFormat(id, unit, format);
}

// One format applies to all pairs, and the answers keep the order of the pairs. Arrays of unequal
// length give an empty list.
void GetUnitFormatInfoList(RequestContext& c)
{
    const auto pairs = DataEngineRequests::ReadIdUnitPairs(c.params);
    const int32_t format = RequestParams::Int(c.params, "unitFormat");
    JsonValue list = JsonValue::array();
    for (const auto& [id, unit] : pairs) {
        list.push_back(UnitEntryForFormat(id, unit, format));
    }
    c.response.result = std::move(list);
}

void SetDefaultUnitsByUnitFormat(RequestContext& c)
{
    const int32_t format = RequestParams::Int(c.params, "unitFormat");
    ZDataSummaryDefinition definition;
    definition.AddChild(kSensorNode)->AddChild(kSourceNode);
    ZDataSummary root;
    DataEngineRequests::FillDataSummary(root, definition, -1, {});
    for (int32_t i = 0; i < root.GetChildCount(); ++i) {
        const ZDataSummary& sensor = *root.GetChild(i);
        for (int32_t j = 0; j < sensor.GetChildCount(); ++j) {
            const ZDataSummary* child = sensor.GetChild(j);
            auto* measurement = dynamic_cast<ZData::ISensorMeasurement*>(child->GetSource());
            const Halyx::IMeasurement* hardware = LinkedHardwareOf(measurement);
            // A null measurement also gives null hardware, so this one test covers the uses of
            // measurement below.
            if (child->GetKind() != kSourceNode || hardware == nullptr) {
                continue;
            }
            // The default is worked out from the base unit and not the current one, so the result
            // does not depend on formats applied earlier.
            const UnitType base = measurement->GetBaseUnit();
            const bool chosen = format == kDefaultUnits || format == kUSDefaultUnits;
            // With a format other than 0 or 1 the measurement goes back to its base unit. This
            // differs from UnitForFormat, which hands back the unit it was given.
            measurement->SetUnit(chosen ? SensorDefaultUnit(*hardware, base, format) : base);
        }
    }
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        // The format is stored whatever its value, after the measurements have been set.
        repository->SetUnitSystem(format);
    }
    c.response.result = true;
}

const RequestMethodEntry kUnitMethods[] = {
    {"GetUnitFamilyInfo", &GetUnitFamilyInfo},
    {"GetUnitFormatInfo", &GetUnitFormatInfo},
    {"GetUnitFormatInfoList", &GetUnitFormatInfoList},
    {"SetDefaultUnitsByUnitFormat", &SetDefaultUnitsByUnitFormat},
};

} // namespace

// The length is taken from the table, so a new row needs no other change here.
RequestMethodList DataEngineUnitMethods()
{
    return {kUnitMethods, std::size(kUnitMethods)};
}
