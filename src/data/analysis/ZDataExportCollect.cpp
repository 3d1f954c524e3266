/*
 * Gathers the measurements of the repository into bundles of columns that the writers can print
 * without touching the data layer again. CollectBundles sorts the measurements into those that
 * follow runs and those that do not, puts the latter into one leading bundle and then builds one
 * bundle per run. AddColumn copies texts and, where a role needs them, plain numbers, so a bundle
 * holds its own data. Clock measurements must stay at the front of the run list, because the
 * removal of clock columns counts from the front.
 */
#include "data/analysis/ZDataExport.h"

#include "core/strings/LabelFormats.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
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

#include <limits>

namespace {

// These kinds are compared with GetDataSourceType to decide what is skipped, what is a clock and
// what counts as measured.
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
const LocationMatch kLocationMatches[] = {
    {237, 49, 0, ZExportColumn::Latitude},   {237, 51, 1, ZExportColumn::Longitude},
    {237, 12, 4, ZExportColumn::Altitude},   {2038, 49, 5, ZExportColumn::Latitude},
    {2038, 51, 6, ZExportColumn::Longitude}, {2038, 12, 7, ZExportColumn::Altitude},
};

// Time and minutes are recognised by generic type alone, whatever the source. A location role
// needs a sensor measurement whose sensor id, generic type and hardware id all match one table
// row, so the same generic type on another sensor stays Other.
ZExportColumn::Role RoleOf(ZData::IDataMeasurement& measurement)
{
    const int32_t generic = measurement.GetGenericType();
    if (generic == 1)
        return ZExportColumn::Time;
    if (generic == 50 || generic == 52)
        return ZExportColumn::Minutes;
    auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(&measurement);
    if (measurement.GetDataSourceType() != kSensorKind || sensorMeasurement == nullptr)
        return ZExportColumn::Other;
    Halyx::ISensor* sensor = sensorMeasurement->GetSensor();
    Halyx::IMeasurement* hardware = sensorMeasurement->GetHardwareMeasurement();
    if (sensor == nullptr || hardware == nullptr)
        return ZExportColumn::Other;
    for (const LocationMatch& match : kLocationMatches) {
        // Sensor 2038 with generic type 12 and hardware id 7 matches the last row and becomes
        // Altitude; with hardware id 4 it matches nothing.
        if (match.mSensor == sensor->GetSensorID() && match.mGenericType == generic &&
            match.mMeasurement == hardware->GetID())
            return match.mRole;
    }
    return ZExportColumn::Other;
}

// Appends one data set of the measurement as a column. Without a reader it returns false and
// leaves the bundle as it was, which lets CollectBundles keep its count of clock columns exact.
bool AddColumn(ZExportBundle& bundle, ZData::IDataMeasurement& measurement, const QUuid& dataSetId,
               bool useChannelNames)
{
    ZData::IDataRead* read = measurement.GetDataRead(dataSetId);
    if (read == nullptr)
        return false;
    ZExportColumn column;
    // The display name is used only if both the export option and the measurement ask for it.
    const QString name = useChannelNames && measurement.GetShowChannelLabel()
                             ? measurement.GetDisplayLongName()
                             : measurement.GetLongName();
    column.mLabel = ComposeLabelWithUnits(name, measurement.GetUnitName(), false, false);
    if (ZData::IDataInfo* info = measurement.GetDataInfo(dataSetId)) {
        column.mDataSetName = info->GetName();
        // The first column with a valid start time sets the start of the whole bundle; an invalid
        // one leaves the place open for the next column.
        if (!bundle.mStart.isValid())
            bundle.mStart = info->GetStartTime();
    }
    column.mRole = RoleOf(measurement);
    const uint32_t count = read->GetCount();
    column.mCells.reserve(count);
    // Only columns with a role carry numbers, so mValues is either empty or as long as mCells.
    if (column.mRole != ZExportColumn::Other)
        column.mValues.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // A value that cannot be read is an empty cell, never the end of the export.
        ZStoredString text;
        // A result of 0 means the read succeeded. Something is pushed for each index, since a
        // skipped row would shift the later ones against the other columns.
        column.mCells.push_back(read->GetText(i, text) == 0 ? text.GetText() : QString());
        if (column.mRole != ZExportColumn::Other) {
            ZStoredValue value;
            const bool ok = read->GetValue(i, value) == 0 && !value.IsEmpty();
            // NaN marks a failed or empty reading and keeps the numbers aligned with the texts.
            column.mValues.push_back(ok ? value.GetRealOrNaN() : std::numeric_limits<double>::quiet_NaN());
        }
    }
    bundle.mColumns.push_back(std::move(column));
    return true;
}

} // namespace

std::vector<ZExportBundle> ZDataExport::CollectBundles(int32_t /*layout*/) const
{
    std::vector<ZExportBundle> bundles;
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr)
        return bundles;

    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    // Level 4, which is also the default of mSummaryLevel, is passed on as 0; other levels go
    // through unchanged.
    repository->ConstructDataSummary(summary, definition, mSummaryLevel == 4 ? 0 : mSummaryLevel, 1, -1, -1,
                                     {});
    QList<ZData::IDataMeasurement*> single;
    QList<ZData::IDataMeasurement*> runs;
    for (int i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* child = summary.GetChild(i);
        if (child == nullptr || child->GetKind() != SummaryKinds::kSourceNode)
            continue;
        auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(child->GetSource());
        if (measurement == nullptr)
            continue;
        const int32_t kind = measurement->GetDataSourceType();
        // Timer, index and frequency measurements never become columns.
        if (kind == kTimerKind || kind == kIndexKind || kind == kFrequencyKind)
            continue;
        qDebug().noquote() << "ZDataExport::IdentifyAllDataMeasurements Added"
                           << measurement->GetMeasurementName();
        // A measurement whose data sets do not track runs cannot be split by run, so it goes to
        // the common bundle.
        if (!measurement->GetDataSetsTrackRuns()) {
            single.append(measurement);
        } else if (kind == kTimeKind) {
            // Time first, the latest found leftmost.
            runs.insert(0, measurement);
        } else {
            runs.append(measurement);
        }
    }

    if (!single.isEmpty()) {
        ZExportBundle bundle;
        for (ZData::IDataMeasurement* measurement : single) {
            QList<QUuid> ids;
            // One measurement may have several data sets here, and each becomes a column of its
            // own in the same bundle.
            measurement->GetDataSetIDs(ids, kOrdinaryDataSets);
            for (const QUuid& id : ids)
                AddColumn(bundle, *measurement, id, mUseChannelNames);
        }
        if (!bundle.mColumns.empty())
            bundles.push_back(std::move(bundle));
    }

    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    // Without a parameter manager there are no runs, and the result holds at most the common
    // bundle.
    const QVector<int32_t> runNumbers =
        parameters != nullptr ? parameters->GetRunNumbers() : QVector<int32_t>();
    for (int32_t run : runNumbers) {
        if (run == kMonitorRun)
            continue;
        ZExportBundle bundle;
        bool measured = false;
        size_t timeColumns = 0;
        for (ZData::IDataMeasurement* measurement : runs) {
            // A measurement without a data set for this run adds no column, so the bundles of two
            // runs can differ in width.
            ZDataSet* dataSet = measurement->FindDataSet(kRunGroup, run);
            if (dataSet == nullptr ||
                !AddColumn(bundle, *measurement, dataSet->GetDataSetID(), mUseChannelNames))
                continue;
            const int32_t kind = measurement->GetDataSourceType();
            // Counted only after AddColumn succeeded, so the number equals the clock columns
            // really at the front. With two clocks and one column of a kind not listed below,
            // measured stays false, the first two columns go and the third remains.
            timeColumns += kind == kTimeKind ? 1 : 0;
            measured = measured || kind == kSensorKind || kind == kCalculationKind ||
                       kind == kVideoAnalysisKind || kind == kSenseAndControlKind;
        }
        // A run that recorded nothing but its clock is no run worth a table part; time leads the list.
        if (!measured)
            bundle.mColumns.erase(bundle.mColumns.begin(), bundle.mColumns.begin() + timeColumns);
        // A run left without columns adds no bundle, which also covers a run of nothing but
        // clocks.
        if (!bundle.mColumns.empty())
            bundles.push_back(std::move(bundle));
    }
    return bundles;
}
