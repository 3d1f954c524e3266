/*
 * Answers the page's question which sensors can be chosen for a channel. The candidates come from
 * a datasheet group picked by channel type and by the sensor already there, gain one timer setup
 * from the live list under a condition, take their names from the bridge where it has them, and
 * are then turned into JSON. The request function only reads the three parameters; the building is
 * done in ListForChannelType, which takes the datasheet database as an argument.
 */
#include "handlers/sensors/SensorSummaryHandler.h"

#include "bridge/KorvoLibShim.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/api/ISensor.h"
#include "handlers/UnlistedMethods.h"

#include <QList>
#include <QPair>
#include <QString>

#include <initializer_list>

namespace {

// These two channel types are the only ones that yield candidates; for others the answer is an
// empty array.
constexpr int32_t kChannelTypeAnalog = 1;
constexpr int32_t kChannelTypeDigital = 7;
constexpr int32_t kGroupAnalogSensors = 21;
constexpr int32_t kGroupPhotogateTimerSetups = 19;
constexpr int32_t kGroupTimerSetups = 20;
constexpr int32_t kTimerSetupWithoutGate = 23007;
constexpr int32_t kTimerSetupOfChannel198 = 23006;
constexpr int32_t kUnattachedTimerName = 11058;

bool IsOneOf(int32_t id, std::initializer_list<int32_t> ids)
{
    for (int32_t listed : ids) {
        if (id == listed) {
            return true;
        }
    }
    return false;
}

// Decides two things that must agree: which datasheet group is offered, and that
// PhotogateTimerCategory rather than TimerAdapterCategory sorts the candidates.
bool IsPhotogateAdapter(int32_t sensorId)
{
    return sensorId == 266 || sensorId == 2055;
}

// Timer categories of the candidates offered for the photogate adapters (266, 2055).
int32_t PhotogateTimerCategory(int32_t id)
{
    // The numbers differ from those of TimerAdapterCategory for the same setup: 23006 is 9 here
    // and 3 there, and 23015 is 8 here but unlisted there. An unlisted candidate gets 0, so a new
    // setup has to be entered in both functions.
    if (IsOneOf(id, {21036, 23004})) {
        return 10;
    }
    if (IsOneOf(id, {23001, 23002, 23003, 23005, 23008, 23009, 23010, 23018})) {
        return 11;
    }
    if (IsOneOf(id, {23006, 23007, 23011, 23019})) {
        return 9;
    }
    if (id == 23015) {
        return 8;
    }
    return IsOneOf(id, {23050, 23051, 23052, 23053}) ? 16 : 0;
}

// Timer categories of the candidates offered for the timer adapter (1129).
int32_t TimerAdapterCategory(int32_t id)
{
    // 21036 and 23004 share category 1 with the 23001 family here, while the photogate function
    // keeps them apart as 10 and 11.
    if (IsOneOf(id, {21036, 23001, 23002, 23003, 23004, 23005, 23008, 23009, 23010, 23018})) {
        return 1;
    }
    if (id == 23006) {
        return 3;
    }
    if (IsOneOf(id, {23007, 23011, 23019})) {
        return 2;
    }
    if (IsOneOf(id, {23012, 23013})) {
        return 4;
    }
    return IsOneOf(id, {23050, 23051, 23052, 23053}) ? 16 : 0;
}

// The live list changes on the data-engine worker; it is walked under the bridge's list lock.
bool HasUnattachedTimerSetup(const KorvoLibShim& bridge)
{
    bool found = false;
    bridge.ReadLists([&](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
        for (const KLSSensorEntry* entry : sensors) {
            // An entry may have no sensor object yet, hence the null test. Only a setup 23007 that
            // is not connected counts.
            if (entry->sensor != nullptr && entry->sensor->GetSensorID() == kTimerSetupWithoutGate &&
                !entry->sensor->IsConnected()) {
                found = true;
                // Leaves only the lambda, which ends the walk and lets ReadLists finish; the
                // result travels out through the captured variable.
                return;
            }
        }
    });
    return found;
}

void GetSensorSummaryListForChannelType(RequestContext& c)
{
    const int32_t channelType = RequestParams::Int(c.params, "channelType");
    const int32_t sensorId = RequestParams::Int(c.params, "sensorID");
    const int32_t channelId = RequestParams::Int(c.params, "channelID");
    c.response.result = SensorSummaryHandler::ListForChannelType(*ZDatasheetDatabase::GetInstance(),
                                                                 channelType, sensorId, channelId);
}

const RequestMethodEntry kMethods[] = {
    {"getSensorSummaryListForChannelType", &GetSensorSummaryListForChannelType},
};

// A method the object does not have is answered false, without the unsupported trace.
bool Preamble(RequestContext& c)
{
    if (ListsMethod(SensorSummaryHandler::Methods(), c.request.method)) {
        return true;
    }
    c.response.result = false;
    return false;
}

} // namespace

// For example channel type 7 with sensor 1129 on channel 198 reads group 20, drops 23006, and
// gives 23007 the sensor type 6 and the timer category 2.
JsonValue SensorSummaryHandler::ListForChannelType(const ZDatasheetDatabase& database, int32_t channelType,
                                                   int32_t sensorId, int32_t channelId)
{
    KorvoLibShim* bridge = KorvoLibShim::GetInstance();
    QList<QPair<QString, int32_t>> candidates;
    if (channelType == kChannelTypeAnalog) {
        // A digital channel needs a sensor ID other than 0, as the ID picks the group; with 0 the
        // list stays empty.
        database.GetGroupSensorList(kGroupAnalogSensors, candidates);
    } else if (channelType == kChannelTypeDigital && sensorId != 0) {
        database.GetGroupSensorList(
            IsPhotogateAdapter(sensorId) ? kGroupPhotogateTimerSetups : kGroupTimerSetups, candidates);
        // Added at the end of the list, and only while such a setup exists unconnected, so without
        // a bridge it is not offered.
        if (bridge != nullptr && HasUnattachedTimerSetup(*bridge)) {
            candidates.append(qMakePair(ZLocalizedStrings::GetInstance()->GetQString(kUnattachedTimerName),
                                        kTimerSetupWithoutGate));
        }
    }
    if (bridge != nullptr) {
        for (QPair<QString, int32_t>& candidate : candidates) {
            const QString name = bridge->GetSensorName(candidate.second);
            // An empty name from the bridge leaves the one from the datasheet or the string table.
            // This runs after the append above, so the added setup can be renamed as well.
            if (!name.isEmpty()) {
                candidate.first = name;
            }
        }
    }

    const std::string dataSheetPath = channelType == kChannelTypeAnalog ? "?" : "";
    const int32_t sensorType = channelType == kChannelTypeDigital ? 6 : 1;
    JsonValue summaries = JsonValue::array();
    for (const QPair<QString, int32_t>& candidate : candidates) {
        // Setup 23006 is left out on channel 198 only; other channels keep it.
        if (candidate.second == kTimerSetupOfChannel198 && channelId == 198) {
            continue;
        }
        JsonValue summary = {{"sensorName", candidate.first.toStdString()},
                             {"sensorId", candidate.second},
                             {"sensorType", sensorType},
                             {"dataSheetPath", dataSheetPath}};
        // The key is present only for sensors 266, 2055 and 1129; for others it is absent rather
        // than 0.
        if (IsPhotogateAdapter(sensorId)) {
            summary["timerCategoryType"] = PhotogateTimerCategory(candidate.second);
        } else if (sensorId == 1129) {
            summary["timerCategoryType"] = TimerAdapterCategory(candidate.second);
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

const RequestMethodTable& SensorSummaryHandler::Methods()
{
    // Built once, on the first call, and shared by later ones, so the returned reference stays
    // valid. Preamble looks methods up in this same table.
    static const RequestMethodTable table{"SensorSummaryHandler", kMethods, std::size(kMethods), &Preamble};
    return table;
}

void SensorSummaryHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
