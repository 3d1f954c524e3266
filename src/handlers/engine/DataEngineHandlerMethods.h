#pragma once

#include "core/json/Json.h"
#include "core/requests/RequestFrame.h"

#include <QUuid>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ZDataSummary;
class ZDataSummaryDefinition;

namespace ZData {
class IDataMeasurement;
class IDataSource;
} // namespace ZData

// The "DataEngineHandler" methods come in one list per source file; DataEngineHandler.cpp joins them
// into the object's one table. The shared writers below are used across those files.

// Measurement and sensor summaries (DataEngineHandlerSummaries.cpp).
RequestMethodList DataEngineSummaryMethods();
// Measurement properties, number formats, display ranges, sample period (DataEngineHandlerProperties.cpp).
RequestMethodList DataEnginePropertyMethods();
// Unit families and unit formats (DataEngineHandlerUnits.cpp).
RequestMethodList DataEngineUnitMethods();
// Runs and sensor data transfer (DataEngineHandlerRuns.cpp).
RequestMethodList DataEngineRunMethods();
// User-entered data (DataEngineHandlerUserData.cpp).
RequestMethodList DataEngineUserDataMethods();
// Opening, committing, cancelling and syncing a calculation edit (DataEngineHandlerCalcEdit.cpp).
RequestMethodList DataEngineCalcEditMethods();
// The calculator's line requests (DataEngineHandlerCalcLines.cpp).
RequestMethodList DataEngineCalcLineMethods();

namespace DataEngineRequests {

// A measurement id from the page: braced QUuid text; anything else is the null id.
QUuid ParseId(const std::string& text);
QUuid ParseId(const JsonValue& value);
// An optional member of params: absent, or of another JSON type (which is logged, not refused), gives
// the fallback; a number is truncated toward zero.
bool OptionalBool(const RequestContext& c, const char* key, bool fallback);
int32_t OptionalInt(const RequestContext& c, const char* key, int32_t fallback);

// --- DataEngineHandlerSummaries.cpp ---
// Fills the summary from the repository as the summary requests ask: shown and unshown sources (not
// hidden ones), run data sets, no unit filter.
void FillDataSummary(ZDataSummary& root, const ZDataSummaryDefinition& definition, int32_t genericType,
                     const std::vector<int32_t>& exclusions);
// The "measurementEUID" texts paired with the "unitType" numbers, in order; none when the arrays differ
// in length. An element of another type throws RequestParamError.
std::vector<std::pair<QUuid, int32_t>> ReadIdUnitPairs(const JsonValue& params);
// Whether a measurement has runs: any data set of any kind.
bool HasAnyDataSet(ZData::IDataSource& source);
// The description of a data source with hasRuns true for single values (100, 101) and the data-set
// rule for measurements (1000-1017), false otherwise.
JsonValue DescribeWithListRule(ZData::IDataSource& source);
// The sensor entries (the time entry first when asked and present).
JsonValue WriteSensorDataList(bool includeTime, int32_t genericTypeFilter,
                              const std::vector<int32_t>& exclusions);
// Appends the user-entered data (and sense-and-control) descriptions to userData and the
// calculations to calcs; both may be the same array.
void WriteUserDataLists(bool includeConstants, JsonValue& userData, JsonValue& calcs);

// --- DataEngineHandlerProperties.cpp ---
// Applies a property object to a data source (nothing when the id names none); user-entered data
// options read back into profile. A missing or mistyped required member throws RequestParamError;
// the steps before it stay done.
void ApplyMeasurementProperties(const QUuid& id, const JsonValue& properties, JsonValue& profile);

// --- DataEngineHandlerRuns.cpp ---
// Appends one run entry per run data set of the measurement, in list order.
void WriteRunList(JsonValue& array, ZData::IDataMeasurement& measurement);
// {measurement id: [run numbers]} for every measurement with runs of its own.
JsonValue WriteMeasurementsRunList();

// --- DataEngineHandlerUserData.cpp ---
// The ids of the user-entered data measurements whose runs go with the experiment's runs.
JsonValue WriteNonProtectedUEDList();

} // namespace DataEngineRequests
