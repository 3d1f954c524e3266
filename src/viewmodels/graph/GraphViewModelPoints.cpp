/*
 * Connects runs to a graph's dependent axes and answers point requests about them as JSON.
 * ConnectDataInterfaceLocked finds or creates a data bundle for an axis and run, files it in
 * mDataInterfaces and mAxisDataInterfaces and hands back its id; the point, slope, anchor and
 * delta requests then use that id to look the bundle up, so connecting comes first. Input 0 of a
 * bundle is the independent value and input 1 the dependent one. Direct reads fill the response at
 * once, while nearest-point and interpolation requests answer with an empty object and subscribe
 * to an event for the outcome. Axis bound changes caused by a read are raised after the answer is
 * filled.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/DataAdapterDescriptor.h"
#include "core/ids/SharedEnums.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/util/ZColor.h"
#include "core/values/IUnitInfoSource.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataAdapterDescriptor.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundle2D.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IRepository.h"
#include "data/sets/ZDataSet.h"

#include <QReadLocker>
#include <QWriteLocker>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Both the lookup of one run and the listing of run numbers use this kind, so a listed number can
// be passed back to connect.
constexpr int32_t kRunGroupKind = 1;
// Attribute flag of values inside a selection.
constexpr uint32_t kSelectedFlag = 0x10000;

std::string PointsIdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// The cast gives null for a null bundle as well as for one of another type, so callers need just
// one null check.
ZData::IDataBundle2D* AsPairs(ZData::IDataBundle* bundle)
{
    return dynamic_cast<ZData::IDataBundle2D*>(bundle);
}

double PointNumber(const ZStoredValue& value)
{
    return value.GetRealOrNaN();
}

// The pair and its texts at an index the bundle holds; the read's code.
uint32_t ReadPointAt(ZData::IDataBundle2D* pairs, int32_t index, ZStoredValue& x, ZStoredValue& y,
                     QString& xText, QString& yText)
{
    // The range is tested while the index is still signed: cast first, -1 would turn into
    // 4294967295. On this path the outputs keep whatever the caller put in them.
    if (index < 0 || index >= pairs->GetAlignedCount()) {
        return DataErrorCode::InvalidIndex;
    }
    const uint32_t valueCode = pairs->GetDataPoint(static_cast<uint32_t>(index), x, y);
    const uint32_t textCode = pairs->GetDataPointText(static_cast<uint32_t>(index), xText, yText);
    // A failed value read outranks a failed text read, but the text is requested either way.
    return valueCode != DataErrorCode::NoError ? valueCode : textCode;
}

// Ties a statistic to its localized label. The row {4, 20193} is shown when the flags contain 1 <<
// 4, takes entry 4 of the result and uses string 20193.
struct StatisticsLabel
{
    uint32_t bit;
    int32_t labelId;
};

// Output order of the statistics lines; the bit is also the statistic's index in the result.
constexpr StatisticsLabel kStatisticsLabels[] = {{4, 20193}, {0, 20191}, {1, 20187},
                                                 {2, 20189}, {3, 20201}, {6, 20195}};

} // namespace

// Holds the write lock for the whole connect, because the helper changes the bundle maps and does
// no locking of its own.
void GraphViewModel::ConnectToDataInterface(const QUuid& axisId, int32_t runNumber, JSONRPCResponse& response)
{
    QWriteLocker locker(&mLock);
    const int32_t code = ConnectDataInterfaceLocked(axisId, runNumber, response.result);
    if (code != 0) {
        SetConnectError(response, 4, code);
    }
}

// The caller must hold mLock for writing. Returns 0 on success, otherwise the code of the first
// check that failed; the answer is written only on success.
int32_t GraphViewModel::ConnectDataInterfaceLocked(const QUuid& axisId, int32_t runNumber, JsonValue& answer)
{
    if (axisId.isNull()) {
        return 6;
    }
    if (runNumber == 0) {
        return 4;
    }
    const auto axisIt = mDependentAxes.constFind(axisId);
    if (axisIt == mDependentAxes.constEnd()) {
        return 18;
    }
    const GraphAxis axis = axisIt.value();
    const ZDataToken axisToken = axis.token;
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(axisToken.GetDataSourceID()) : nullptr;
    if (measurement == nullptr) {
        return 21;
    }
    // A run without a data set is refused unless ConnectsRunsWithoutData allows it, so the data
    // set may still be null from here on.
    ZData::IDataInfo* dataSet = measurement->FindDataSet(kRunGroupKind, runNumber);
    if (dataSet == nullptr && !ConnectsRunsWithoutData()) {
        return 32;
    }
    // Read before the bundle lookup, so a reused bundle is also answered with the run's current
    // color and symbol. Without a data set the color stays default-constructed and the symbol
    // stays -1.
    ZColor color;
    int32_t symbol = -1;
    if (dataSet != nullptr) {
        color = dataSet->GetColor();
        symbol = dataSet->GetSymbol().GetShape();
    }

    // An existing bundle for this axis and run is reused as it is; inputs, quick calculation and
    // event handlers are set up only for a new one.
    ZData::IDataBundle* bundle = FindDataInterface(axisId, runNumber);
    if (bundle == nullptr) {
        bundle = CreateDataBundle();
        if (bundle == nullptr) {
            return 23;
        }
        ConfigureDataBundle(bundle);
        // The run's own token is preferred, with the axis token standing in when there is no data
        // set. Its unit type is then overwritten with the axis's, so every run connected to the
        // axis is given the same unit.
        ZDataToken dependent = dataSet != nullptr ? dataSet->GetDataToken() : axisToken;
        dependent.SetUnitType(axisToken.GetUnitType());
        bundle->SetInputSource(1, dependent);
        // All three conditions must hold before the index replaces the independent axis as input
        // 0: the model asks for it, the dependent data is user-entered and the independent axis is
        // time.
        const bool userDataOnTime = UsesIndexForUserDataOnTime() &&
                                    axisToken.GetDataSourceType() == DataMeasSourceType::UserEnteredData &&
                                    mIndependentAxis.token.GetDataSourceType() == DataMeasSourceType::Time;
        bundle->SetInputSource(0, userDataOnTime ? repository->GetIndexToken() : mIndependentAxis.token);

        const QUuid bundleId = bundle->GetBundleId();
        // Both maps need the entry: one finds the bundle by its id, the other lists the bundle ids
        // that belong to an axis.
        mDataInterfaces.insert(bundleId, bundle);
        mAxisDataInterfaces[axisId].append(bundleId);
        // Zero or less means no quick calculation. The two descriptor types differ, so the fields
        // are carried over one by one, and the change goes to input 1, leaving the independent
        // values alone.
        if (axis.appliedQuickCalc > 0) {
            const DataAdapterDescriptor quickCalc = MakeQuickCalcAdapterDescriptor(axis.appliedQuickCalc);
            ZDataAdapterDescriptor change;
            change.mOperation = quickCalc.mMode;
            change.mAdapterType = quickCalc.mAdapterType;
            change.mRank = quickCalc.mKind;
            change.mParameter1 = quickCalc.mArgument1;
            change.mParameter2 = quickCalc.mArgument2;
            change.mParameter3 = quickCalc.mArgument3;
            bundle->ApplyInputAdapterChange(1, change);
        }
        // Subscribing twice keeps one subscription.
        bundle->DataStatsEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnStatisticsComplete));
        bundle->InputDataSetDeletedEvent.AddHandler(
            MakeDelegate(this, &GraphViewModel::OnInputDataSetDeleted));
    }
    answer = {{"DataInterfaceID", PointsIdText(bundle->GetBundleId())},
              {"DataColor", color.ToHexString().toStdString()},
              {"DataSymbol", symbol}};
    return 0;
}

// Starts a search and answers with an empty object, also when the axis or bundle is unknown. The
// unnamed flag has no effect.
void GraphViewModel::FindNearestPoint(const QUuid& axisId, const QUuid& dataInterfaceId, double x, double y,
                                      bool, JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    const auto axisIt = mDependentAxes.constFind(axisId);
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (axisIt == mDependentAxes.constEnd() || pairs == nullptr) {
        return;
    }
    // Subscribed before the search starts, so a result raised straight away still reaches the
    // handler. RemoveSelection takes this handler off again.
    pairs->FindNearestPointEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnNearestPointFound));
    const double independentScale = mIndependentAxis.scale;
    // Relates the two axis scales for the distance measure: a dependent scale of 50 and an
    // independent one of 100 give 0.5. A zero independent scale falls back to 1.0 instead of
    // dividing by zero.
    const double ratio = independentScale != 0.0 ? axisIt->scale / independentScale : 1.0;
    pairs->StartNearestPointSearch(x, y, 1.0, ratio, false);
}

void GraphViewModel::RequestInterpolatedValues(const QUuid& dataInterfaceId, double x,
                                               JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (pairs == nullptr) {
        return;
    }
    // As with the nearest-point search, the handler must be in place before the request goes out.
    pairs->InterpolatedValuesEvent.AddHandler(MakeDelegate(this, &GraphViewModel::OnInterpolatedValues));
    // Linear interpolation of the dependent input.
    pairs->RequestInterpolation(1, ZStoredValue(x), 1);
}

// Needs both a known axis and a known bundle; otherwise nothing changes, and the empty answer is
// the same in either case.
void GraphViewModel::ClearSelection(const QUuid& axisId, const QUuid& dataInterfaceId,
                                    JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    if (mDependentAxes.contains(axisId) && bundle != nullptr) {
        RemoveSelection(bundle);
    }
}

// Ends the bundle's selection and frees its pair, which mSelections owned until now.
void GraphViewModel::RemoveSelection(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    // Taking the entry out of the map first leaves no pointer to the deleted pair behind. An
    // unknown id yields null, which makes a second call for the same bundle harmless.
    ZSelectionPair* pair = mSelections.take(bundle->GetBundleId());
    if (pair == nullptr) {
        return;
    }
    bundle->SetInputSelectionId(0, pair->xSelection.GetID());
    bundle->SetInputSelectionId(1, pair->ySelection.GetID());
    bundle->SelectionUpdatedEvent.RemoveHandler(MakeDelegate(this, &GraphViewModel::OnSelectionUpdated));
    bundle->FindNearestPointEvent.RemoveHandler(MakeDelegate(this, &GraphViewModel::OnNearestPointFound));
    // Deleted last, since the calls above still read the selection ids from it.
    delete pair;
}

// Picks the row to anchor on. With a selection on input 1 it is the stored anchor; otherwise it is
// a row near the middle of the visible independent range whose dependent value lies within the
// axis bounds. The count must be at least 1, because the clamps use count - 1 as their upper
// limit; GetAnchorPoint returns earlier for empty data.
int32_t GraphViewModel::FindAnchorIndex(ZData::IDataBundle* bundle, const GraphAxis& axis,
                                        int32_t count) const
{
    if (!bundle->GetInputSelections(1).isEmpty()) {
        const ZSelectionPair* pair = mSelections.value(bundle->GetBundleId(), nullptr);
        const double anchor = pair != nullptr ? pair->anchorDataIndex : 0.0;
        // NaN and infinity cannot be converted to an integer, so they become row 0. A fraction is
        // cut off: 7.9 gives 7.
        const int32_t index = std::isfinite(anchor) ? static_cast<int32_t>(anchor) : 0;
        // A stale anchor never points outside the data.
        return std::clamp(index, 0, count - 1);
    }
    const double low = mIndependentAxis.minimum;
    const double high = mIndependentAxis.maximum;
    ZStoredValue found;
    ZStoredString text;
    int32_t start = -1;
    bool more = false;
    // Aims at the middle of the visible range: bounds 2 and 10 give 6.
    bundle->FindNearestInputValue(0, ZStoredValue((high - low) * 0.5 + low), true, found, text, start, more);
    // When the middle has no match, the halfway row between the matches for the two bounds is
    // used: rows 4 and 9 give 4 + (5 >> 1) = 6. If those searches fail too, the sum is -1 and the
    // clamp below turns it into 0.
    if (start < 0) {
        int32_t first = -1;
        int32_t last = -1;
        bundle->FindNearestInputValue(0, ZStoredValue(low), true, found, text, first, more);
        bundle->FindNearestInputValue(0, ZStoredValue(high), false, found, text, last, more);
        start = first + ((last - first) >> 1);
    }
    start = std::clamp(start, 0, count - 1);

    // Rows that cannot be read count as outside, and so does NaN, since both comparisons with it
    // are false.
    const auto inside = [&](int32_t row) {
        ZStoredValue y;
        if (bundle->GetInputValue(1, static_cast<uint32_t>(row), y) != DataErrorCode::NoError) {
            return false;
        }
        const double value = y.GetRealOrNaN();
        return value >= axis.minimum && value <= axis.maximum;
    };
    // Both walks begin at the start row itself, so if it is inside, lower and upper are both equal
    // to it and it is returned.
    int32_t lower = -1;
    for (int32_t row = start; row >= 0; --row) {
        if (inside(row)) {
            lower = row;
            break;
        }
    }
    int32_t upper = -1;
    for (int32_t row = start; row < count; ++row) {
        if (inside(row)) {
            upper = row;
            break;
        }
    }
    // No row is within the dependent bounds, so the middle of the data serves as the anchor,
    // visible or not.
    if (lower < 0 && upper < 0) {
        return count / 2;
    }
    if (upper < 0) {
        return lower;
    }
    if (lower < 0) {
        return upper;
    }
    // The closer row wins and a tie goes to the upper one: from start 10, rows 7 and 13 are both 3
    // away and 13 is returned.
    return start - lower < upper - start ? lower : upper;
}

// Unlike the pair reads, this reports bad ids as error codes, checked in a fixed order so that the
// first problem decides the code. A valid bundle without points gives an empty object and no
// error.
void GraphViewModel::GetAnchorPoint(const QUuid& axisId, const QUuid& dataInterfaceId, bool getSlope,
                                    JSONRPCResponse& response)
{
    int32_t code = 0;
    if (axisId.isNull()) {
        code = 6;
    } else if (!mDependentAxes.contains(axisId)) {
        code = 18;
    } else if (dataInterfaceId.isNull()) {
        code = 1;
    } else if (GetDataInterface(dataInterfaceId) == nullptr) {
        code = 25;
    }
    if (code != 0) {
        SetConnectError(response, 11, code);
        return;
    }
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    const int32_t count = bundle->GetAlignedCount();
    response.result = JsonValue::object();
    if (count <= 0) {
        return;
    }
    const int32_t anchor = FindAnchorIndex(bundle, mDependentAxes[axisId], count);
    ZStoredValue x;
    ZStoredValue y;
    ZStoredString xText;
    ZStoredString yText;
    // The inputs are read one at a time through the general bundle interface, so this also works
    // for a bundle that is not a pair bundle; the slope is then 0.0.
    bundle->GetInputValue(0, static_cast<uint32_t>(anchor), x);
    bundle->GetInputValue(1, static_cast<uint32_t>(anchor), y);
    bundle->GetInputValueText(0, static_cast<uint32_t>(anchor), xText);
    bundle->GetInputValueText(1, static_cast<uint32_t>(anchor), yText);
    JsonValue& answer = response.result;
    answer["DataIndex"] = anchor;
    answer["AnchorPointX"] = PointNumber(x);
    answer["AnchorPointY"] = PointNumber(y);
    answer["AnchorPointXStr"] = xText.GetText().toStdString();
    answer["AnchorPointYStr"] = yText.GetText().toStdString();
    if (getSlope) {
        AddSlope(dataInterfaceId, anchor, PointNumber(x), PointNumber(y), answer);
    }
}

// Reports the first, last and middle points: 5 points give rows 0, 4 and 2, and a single point
// fills all three. An unknown axis, an unsuitable bundle or no data leaves the object empty.
void GraphViewModel::GetDataEndPoints(const QUuid& axisId, const QUuid& dataInterfaceId,
                                      JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (!mDependentAxes.contains(axisId) || pairs == nullptr) {
        return;
    }
    const int32_t count = pairs->GetAlignedCount();
    if (count <= 0) {
        return;
    }
    ZStoredValue x;
    ZStoredValue y;
    JsonValue& answer = response.result;
    answer["NumberOfPoints"] = count;
    pairs->GetDataPoint(0, x, y);
    answer["StartPointX"] = PointNumber(x);
    answer["StartPointY"] = PointNumber(y);
    pairs->GetDataPoint(static_cast<uint32_t>(count - 1), x, y);
    answer["EndPointX"] = PointNumber(x);
    answer["EndPointY"] = PointNumber(y);
    answer["DataIndex"] = count / 2;
    pairs->GetDataPoint(static_cast<uint32_t>(count / 2), x, y);
    answer["AnchorPointX"] = PointNumber(x);
    answer["AnchorPointY"] = PointNumber(y);
}

// Reads one point, optionally moving the axes so that it is visible and adding the slope. A failed
// read answers with DataError and nothing else.
void GraphViewModel::GetDataPoint(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t index,
                                  bool rescale, bool xLocked, bool yLocked, bool getSlope, bool clamp,
                                  JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (!mDependentAxes.contains(axisId) || pairs == nullptr) {
        return;
    }
    ZStoredValue x;
    ZStoredValue y;
    QString xText;
    QString yText;
    const uint32_t code = ReadPointAt(pairs, index, x, y, xText, yText);
    if (code != DataErrorCode::NoError) {
        const int32_t count = pairs->GetAlignedCount();
        // Only an index past the end is pulled back, so 12 of 10 points becomes 9; a negative
        // index still answers with DataError. The retry passes false for clamp, which limits the
        // recursion to one step.
        if (clamp && code == DataErrorCode::InvalidIndex && count > 0 && index >= count) {
            GetDataPoint(axisId, dataInterfaceId, count - 1, rescale, xLocked, yLocked, getSlope, false,
                         response);
            return;
        }
        response.result = {{"DataError", code}};
        return;
    }
    AxisChangeMap changes;
    if (rescale) {
        EnsurePointVisible(axisId, PointNumber(x), PointNumber(y), xLocked, yLocked, changes);
    }
    AddPointJson(static_cast<uint32_t>(index), PointNumber(x), PointNumber(y), xText, yText, response.result);
    if (getSlope) {
        AddSlope(dataInterfaceId, index, PointNumber(x), PointNumber(y), response.result);
    }
    // Raised only after the answer is complete, and only if making the point visible changed some
    // bounds.
    if (!changes.isEmpty()) {
        RaiseAxisBoundsChanged(changes);
    }
}

// Looks for the next selected point on one side of the index; the point at the index itself is not
// tested. If there is none, the answer describes the point at the index, so the caller stays where
// it was.
void GraphViewModel::FindFlaggedDataPoint(const QUuid& axisId, const QUuid& dataInterfaceId, int32_t index,
                                          bool searchForward, bool rescale, bool xLocked, bool yLocked,
                                          bool getSlope, JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (!mDependentAxes.contains(axisId) || pairs == nullptr) {
        // An unknown axis or bundle still gets a full point object, with the given index, zeros
        // and empty texts.
        AddPointJson(static_cast<uint32_t>(index), 0.0, 0.0, QString(), QString(), response.result);
        return;
    }
    const int32_t count = pairs->GetAlignedCount();
    ZStoredValue x;
    ZStoredValue y;
    QString xText;
    QString yText;
    int32_t found = -1;
    // The start index comes from the page: the walk stays inside the data whatever it is.
    const int32_t step = searchForward ? 1 : -1;
    // The 64-bit row keeps index + 1 from overflowing at the largest 32-bit index. Starting at -1
    // and going forward begins with row 0; starting at 100 and going backward over 10 points ends
    // at once, as row 99 is already outside.
    for (int64_t row = int64_t(index) + step; row >= 0 && row < count; row += step) {
        // The flag on either value is enough, so the two attribute sets are combined before the
        // test.
        if (pairs->GetDataPoint(static_cast<uint32_t>(row), x, y) == DataErrorCode::NoError &&
            ((x.GetAttribute() | y.GetAttribute()) & kSelectedFlag) != 0) {
            found = static_cast<int32_t>(row);
            pairs->GetDataPointText(static_cast<uint32_t>(row), xText, yText);
            break;
        }
    }
    AxisChangeMap changes;
    if (found >= 0) {
        if (rescale) {
            EnsurePointVisible(axisId, PointNumber(x), PointNumber(y), xLocked, yLocked, changes);
        }
    } else {
        // The walk leaves the last point it visited in x and y, so they are emptied before the
        // starting point is read. If that index is out of range, the values stay empty. The axes
        // are not moved in this case.
        found = index;
        x = ZStoredValue();
        y = ZStoredValue();
        xText.clear();
        yText.clear();
        ReadPointAt(pairs, index, x, y, xText, yText);
    }
    AddPointJson(static_cast<uint32_t>(found), PointNumber(x), PointNumber(y), xText, yText, response.result);
    if (getSlope) {
        AddSlope(dataInterfaceId, found, PointNumber(x), PointNumber(y), response.result);
    }
    if (!changes.isEmpty()) {
        RaiseAxisBoundsChanged(changes);
    }
}

// Adds the point at count / 2, such as row 5 of 10, to an object the caller owns. Without a pair
// bundle or points the object is left untouched.
void GraphViewModel::GetMiddleDataPoint(const QUuid& dataInterfaceId, JsonValue& object)
{
    ZData::IDataBundle2D* pairs = AsPairs(GetDataInterface(dataInterfaceId));
    if (pairs == nullptr) {
        return;
    }
    const int32_t count = pairs->GetAlignedCount();
    if (count <= 0) {
        return;
    }
    ZStoredValue x;
    ZStoredValue y;
    pairs->GetDataPoint(static_cast<uint32_t>(count / 2), x, y);
    object["DataIndex"] = count / 2;
    object["PointX"] = PointNumber(x);
    object["PointY"] = PointNumber(y);
}

// Appends to an array that already has entries and replaces anything that is not an array, so the
// caller gets an array even when the measurement is missing.
void GraphViewModel::GetRunNumbers(const QUuid& measurementId, JsonValue& array) const
{
    if (!array.is_array()) {
        array = JsonValue::array();
    }
    ZData::IRepository* repository = ZData::GetRepository();
    if (measurementId.isNull() || repository == nullptr) {
        return;
    }
    ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(measurementId);
    if (measurement == nullptr) {
        return;
    }
    QList<ZData::IDataInfo*> dataSets;
    measurement->GetDataSets(dataSets, 1);
    for (const ZData::IDataInfo* dataSet : dataSets) {
        // The list can hold data sets of other groups, whose numbers are not run numbers.
        if (dataSet != nullptr && dataSet->GetDataGroup() == kRunGroupKind) {
            array.push_back(dataSet->GetDataGroupNumber());
        }
    }
}

// Only an unknown axis is an error; an axis whose measurement cannot be found answers with an
// empty list.
void GraphViewModel::GetAxisRunList(const QUuid& axisId, JSONRPCResponse& response)
{
    const auto axisIt = mDependentAxes.constFind(axisId);
    if (axisIt == mDependentAxes.constEnd()) {
        SetConnectError(response, 28, 18);
        return;
    }
    JsonValue runs = JsonValue::array();
    GetRunNumbers(axisIt->token.GetDataSourceID(), runs);
    response.result = {{"RunList", runs}};
}

// Adds the slope as a number and as text in the dependent input's format. If the bundle is gone,
// neither key is added.
void GraphViewModel::AddSlope(const QUuid& dataInterfaceId, int32_t index, double x, double y,
                              JsonValue& object)
{
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    if (bundle == nullptr) {
        return;
    }
    const double slope = ComputeSlope(bundle, index, x, y);
    ZNumberFormatter formatter = bundle->GetInputNumberFormatter(1);
    // Points with equal x divide by zero and give infinity or NaN, so the number is converted
    // before it goes into JSON; the text is formatted from the unconverted slope.
    object["SlopeValue"] = MakeJsonSafeDouble(slope);
    object["SlopeStr"] = formatter.Format(slope).toStdString();
}

// Uses the neighbors on both sides inside the data and the single neighbor at either end. For
// (0,0), (1,2), (2,6) the slopes are 2, then (6 - 0) / (2 - 0) = 3, then 4. The passed x and y
// matter only at the ends. Fewer than two points, a bad index or a failed read gives 0.0.
double GraphViewModel::ComputeSlope(ZData::IDataBundle* bundle, int32_t index, double x, double y) const
{
    ZData::IDataBundle2D* pairs = AsPairs(bundle);
    if (pairs == nullptr) {
        return 0.0;
    }
    const int32_t count = pairs->GetAlignedCount();
    if (count < 2 || index < 0 || index >= count) {
        return 0.0;
    }
    ZStoredValue otherX;
    ZStoredValue otherY;
    if (index == 0) {
        if (pairs->GetDataPoint(1, otherX, otherY) != DataErrorCode::NoError) {
            return 0.0;
        }
        return (PointNumber(otherY) - y) / (PointNumber(otherX) - x);
    }
    if (index == count - 1) {
        if (pairs->GetDataPoint(static_cast<uint32_t>(index - 1), otherX, otherY) != DataErrorCode::NoError) {
            return 0.0;
        }
        return (y - PointNumber(otherY)) / (x - PointNumber(otherX));
    }
    // Three points are asked for, beginning one before the index. Both neighbors exist here
    // because the first and last rows were handled above.
    uint32_t read = 3;
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    if (pairs->GetDataRange(static_cast<uint32_t>(index - 1), read, xs, ys) != DataErrorCode::NoError) {
        return 0.0;
    }
    // Fewer points than requested may come back, so the shortest count decides. With two, the
    // slope runs from the previous point to the indexed one.
    const std::size_t n = std::min<std::size_t>({3, read, xs.size(), ys.size()});
    if (n < 2) {
        return 0.0;
    }
    return (PointNumber(ys[n - 1]) - PointNumber(ys[0])) / (PointNumber(xs[n - 1]) - PointNumber(xs[0]));
}

// Keys already in the object are kept unless they share a name with these; a value that is not an
// object is replaced by a new one.
void GraphViewModel::AddPointJson(uint32_t index, double x, double y, const QString& xText,
                                  const QString& yText, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    object["DataIndex"] = index;
    object["PointX"] = x;
    object["PointY"] = y;
    object["PointXStr"] = xText.toStdString();
    object["PointYStr"] = yText.toStdString();
}

void GraphViewModel::FormatDeltaValues(const QUuid& dataInterfaceId, double deltaX, double deltaY,
                                       JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    if (bundle == nullptr) {
        return;
    }
    ZNumberFormatter formatter = bundle->GetInputNumberFormatter(0);
    // A date-time axis gives its difference as a plain number.
    formatter.SetNumericOutput(true);
    response.result["DeltaValueX"] = formatter.Format(deltaX).toStdString();
    // Fetching a new formatter drops the numeric setting, which therefore applies to the x
    // difference only.
    formatter = bundle->GetInputNumberFormatter(1);
    response.result["DeltaValueY"] = formatter.Format(deltaY).toStdString();
}

// Appends a text and a number for each requested statistic, so entries appended here match by
// position in both lists. Flags of 0x11 select bits 4 and 0 and give label 20193 first, then
// 20191. Nothing is appended if the bundle is unknown or has no flags.
void GraphViewModel::GetStatisticsText(const QUuid& dataInterfaceId, const ZDataStatsResult& result,
                                       QStringList& texts, QList<double>& values)
{
    const auto flagsIt = mStatisticsFlags.constFind(dataInterfaceId);
    ZData::IDataBundle* bundle = GetDataInterface(dataInterfaceId);
    if (flagsIt == mStatisticsFlags.constEnd() || bundle == nullptr) {
        return;
    }
    const ZNumberFormatter formatter = bundle->GetInputNumberFormatter(1);
    for (const StatisticsLabel& row : kStatisticsLabels) {
        if ((flagsIt.value() & (1u << row.bit)) == 0) {
            continue;
        }
        // A result with fewer statistics than the flags ask for shows them as not valid.
        ZPhysicalQuantity quantity;
        quantity.SetValidFlag(false);
        if (static_cast<int>(row.bit) < result.mStatistics.size()) {
            quantity = result.mStatistics[static_cast<int>(row.bit)];
        }
        texts.append(FormatStatisticText(row.labelId, formatter, quantity));
        values.append(MakeJsonSafeDouble(quantity.GetValue().GetRealOrNaN()));
    }
}

// Builds "label: value unit" with a fixed number format; the passed formatter is not used. A
// quantity that is not valid shows "--".
QString GraphViewModel::FormatStatisticText(int32_t labelId, const ZNumberFormatter&,
                                            const ZPhysicalQuantity& quantity)
{
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    QString plain = QStringLiteral("%1: %2");
    QString withUnit = QStringLiteral("%1: %2 %3");
    // For Hebrew, a left-to-right mark goes in at position 3, between the colon and the space.
    // This must happen before the arguments are filled in, as the position refers to the bare
    // pattern.
    if (QString::fromStdString(strings->GetString(3)) == QLatin1String("heb")) {
        plain.insert(3, QChar(0x200E));
        withUnit.insert(3, QChar(0x200E));
    }
    const QString label = QString::fromStdString(strings->GetString(labelId));
    const QString value =
        quantity.IsValid()
            ? ZNumberFormatter::FormatFixed(quantity.GetValue().GetRealOrNaN(), true, 6, false, false)
            : QStringLiteral("--");
    const QString unit = GetLocalizedUnitName(quantity.GetUnitType());
    // The pattern without a unit avoids a trailing space. Passing all arguments in one call keeps
    // a percent sequence inside a label from being taken as a placeholder.
    return unit.isEmpty() ? plain.arg(label, value) : withUnit.arg(label, value, unit);
}

// Writes two inner arrays in any case, input 0 first, so a reader can index them by input; for a
// null bundle both are empty.
void GraphViewModel::AddStatisticsValues(ZData::IDataBundle* bundle, JsonValue& object)
{
    JsonValue inputs = JsonValue::array();
    for (uint32_t input = 0; input < 2; ++input) {
        JsonValue values = JsonValue::array();
        if (bundle != nullptr) {
            ZDataStatsResult result;
            bundle->GetInputStatistics(input, result);
            for (const ZPhysicalQuantity& statistic : result.mStatistics) {
                values.push_back(MakeJsonSafeDouble(statistic.GetValue().GetRealOrNaN()));
            }
        }
        inputs.push_back(std::move(values));
    }
    object["Statistics"] = std::move(inputs);
}

// Widens the four bounds by the points from first to last, both included. Bounds that already hold
// values are kept as the starting point, so repeated calls can gather the extremes of several
// ranges.
void GraphViewModel::GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last,
                                          ZStoredValue& xMin, ZStoredValue& xMax, ZStoredValue& yMin,
                                          ZStoredValue& yMax)
{
    constexpr double kLargest = 1.7976931348623157e308;
    // An empty minimum starts at the largest finite double, so that an ordinary value read later
    // replaces it.
    for (ZStoredValue* minimum : {&xMin, &yMin}) {
        if (minimum->IsEmpty()) {
            *minimum = kLargest;
        }
    }
    for (ZStoredValue* maximum : {&xMax, &yMax}) {
        if (maximum->IsEmpty()) {
            *maximum = 0.0;
        }
    }
    ZData::IDataBundle2D* pairs = AsPairs(bundle);
    if (pairs == nullptr || last < first || first < 0) {
        return;
    }
    // Computed in 64 bits because last - first + 1 can exceed the signed 32-bit range. Rows 3 to 7
    // give 5.
    uint32_t count = static_cast<uint32_t>(int64_t(last) - first + 1);
    std::vector<ZStoredValue> xs;
    std::vector<ZStoredValue> ys;
    if (pairs->GetDataRange(static_cast<uint32_t>(first), count, xs, ys) != DataErrorCode::NoError) {
        return;
    }
    // The read takes the count by reference along with both vectors, so the smallest of the three
    // limits the loop.
    const std::size_t n = std::min<std::size_t>({count, xs.size(), ys.size()});
    for (std::size_t k = 0; k < n; ++k) {
        if (xs[k] < xMin) {
            xMin = xs[k];
        }
        // Tested separately from the minimum, not as an else, because one value can set both
        // bounds, as in a range with a single point.
        if (xs[k] > xMax) {
            xMax = xs[k];
        }
        if (ys[k] < yMin) {
            yMin = ys[k];
        }
        if (ys[k] > yMax) {
            yMax = ys[k];
        }
    }
}

// Gives the dependent value of row 0, or an empty value if the bundle is null, is not a pair
// bundle or the read fails. There is no count check, so the code returned by the read decides.
ZStoredValue GraphViewModel::GetFirstDependentValue(ZData::IDataBundle* bundle)
{
    ZStoredValue x;
    ZStoredValue y;
    ZData::IDataBundle2D* pairs = AsPairs(bundle);
    if (pairs == nullptr || pairs->GetDataPoint(0, x, y) != DataErrorCode::NoError) {
        return ZStoredValue();
    }
    return y;
}
