#include "coding/LuaBridge.h"
#include "coding/LuaBridgeFunctions.h"
#include "coding/SenseAndControlViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr UnitType kCustomUnit = 0x8000;
constexpr UnitType kNoUnit = -1;
constexpr int32_t kNumericDataType = 1;
constexpr int32_t kLiveGroup = 1;
constexpr int64_t kMaxListLength = 1024;
// The first read of a run waits for data this many times this long.
constexpr int kFirstReadPolls = 40;
constexpr double kFirstReadPollMs = 50.0;
// Time a posted write has to land before the script reads it back.
constexpr double kWriteWaitMs = 20.0;

ZData::IDataMeasurement* FindMeasurement(const QString& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr
               ? dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSetSource(QUuid::fromString(id)))
               : nullptr;
}

bool IsLiveSensorMeasurement(ZData::IDataMeasurement& measurement, const QString& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::ISensorMeasurement* sensor =
        repository != nullptr ? repository->GetSensorMeasurement(QUuid::fromString(id)) : nullptr;
    return measurement.GetDataSourceType() != DataMeasSourceType::SensorMeasurement ||
           (sensor != nullptr && sensor->IsReadyToRecord());
}

// What one look at a data set found, taken on the engine's thread.
struct DataSetLook
{
    int32_t code = LuaBridge::kReasonBreak;
    bool found = false;
    uint32_t count = 0;
    ZStoredValue value;
    ZStoredString text;
    bool textRead = false;
};

// Looks at the data set until it has data, while the run's first-read flag asks for it: up to 40 times,
// 50 ms apart. Ends the run when the break comes first.
DataSetLook LookWithFirstReadWait(lua_State* state, const std::function<void(DataSetLook&)>& look)
{
    LuaRunState& run = LuaBridge::RunStateOf(state);
    for (int poll = 0;; ++poll) {
        auto found = std::make_shared<DataSetLook>();
        if (!LuaBridge::CallOnEngine(state, [look, found] { look(*found); })) {
            LuaBridge::RaiseBreak(state, LuaBridge::kReasonBreak);
        }
        LuaBridge::RaiseIfFailed(state, found->code);
        if (!found->found || !run.mFirstRead) {
            return *found;
        }
        if (found->count != 0) {
            run.mFirstRead = false;
            return *found;
        }
        if (poll == kFirstReadPolls) {
            return *found;
        }
        if (!LuaBridge::Wait(state, kFirstReadPollMs)) {
            LuaBridge::RaiseBreak(state, LuaBridge::kReasonBreak);
        }
    }
}

// Hands the write to the engine without waiting for it, then gives it time to land. An engine that refuses
// work is stopping: the run ends.
void WriteAndWait(lua_State* state, std::function<void()> write)
{
    if (!LuaBridge::PostToEngine(state, std::move(write)) || !LuaBridge::Wait(state, kWriteWaitMs)) {
        LuaBridge::RaiseBreak(state, LuaBridge::kReasonBreak);
    }
}

} // namespace

namespace LuaBridge {

uint32_t SleepDuration(int64_t whole, double number)
{
    if (whole == 0 && number != 0.0 && !std::isnan(number)) {
        constexpr double kLimit = 9223372036854775807.0;
        const double rounded = std::trunc(number + 0.5);
        whole = rounded >= kLimit    ? std::numeric_limits<int64_t>::max()
                : rounded <= -kLimit ? std::numeric_limits<int64_t>::min()
                                     : static_cast<int64_t>(rounded);
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

void ConvertToUnit(ZStoredValue& value, UnitType measurementUnit, UnitType requestedUnit)
{
    if (requestedUnit == measurementUnit || measurementUnit == kCustomUnit || measurementUnit == kNoUnit) {
        return;
    }
    ZUnitConverter converter;
    converter.SetBaseUnit(measurementUnit);
    converter.SetConverterUnit(requestedUnit);
    converter.ConvertFromBaseUnit(value);
}

int64_t ListLength(int64_t count)
{
    return std::clamp<int64_t>(count, 0, kMaxListLength);
}

int LuaBridgePrint(lua_State* /*state*/)
{
    return 0;
}

int LuaBridgeSleep(lua_State* state)
{
    const uint32_t duration = SleepDuration(WholeArg(state, 1), NumberArg(state, 1));
    if (!Wait(state, static_cast<double>(duration))) {
        RaiseBreak(state, kReasonBreak);
    }
    return 0;
}

int LuaBridgeGetElapsedTime(lua_State* state)
{
    lua_pushnumber(state, RunStateOf(state).mStopwatch.GetElapsedMs());
    return 1;
}

int LuaBridgeReadMeasurement(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const auto unit = static_cast<UnitType>(WholeArg(state, 2));
    const bool ignoreErrors = IgnoresHardwareErrors(state);
    const DataSetLook found = LookWithFirstReadWait(state, [id, unit, ignoreErrors](DataSetLook& look) {
        ZData::IDataMeasurement* measurement = FindMeasurement(id);
        if (measurement == nullptr) {
            return;
        }
        if (!ignoreErrors && !IsLiveSensorMeasurement(*measurement, id)) {
            look.code = kReasonNotLive;
            return;
        }
        ZData::IDataRead* read = measurement->GetLatestDataRead(kLiveGroup);
        if (read == nullptr) {
            return;
        }
        look.found = true;
        look.count = read->GetCount();
        // An empty data set still has the value the hardware stream delivered last.
        if (read->GetLastValue(look.value) != 0) {
            read->GetLiveValue(look.value);
        }
        ConvertToUnit(look.value, measurement->GetBaseUnit(), unit);
    });
    lua_pushnumber(state, found.found ? SenseAndControlViewModel::GetValueOrNaN(found.value) : 0.0);
    return 1;
}

int LuaBridgeWriteNumericUED(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const double value = NumberArg(state, 2);
    const double timeMs = RunStateOf(state).mStopwatch.GetElapsedMs();
    WriteAndWait(state,
                 [id, value, timeMs] { SenseAndControlViewModel::WriteNumericValue(id, value, timeMs); });
    return 0;
}

int LuaBridgeWriteTextUED(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const QString text = TextArg(state, 2);
    WriteAndWait(state, [id, text] { SenseAndControlViewModel::WriteTextValue(id, text); });
    return 0;
}

int LuaBridgeCreateListFromUEDDataSet(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const QUuid dataSetId = QUuid::fromString(TextArg(state, 2));
    struct List
    {
        bool numeric = false;
        std::vector<ZStoredValue> values;
        std::vector<ZStoredString> texts;
    };
    auto list = std::make_shared<List>();
    if (!CallOnEngine(state, [id, dataSetId, list] {
            ZData::IDataMeasurement* measurement = FindMeasurement(id);
            if (measurement == nullptr ||
                measurement->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
                return;
            }
            ZData::IDataRead* read = measurement->GetDataRead(dataSetId);
            if (read == nullptr) {
                return;
            }
            auto count = static_cast<uint32_t>(ListLength(read->GetCount()));
            list->numeric = measurement->GetDataType() == kNumericDataType;
            const uint32_t failed = list->numeric ? read->GetValues(0, count, list->values)
                                                  : read->GetTexts(0, count, list->texts);
            if (failed != 0) {
                list->values.clear();
                list->texts.clear();
            }
        })) {
        RaiseBreak(state, kReasonBreak);
    }
    const auto length = static_cast<int>(
        ListLength(static_cast<int64_t>(list->numeric ? list->values.size() : list->texts.size())));
    lua_createtable(state, length, 0);
    for (int i = 0; i < length; ++i) {
        if (list->numeric) {
            lua_pushnumber(state, SenseAndControlViewModel::GetValueOrNaN(list->values[i]));
        } else {
            const QByteArray text = list->texts[i].GetText().toUtf8();
            lua_pushlstring(state, text.constData(), static_cast<std::size_t>(text.size()));
        }
        lua_rawseti(state, -2, i + 1);
    }
    return 1;
}

int LuaBridgeGetLastValueFromUEDDataSet(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const DataSetLook found = LookWithFirstReadWait(state, [id](DataSetLook& look) {
        ZData::IDataMeasurement* measurement = FindMeasurement(id);
        if (measurement == nullptr ||
            measurement->GetDataSourceType() != DataMeasSourceType::UserEnteredData) {
            return;
        }
        ZData::IDataRead* read = measurement->GetDataRead(measurement->GetDefaultLatestDataSetID());
        if (read == nullptr) {
            return;
        }
        look.found = true;
        look.count = read->GetCount();
        look.textRead = read->GetLastText(look.text) == 0;
    });
    const QByteArray text = found.textRead ? found.text.GetText().toUtf8() : QByteArray();
    lua_pushlstring(state, text.constData(), static_cast<std::size_t>(text.size()));
    return 1;
}

int LuaBridgeZeroSensor(lua_State* state)
{
    const QString id = TextArg(state, 1);
    const bool ignoreErrors = IgnoresHardwareErrors(state);
    auto present = std::make_shared<bool>(false);
    CheckOnEngine(state, [id, ignoreErrors, present] {
        Halyx::IHalyx* root = Halyx::GetHalyx();
        Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(QUuid::fromString(id)) : nullptr;
        *present = sensor != nullptr && sensor->IsConnected();
        return *present || ignoreErrors ? kReasonBreak : kReasonSensorMissing;
    });
    if (!*present) {
        return 0;
    }
    if (RunStateOf(state).mFirstRead) {
        LookWithFirstReadWait(state, [id](DataSetLook& look) {
            Halyx::IHalyx* root = Halyx::GetHalyx();
            Halyx::ISensor* sensor =
                root != nullptr ? root->FindSensorByUuid(QUuid::fromString(id)) : nullptr;
            ZData::IRepository* repository = ZData::GetRepository();
            const QList<Halyx::IMeasurement*> measurements =
                sensor != nullptr ? sensor->GetMeasurements(false) : QList<Halyx::IMeasurement*>();
            if (repository == nullptr || measurements.isEmpty() || measurements.first() == nullptr) {
                return;
            }
            auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(
                repository->GetDataSetSource(measurements.first()->GetEUID()));
            ZData::IDataRead* read =
                measurement != nullptr ? measurement->GetLatestDataRead(kLiveGroup) : nullptr;
            if (read != nullptr) {
                look.found = true;
                look.count = read->GetCount();
            }
        });
    }
    CallOnEngine(state, [id] {
        Halyx::IHalyx* root = Halyx::GetHalyx();
        if (Halyx::ISensor* sensor =
                root != nullptr ? root->FindSensorByUuid(QUuid::fromString(id)) : nullptr) {
            sensor->Zero();
        }
    });
    return 0;
}

} // namespace LuaBridge
