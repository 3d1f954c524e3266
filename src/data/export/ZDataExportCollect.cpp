/*
 * Turns the experiment's measurements into the ZExportBundle lists that the writers work from. The
 * measurements come from a repository summary and are split into those without runs and those with
 * runs. CollectBundles then makes one data bundle per group of data sets that belong together, its
 * inputs matching the columns index for index, while CollectDataSetColumns copies the cell texts
 * into plain columns. The data bundles are entered in mBundles and belong to the exporter, so a
 * list from CollectBundles is usable only until DeleteBundles runs.
 */
#include "data/export/ZDataExport.h"

#include "core/strings/LabelFormats.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZDataSummary.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <limits>
#include <map>

namespace {

constexpr int32_t kSensorKind = 1000;
constexpr int32_t kTimeKind = 1002;
constexpr int32_t kTimerKind = 1004;
constexpr int32_t kIndexKind = 1006;
constexpr int32_t kCalculationKind = 1007;
constexpr int32_t kFrequencyKind = 1008;
constexpr int32_t kVideoAnalysisKind = 1009;
constexpr int32_t kSenseAndControlKind = 1013;
constexpr int32_t kRunGroup = 1;
constexpr int32_t kMonitorRun = -2;
constexpr int32_t kOrdinaryDataSets = 1;

// The GPS sensors: (sensor id, generic type, hardware measurement id) of latitude, longitude, altitude.
struct LocationMatch
{
    int32_t mSensor;
    int32_t mGenericType;
    int32_t mMeasurement;
    ZExportColumn::Role mRole;
};
// Both sensors use the same generic types but different measurement ids (49 goes with 0 under
// sensor 237 and with 5 under 2038), so a match needs all three numbers.
const LocationMatch kLocationMatches[] = {
    {237, 49, 0, ZExportColumn::Latitude},   {237, 51, 1, ZExportColumn::Longitude},
    {237, 12, 4, ZExportColumn::Altitude},   {2038, 49, 5, ZExportColumn::Latitude},
    {2038, 51, 6, ZExportColumn::Longitude}, {2038, 12, 7, ZExportColumn::Altitude},
};

// Time and minutes are settled by the generic type alone, before any sensor is looked at, so such
// columns need no hardware behind them. A location role needs the sensor kind, a sensor, a
// hardware measurement and a full table match: generic type 49 from a sensor that is not in the
// table gives Other.
ZExportColumn::Role RoleOf(ZData::IDataMeasurement& measurement)
{
    const int32_t generic = measurement.GetGenericType();
    if (generic == 1)
        return ZExportColumn::Time;
    // Both types share one role, which WriteRowDescription leaves out of a point's text.
    if (generic == 50 || generic == 52)
        return ZExportColumn::Minutes;
    // The cast gives null for a measurement without the sensor interface; the test below must come
    // before GetSensor is called.
    auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(&measurement);
    if (measurement.GetDataSourceType() != kSensorKind || sensorMeasurement == nullptr)
        return ZExportColumn::Other;
    Halyx::ISensor* sensor = sensorMeasurement->GetSensor();
    Halyx::IMeasurement* hardware = sensorMeasurement->GetHardwareMeasurement();
    if (sensor == nullptr || hardware == nullptr)
        return ZExportColumn::Other;
    for (const LocationMatch& match : kLocationMatches) {
        if (match.mSensor == sensor->GetSensorID() && match.mGenericType == generic &&
            match.mMeasurement == hardware->GetID())
            return match.mRole;
    }
    return ZExportColumn::Other;
}

// Fills everything but the cells. A data set without info or read access leaves the defaults:
// empty name, invalid mStart, count 0. AddColumn adds the cell texts itself; with a bundle they
// stay empty, because the rows are read from the bundle.
ZExportColumn DescribeColumn(ZData::IDataMeasurement& measurement, const QUuid& dataSetId,
                             bool useChannelNames)
{
    ZExportColumn column;
    column.mLabel = ZDataExport::ColumnLabel(measurement, measurement.GetUnitName(), useChannelNames);
    if (ZData::IDataInfo* info = measurement.GetDataInfo(dataSetId)) {
        column.mDataSetName = info->GetName();
        column.mStart = info->GetStartTime();
    }
    if (ZData::IDataRead* read = measurement.GetDataRead(dataSetId))
        column.mExpectedCount = read->GetCount();
    column.mRole = RoleOf(measurement);
    return column;
}

// A column read straight from its data set, for the layout without bundles.
bool AddColumn(ZExportBundle& bundle, ZData::IDataMeasurement& measurement, const QUuid& dataSetId,
               bool useChannelNames)
{
    ZData::IDataRead* read = measurement.GetDataRead(dataSetId);
    if (read == nullptr)
        return false;
    ZExportColumn column = DescribeColumn(measurement, dataSetId, useChannelNames);
    const uint32_t count = read->GetCount();
    column.mCells.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A value that cannot be read is an empty cell, never the end of the export.
        ZStoredString text;
        column.mCells.push_back(read->GetText(i, text) == 0 ? text.GetText() : QString());
    }
    bundle.mColumns.push_back(std::move(column));
    return true;
}

// Without a parameter manager the list is empty, so the loops over runs do nothing.
QVector<int32_t> RunNumbers()
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    return parameters != nullptr ? parameters->GetRunNumbers() : QVector<int32_t>();
}

// Data sets that are not runs but share an id across run measurements, with their measurements,
// in ascending order of the id.
std::map<QUuid, std::vector<ZData::IDataMeasurement*>>
NonRunGroups(const QList<ZData::IDataMeasurement*>& runs)
{
    std::map<QUuid, std::vector<ZData::IDataMeasurement*>> groups;
    for (ZData::IDataMeasurement* measurement : runs) {
        QList<ZData::IDataInfo*> dataSets;
        measurement->GetDataSets(dataSets, kOrdinaryDataSets);
        // Only the last data set is looked at, which counts on the list ending with its highest
        // group. With groups 1, 1, 3 the loop below runs and takes just the third.
        if (dataSets.isEmpty() || dataSets.last()->GetDataGroup() <= kRunGroup)
            continue;
        for (const ZData::IDataInfo* dataSet : dataSets) {
            // A group is created together with its first member, so no group in the map is empty.
            // Members keep the order of the list passed in, which puts time first.
            if (dataSet->GetDataGroup() != kRunGroup)
                groups[dataSet->GetDataSetID()].push_back(measurement);
        }
    }
    return groups;
}

// Decides whether a run holds more than its clock. A run in which no added input is of one of
// these kinds loses its time inputs in CollectBundles.
bool IsMeasuredKind(int32_t kind)
{
    return kind == kSensorKind || kind == kCalculationKind || kind == kVideoAnalysisKind ||
           kind == kSenseAndControlKind;
}

} // namespace

// Appends to both lists without clearing them; without a repository they stay as they were. The
// pointers outlive the local summary they are read from, so the measurements must be owned outside
// it.
void ZDataExport::IdentifyMeasurements(QList<ZData::IDataMeasurement*>& single,
                                       QList<ZData::IDataMeasurement*>& runs) const
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr)
        return;
    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    // Level 4, the default, means that the restriction decides: 3 with it, 0 without. Any other
    // level is passed on as it is, restricted or not.
    const int32_t level = mSummaryLevel == 4 ? (mRestrictToSelection ? 3 : 0) : mSummaryLevel;
    repository->ConstructDataSummary(summary, definition, level, 1, -1, -1, {});
    for (int i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        if (child == nullptr || child->GetKind() != SummaryKinds::kSourceNode)
            continue;
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(child->GetSource());
        if (measurement == nullptr)
            continue;
        const int32_t kind = measurement->GetDataSourceType();
        // Timer, index and frequency sources never become columns in either layout.
        if (kind == kTimerKind || kind == kIndexKind || kind == kFrequencyKind)
            continue;
        qDebug().noquote() << "ZDataExport::IdentifyAllDataMeasurements Added"
                           << measurement->GetMeasurementName();
        // The time-first rule below applies to run measurements only; those without runs keep the
        // summary's order.
        if (!measurement->GetDataSetsTrackRuns()) {
            single.append(measurement);
        } else if (kind == kTimeKind) {
            // Time first, the latest found leftmost.
            runs.insert(0, measurement);
        } else {
            runs.append(measurement);
        }
    }
}

// The short name wins over the channel name, so useChannelNames has no effect when shortName is
// set. The channel-qualified name needs both the caller's wish and the source's own
// GetShowChannelLabel.
QString ZDataExport::ColumnLabel(const ZData::IDataSource& source, const QString& unit, bool useChannelNames,
                                 bool shortName)
{
    const QString name = shortName                                         ? source.GetShortName()
                         : useChannelNames && source.GetShowChannelLabel() ? source.GetDisplayLongName()
                                                                           : source.GetLongName();
    return ComposeLabelWithUnits(name, unit, false, false);
}

// Source and data set must both match, since one source has a data set per run. A restricted
// export with an empty selection accepts nothing.
bool ZDataExport::Selected(const ZDataToken& token) const
{
    if (!mRestrictToSelection)
        return true;
    return std::any_of(mSelection.begin(), mSelection.end(), [&](const ZDataToken& chosen) {
        return chosen.GetDataSourceID() == token.GetDataSourceID() &&
               chosen.GetDataSetID() == token.GetDataSetID();
    });
}

// Returns null without a repository or when no bundle could be made; AddInput and FinishBundle
// accept that null and answer false, so callers may carry on. A bundle that is returned still has
// its input changes open.
ZData::IDataBundle* ZDataExport::CreateBundle(int32_t alignmentMode)
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataBundle* bundle = repository != nullptr ? repository->CreateDataBundleND(this) : nullptr;
    if (bundle == nullptr)
        return nullptr;
    // Recorded before it is set up, so DeleteBundles releases it however the collection goes on.
    mBundles.push_back(bundle);
    bundle->DisableInputStats();
    bundle->SetAlignmentMode(alignmentMode);
    bundle->SetLengthMode(2);
    bundle->SetGenericTokenMode(0);
    bundle->SetAllInputsFixed(true);
    // Stays open across the AddInput and RemoveInput calls and is closed by EndInputChanges, in
    // FinishBundle or directly in CollectBundles.
    bundle->BeginInputChanges();
    return bundle;
}

// On false neither an input nor a column was added, so the two lists still agree.
bool ZDataExport::AddInput(ZExportBundle& bundle, ZData::IDataMeasurement& measurement,
                           const QUuid& dataSetId) const
{
    ZData::IDataInfo* info = measurement.GetDataInfo(dataSetId);
    if (bundle.mBundle == nullptr || info == nullptr || !Selected(info->GetDataToken()))
        return false;
    const int32_t input = bundle.mBundle->AddInput(info->GetDataToken());
    if (input < 0)
        return false;
    // Columns and inputs stay index for index.
    bundle.mColumns.resize(static_cast<size_t>(input) + 1);
    // Input 3 makes four columns and fills the last. This counts on new inputs getting rising
    // indexes: a lower one would make the resize cut off columns already described.
    bundle.mColumns[static_cast<size_t>(input)] = DescribeColumn(measurement, dataSetId, mUseChannelNames);
    // The first input with a valid start sets the bundle's start, which the KML writer falls back
    // on when the latitude column has none.
    if (!bundle.mStart.isValid())
        bundle.mStart = info->GetStartTime();
    return true;
}

// After false the caller must drop its ZExportBundle, as no data bundle is behind it any more.
bool ZDataExport::FinishBundle(ZExportBundle& bundle)
{
    if (bundle.mBundle == nullptr)
        return false;
    bundle.mBundle->EndInputChanges(true);
    if (!bundle.mColumns.empty())
        return true;
    // Taken off the list before it is deleted; otherwise DeleteBundles would touch it again after
    // its release.
    mBundles.erase(std::remove(mBundles.begin(), mBundles.end(), bundle.mBundle), mBundles.end());
    if (ZData::IRepository* repository = ZData::GetRepository())
        repository->DeleteDataBundle(bundle.mBundle);
    bundle.mBundle = nullptr;
    return false;
}

// Afterwards the mBundle pointers in lists handed out earlier are dangling. Emptying mBundles
// makes a further call do nothing.
void ZDataExport::DeleteBundles()
{
    ZData::IRepository* repository = ZData::GetRepository();
    for (ZData::IDataBundle* bundle : mBundles) {
        bundle->BeginUpdate();
        if (repository != nullptr)
            repository->DeleteDataBundle(bundle);
    }
    mBundles.clear();
}

// The result lists the measurements without runs first, then one bundle per run in the order of
// the run numbers, then the groups of other data sets by ascending id. The layout serves as
// alignment mode for the last two.
std::vector<ZExportBundle> ZDataExport::CollectBundles(int32_t layout)
{
    std::vector<ZExportBundle> bundles;
    QList<ZData::IDataMeasurement*> single;
    QList<ZData::IDataMeasurement*> runs;
    IdentifyMeasurements(single, runs);

    if (!single.isEmpty()) {
        ZExportBundle bundle;
        // Mode 1 whatever the layout, the same mode that runs without time sampling are given
        // below.
        bundle.mBundle = CreateBundle(1);
        for (ZData::IDataMeasurement* measurement : single) {
            QList<QUuid> ids;
            measurement->GetDataSetIDs(ids, kOrdinaryDataSets);
            for (const QUuid& id : ids)
                AddInput(bundle, *measurement, id);
        }
        if (FinishBundle(bundle))
            bundles.push_back(std::move(bundle));
    }

    const QVector<int32_t> runNumbers = RunNumbers();
    for (int32_t run : runNumbers) {
        if (run == kMonitorRun)
            continue;
        ZExportBundle bundle;
        bundle.mBundle = CreateBundle(layout);
        bool measured = false;
        bool sampledInTime = false;
        std::vector<uint32_t> timeInputs;
        for (ZData::IDataMeasurement* measurement : runs) {
            const ZData::IDataInfo* dataSet = measurement->FindDataSet(kRunGroup, run);
            if (dataSet == nullptr || !AddInput(bundle, *measurement, dataSet->GetDataSetID()))
                continue;
            // One accepted input with independent variable type 1 is enough to keep the requested
            // alignment. Data sets refused by AddInput never get here and have no say.
            sampledInTime = sampledInTime || dataSet->GetIndVarType() == 1;
            const int32_t kind = measurement->GetDataSourceType();
            // AddInput has just put its column last, so size minus one is the index of that input.
            if (kind == kTimeKind)
                timeInputs.push_back(static_cast<uint32_t>(bundle.mColumns.size() - 1));
            measured = measured || IsMeasuredKind(kind);
        }
        // A run that recorded nothing but its clock is no run worth a table part.
        if (!measured && bundle.mBundle != nullptr) {
            // Goes from the highest index down, because each removal shifts the later ones. With
            // time inputs 0 and 1, removing 0 first would turn 1 into 0 and the second removal
            // would miss it. If no column is left, FinishBundle releases the bundle.
            for (auto it = timeInputs.rbegin(); it != timeInputs.rend(); ++it) {
                bundle.mBundle->RemoveInput(*it);
                bundle.mColumns.erase(bundle.mColumns.begin() + *it);
            }
        }
        // Typed-in columns and what is calculated from them have rows, not times: a time
        // alignment would find no time to align them on and leave the run without rows.
        if (!sampledInTime && bundle.mBundle != nullptr)
            bundle.mBundle->SetAlignmentMode(1);
        if (FinishBundle(bundle))
            bundles.push_back(std::move(bundle));
    }

    if (runs.size() > 1) {
        const auto groups = NonRunGroups(runs);
        for (const auto& [id, members] : groups) {
            // A group that holds only a time measurement has nothing to set beside its times.
            if (members.empty() || (members.size() == 1 && members.front()->GetDataSourceType() == kTimeKind))
                continue;
            ZExportBundle bundle;
            bundle.mBundle = CreateBundle(layout);
            if (bundle.mBundle == nullptr)
                continue;
            for (ZData::IDataMeasurement* measurement : members)
                AddInput(bundle, *measurement, id);
            // Closed directly instead of through FinishBundle, so a group whose inputs were all
            // refused still yields a bundle, one without columns. Code that walks the list must
            // allow for that, as HasColumns does.
            bundle.mBundle->EndInputChanges(true);
            bundles.push_back(std::move(bundle));
        }
    }
    return bundles;
}

// Puts every column into one ZExportBundle without a data bundle, so nothing here has to be
// released. Columns may differ in length, since each has the count of its own data set. They
// follow each other as in CollectBundles: no runs, then run by run, then the shared groups.
std::vector<ZExportBundle> ZDataExport::CollectDataSetColumns() const
{
    QList<ZData::IDataMeasurement*> single;
    QList<ZData::IDataMeasurement*> runs;
    IdentifyMeasurements(single, runs);
    ZExportBundle columns;
    for (ZData::IDataMeasurement* measurement : single) {
        QList<QUuid> ids;
        measurement->GetDataSetIDs(ids, kOrdinaryDataSets);
        for (const QUuid& id : ids)
            AddColumn(columns, *measurement, id, mUseChannelNames);
    }
    const QVector<int32_t> runNumbers = RunNumbers();
    for (int32_t run : runNumbers) {
        for (ZData::IDataMeasurement* measurement : runs) {
            // A measurement that has no data set for this run gets no column, not an empty one.
            if (const ZData::IDataInfo* dataSet = measurement->FindDataSet(kRunGroup, run))
                AddColumn(columns, *measurement, dataSet->GetDataSetID(), mUseChannelNames);
        }
    }
    if (runs.size() > 1) {
        const auto groups = NonRunGroups(runs);
        for (const auto& [id, members] : groups) {
            if (members.size() == 1 && members.front()->GetDataSourceType() == kTimeKind)
                continue;
            for (ZData::IDataMeasurement* measurement : members)
                AddColumn(columns, *measurement, id, mUseChannelNames);
        }
    }
    std::vector<ZExportBundle> bundles;
    // With no columns the list itself is empty, so callers can test it instead of looking into a
    // bundle.
    if (!columns.mColumns.empty())
        bundles.push_back(std::move(columns));
    return bundles;
}
