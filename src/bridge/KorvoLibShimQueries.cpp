// Small queries of the request side: live values of engine measurements in a requested unit, a sensor
// constant, a timer sensor's variables, and the adapters that still wait for the user's choice.
#include "bridge/KorvoLibShim.h"

#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int32_t kChannelAdapterId = 221;

// A number from the page as an integer; out-of-range values are clamped, fractions cut off.
int32_t ToInt32(const JsonValue& number)
{
    const double value = number.get<double>();
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int32_t>(std::clamp(value, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

bool IsAwaitingAdapterId(int32_t sensorId)
{
    return sensorId == 266 || sensorId == 1129 || sensorId == 2055;
}

} // namespace

void KorvoLibShim::GetMeasurementSamples(const JsonValue& parameters, JsonValue& result) const
{
    result = JsonValue::array();
    if (!parameters.is_object()) {
        return;
    }
    const auto idList = parameters.find("MeasurementIDList");
    const auto unitList = parameters.find("UnitTypeList");
    const auto calibrationFlag = parameters.find("GetCalInfo");
    if (idList == parameters.end() || unitList == parameters.end() || calibrationFlag == parameters.end() ||
        !idList->is_array() || !unitList->is_array() || !calibrationFlag->is_boolean()) {
        return;
    }
    const JsonValue& ids = *idList;
    const JsonValue& units = *unitList;
    const bool withCalibration = calibrationFlag->get<bool>();
    const auto ignore = parameters.find("IgnoreSciNot");
    const bool noScientific = ignore != parameters.end() && ignore->is_boolean() && ignore->get<bool>();
    std::size_t count = ids.size();
    if (!units.empty() && units.size() < count) {
        count = units.size();
    }
    // A wrong type anywhere refuses the whole request rather than answering part of it.
    for (std::size_t i = 0; i < count; ++i) {
        if (!ids[i].is_string() || (!units.empty() && !units[i].is_number())) {
            qWarning() << "getMeasurementSamples: an id that is not text or a unit that is not a number at"
                       << i;
            return;
        }
    }
    const ZData::IRepository* repository = ZData::GetRepository();
    for (std::size_t i = 0; i < count; ++i) {
        const QUuid id(QString::fromStdString(ids[i].get<std::string>()));
        ZData::ISensorMeasurement* source =
            id.isNull() || repository == nullptr ? nullptr : repository->GetSensorMeasurement(id);
        int32_t unit = 0;
        if (!id.isNull()) {
            unit = !units.empty() ? ToInt32(units[i]) : (source != nullptr ? source->GetUnit() : 0);
        }
        JsonValue sample = JsonValue::object();
        BuildMeasurementValueJson(sample, source, unit, withCalibration, noScientific);
        result.push_back(std::move(sample));
    }
}

void KorvoLibShim::GetMeasurementConstantValue(const JsonValue& parameters, JsonValue& result)
{
    result = JsonValue::object();
    result["result"] = false;
    const auto euid = parameters.is_object() ? parameters.find("sensorEUID") : parameters.end();
    const auto measId = parameters.is_object() ? parameters.find("measID") : parameters.end();
    if (euid == parameters.end() || measId == parameters.end() || !euid->is_string() ||
        !measId->is_number()) {
        qWarning() << "getMeasurementConstantValue: \"sensorEUID\" must be text and \"measID\" a number";
        return;
    }
    // The page's text is compared as it stands: braces and lower case, as the engine writes EUIDs.
    const QString text = QString::fromStdString(euid->get<std::string>());
    const int32_t measurementId = ToInt32(*measId);
    QMutexLocker locker(&mMutex);
    for (const KLSSensorEntry* entry : mSensors) {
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

void KorvoLibShim::GetSensorsAwaitingDatasheet(JsonValue& result) const
{
    JsonValue awaiting = JsonValue::array();
    for (const KLSSensorEntry* entry : mSensors) {
        if (entry->sensor == nullptr) {
            continue;
        }
        const int32_t id = entry->sensor->GetSensorID();
        if (IsAwaitingAdapterId(id) && entry->adapterConfiguration != nullptr) {
            continue;
        }
        if ((id != kChannelAdapterId && !IsAwaitingAdapterId(id)) || entry->enabled) {
            continue;
        }
        JsonValue object = JsonValue::object();
        object["sensorEUID"] = entry->sensor->GetEUID().toString(QUuid::WithBraces).toStdString();
        object["sensorId"] = entry->datasheetId;
        if (entry->timerType != 0) {
            object["timerType"] = entry->timerType;
        }
        awaiting.push_back(std::move(object));
    }
    if (awaiting.empty()) {
        result = !mSensors.isEmpty();
    } else {
        result = std::move(awaiting);
    }
}
