// Small queries of the request side: live values of engine measurements in a requested unit, a sensor
// constant, a timer sensor's variables, and the adapters that still wait for the user's choice.
#include "bridge/KorvoLibShim.h"

#include "core/requests/RequestParams.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QMutexLocker>

namespace {

// Kept apart from the three ids below because GetSensorsAwaitingDatasheet treats an existing
// adapterConfiguration as a finished choice for those only, not for this one.
constexpr int32_t kChannelAdapterId = 221;

bool IsAwaitingAdapterId(int32_t sensorId)
{
    return sensorId == 266 || sensorId == 1129 || sensorId == 2055;
}

} // namespace

// Gives one sample per id, in the order asked. The result becomes an array first, so a missing
// list or flag leaves an empty array.
void KorvoLibShim::GetMeasurementSamples(const JsonValue& parameters, JsonValue& result) const
{
    result = JsonValue::array();
    const JsonValue* ids = RequestParams::Optional(parameters, "MeasurementIDList", &JsonValue::is_array);
    const JsonValue* units = RequestParams::Optional(parameters, "UnitTypeList", &JsonValue::is_array);
    const JsonValue* withCalibration =
        RequestParams::Optional(parameters, "GetCalInfo", &JsonValue::is_boolean);
    if (ids == nullptr || units == nullptr || withCalibration == nullptr) {
        return;
    }
    const JsonValue* ignore = RequestParams::Optional(parameters, "IgnoreSciNot", &JsonValue::is_boolean);
    const bool noScientific = ignore != nullptr && ignore->get<bool>();
    std::size_t count = ids->size();
    // A shorter unit list cuts the request: three ids with two units give two samples. An empty
    // unit list cuts nothing, and each measurement then uses its own unit. The cut also keeps the
    // unit index below in range.
    if (!units->empty() && units->size() < count) {
        count = units->size();
    }
    const ZData::IRepository* repository = ZData::GetRepository();
    for (std::size_t i = 0; i < count; ++i) {
        // An id that is not text or a unit that is not a number ends the request here.
        const QUuid id(QString::fromStdString((*ids)[i].get<std::string>()));
        // Text that is no valid UUID becomes a null id, and an unknown id has no source. A sample
        // is pushed in both cases, so the answers stay lined up with the ids.
        ZData::ISensorMeasurement* source =
            id.isNull() || repository == nullptr ? nullptr : repository->GetSensorMeasurement(id);
        int32_t unit = 0;
        if (!id.isNull()) {
            unit = !units->empty() ? RequestParams::TruncateToInt((*units)[i].get<double>())
                                   : (source != nullptr ? source->GetUnit() : 0);
        }
        JsonValue sample = JsonValue::object();
        BuildMeasurementValueJson(sample, source, unit, withCalibration->get<bool>(), noScientific);
        result.push_back(std::move(sample));
    }
}

// Answers with the constant's value and result true, or with result false and no value. A negative
// measID takes the sensor's first constant.
void KorvoLibShim::GetMeasurementConstantValue(const JsonValue& parameters, JsonValue& result)
{
    // Read before the lock: a parameter of the wrong type ends the request here.
    const QString text = QString::fromStdString(RequestParams::Text(parameters, "sensorEUID"));
    const int32_t measurementId = RequestParams::TruncateToInt(RequestParams::Number(parameters, "measID"));
    result = JsonValue::object();
    result["result"] = false;
    QMutexLocker locker(&mMutex);
    for (const KLSSensorEntry* entry : mSensors) {
        // The page's text is compared as it stands: braces and lower case, as the engine writes EUIDs.
        if (entry->sensor == nullptr || entry->sensor->GetEUID().toString(QUuid::WithBraces) != text) {
            continue;
        }
        for (const Halyx::IMeasurement* constant : entry->sensor->GetConstants()) {
            if (constant != nullptr && (measurementId < 0 || constant->GetID() == measurementId)) {
                result["value"] = constant->GetConstantValue();
                result["result"] = true;
                return;
            }
        }
    }
}

// Appends the values in the engine's order without clearing the vector. True means the sensor was
// found, even if it has no constants and nothing was added.
bool KorvoLibShim::GetTimerProperties(const QUuid& sensorEuid, std::vector<double>& values) const
{
    const KLSSensorEntry* entry = FindSensorByEuid(sensorEuid);
    if (entry == nullptr || entry->sensor == nullptr) {
        return false;
    }
    for (const Halyx::IMeasurement* variable : entry->sensor->GetConstants()) {
        if (variable != nullptr) {
            values.push_back(variable->GetConstantValue());
        }
    }
    return true;
}

// The answer has three forms: an array of waiting adapters, true when sensors are listed but none
// waits, and false when no sensor is listed.
void KorvoLibShim::GetSensorsAwaitingDatasheet(JsonValue& result) const
{
    JsonValue awaiting = JsonValue::array();
    for (const KLSSensorEntry* entry : mSensors) {
        if (entry->sensor == nullptr) {
            continue;
        }
        const int32_t id = entry->sensor->GetSensorID();
        // For these ids, a stored adapterConfiguration means the choice is made, whatever the
        // enabled flag says.
        if (IsAwaitingAdapterId(id) && entry->adapterConfiguration != nullptr) {
            continue;
        }
        // An enabled entry no longer waits, which is how DismissAdapterSensor takes an adapter off
        // this list without configuring it.
        if ((id != kChannelAdapterId && !IsAwaitingAdapterId(id)) || entry->enabled) {
            continue;
        }
        JsonValue object = JsonValue::object();
        object["sensorEUID"] = entry->sensor->GetEUID().toString(QUuid::WithBraces).toStdString();
        // This is the entry's datasheetId, not the sensor's own id that was used for filtering
        // above.
        object["sensorId"] = entry->datasheetId;
        if (entry->timerType != 0) {
            object["timerType"] = entry->timerType;
        }
        awaiting.push_back(std::move(object));
    }
    if (awaiting.empty()) {
        // Assigns a boolean, so the page has to check the type before reading the result as a
        // list.
        result = !mSensors.isEmpty();
    } else {
        result = std::move(awaiting);
    }
}
