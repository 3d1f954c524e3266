/*
 * Keeps the measurement, unit, bounds and locks of one independent axis and a map of dependent
 * axes. Most range changes go through SetAxisRange, which reports whether a bound moved; the
 * callers record such axes in an AxisChangeMap and raise them as one event. A new measurement
 * redirects the bundles of the independent axis or removes the data interfaces of a dependent one,
 * while a change of unit alone converts the bounds. While the origin is locked, ShareAxisRange
 * passes one axis' range on to the other dependent axes. Only the ids of the dependent axes are
 * written to XML and read back.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/page/JavascriptText.h"
#include "data/analysis/ZUnitConverter.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"

#include <QDomDocument>
#include <QWriteLocker>

#include <cmath>

namespace {

// Stored with its negative as an inverted pair of data extremes, so the first value compared with
// them replaces both.
constexpr double kLargest = 1.7976931348623157e308;
// Bounds closer than one unit in the last place of 1.0 count as unchanged.
constexpr double kBoundTolerance = 2.220446049250313e-16;
constexpr double kVisibleMargin = 0.05;

// Index, frequency and wavelength axes are time-like too; a time-base kind alone does not make one.
bool IsTimeLikeKind(int32_t kind)
{
    return kind == DataMeasSourceType::Time || kind == DataMeasSourceType::Index ||
           kind == DataMeasSourceType::Frequency || kind == DataMeasSourceType::Wavelength;
}

// Null without a repository, and also when the id belongs to a source that is not a measurement,
// so callers have to test the result.
ZData::IDataMeasurement* AxisMeasurement(const QUuid& id)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSetSource(id))
                                 : nullptr;
}

// Without a repository the token has null ids and keeps only the unit.
ZDataToken AxisToken(const QUuid& measurementId, UnitType unit)
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? repository->GetTokenWithUnit(measurementId, QUuid(), unit)
                                 : ZDataToken(QUuid(), QUuid(), 0, unit);
}

// The bounds shown in the old unit, in the new one; an imaginary result is NaN.
void ConvertBounds(const GraphAxis& axis, UnitType from, UnitType to, double& minimum, double& maximum)
{
    // The axis is not touched. The caller passes the converted bounds to SetAxisRange, which
    // ignores a NaN among them.
    ZUnitConverter converter;
    converter.SetBaseUnit(from);
    converter.SetConverterUnit(to);
    ZStoredValue low(axis.minimum);
    ZStoredValue high(axis.maximum);
    converter.ConvertFromBaseUnit(low);
    converter.ConvertFromBaseUnit(high);
    minimum = low.GetRealOrNaN();
    maximum = high.GetRealOrNaN();
}

bool BoundDiffers(double current, double wanted)
{
    // A bound that is not a number or infinite would put every point off the axis.
    if (!std::isfinite(wanted)) {
        return false;
    }
    // A present bound that is not finite is replaced by any finite one. The tolerance matters only
    // for values below 1 in size: from 1 upwards, neighbouring doubles are already at least this
    // far apart and count as different.
    return !std::isfinite(current) || std::fabs(current - wanted) >= kBoundTolerance;
}

// Widens [minimum, maximum] by 5 % of its range to take value; true when it moved.
bool WidenToShow(double value, double& minimum, double& maximum)
{
    if (!std::isfinite(value)) {
        return false;
    }
    // The margin comes from the range before it is widened: 0 to 10 has a margin of 0.5, so a
    // value of 12 moves the maximum to 12.5 and a value of -1 moves the minimum to -1.5. A value
    // already inside changes nothing.
    const double margin = std::fabs((maximum - minimum) * kVisibleMargin);
    bool changed = false;
    if (value < minimum) {
        minimum = value - margin;
        changed = true;
    }
    if (value > maximum) {
        maximum = value + margin;
        changed = true;
    }
    return changed;
}

QString BoundText(double value)
{
    // Fixed notation with six decimals turns 1.5 into 1.500000 and keeps exponents out.
    // MakeJsonSafeDouble comes first because JSON has no number form for NaN or infinity.
    return QString::number(ViewModelBase::MakeJsonSafeDouble(value), 'f', 6);
}

} // namespace

// A null id never matches the independent axis, even while that axis has no id itself. The pointer
// for a dependent axis refers into the map and must not be used after its entry is removed.
GraphAxis* GraphViewModel::FindAxis(const QUuid& axisId)
{
    if (!axisId.isNull() && axisId == mIndependentAxis.id) {
        return &mIndependentAxis;
    }
    const auto found = mDependentAxes.find(axisId);
    return found != mDependentAxes.end() ? &found.value() : nullptr;
}

void GraphViewModel::RecordAxisChange(AxisChangeMap& changes, const GraphAxis& axis)
{
    // Keyed by axis id, so an axis that changes twice before the raise is reported once, with its
    // latest bounds.
    changes.insert(axis.id, AxisBoundsChange{axis.id, axis.minimum, axis.maximum});
}

void GraphViewModel::UpdateAxisScale(GraphAxis& axis, double pixelLength)
{
    // A plot area not yet measured has no scale to give.
    if (pixelLength != 0.0) {
        axis.scale = PixelScale(pixelLength, axis.minimum, axis.maximum, axis.scale);
    }
}

// Sets the bounds of an axis that lies in a known plot area and returns true only if one of them
// moved. An axis without such an area is left untouched, because its scale depends on the pixel
// size of the area.
bool GraphViewModel::SetAxisRange(GraphAxis* axis, double minimum, double maximum)
{
    if (axis == nullptr || axis->plotAreaId.isNull()) {
        return false;
    }
    const auto area = mPlotAreas.constFind(axis->plotAreaId);
    if (area == mPlotAreas.constEnd()) {
        return false;
    }
    // The extremes gathered so far are dropped even if the bounds turn out to be the same, so
    // gathering starts afresh after this call.
    axis->dataMinimum = ZStoredValue(kLargest);
    axis->dataMaximum = ZStoredValue(-kLargest);
    bool changed = false;
    // The two bounds are judged separately: with a NaN minimum and a valid maximum, the minimum
    // stays and the maximum still moves.
    if (BoundDiffers(axis->minimum, minimum)) {
        axis->minimum = minimum;
        changed = true;
    }
    if (BoundDiffers(axis->maximum, maximum)) {
        axis->maximum = maximum;
        changed = true;
    }
    const bool independent = axis == &mIndependentAxis;
    // Done even when no bound moved, since the area may have a new pixel size. The address of the
    // axis tells whether the width or the height counts.
    UpdateAxisScale(*axis, independent ? area->pixelWidth : area->pixelHeight);
    return changed;
}

bool GraphViewModel::SetAxisRangeById(const QUuid& axisId, double minimum, double maximum)
{
    return SetAxisRange(FindAxis(axisId), minimum, maximum);
}

// Gives the range of the reference to the other dependent axes and records those that moved. The
// independent axis takes no part.
void GraphViewModel::ShareAxisRange(const GraphAxis& reference, AxisChangeMap& changes)
{
    GraphAxis shared = reference;
    // A default-made reference has a null id and means that the caller found no axis to follow;
    // the last axis in the map then takes its place.
    if (shared.id.isNull() && !mDependentAxes.isEmpty()) {
        shared = mDependentAxes.last();
    }
    for (auto it = mDependentAxes.begin(); it != mDependentAxes.end(); ++it) {
        GraphAxis& axis = it.value();
        // The reference already has the range, and an axis with axisLocked set keeps its own.
        if (axis.id == shared.id || axis.axisLocked) {
            continue;
        }
        if (SetAxisRange(&axis, shared.minimum, shared.maximum)) {
            RecordAxisChange(changes, axis);
        }
    }
}

// Sends the recorded changes as one event and then empties the map, so a second call with the same
// map sends nothing. Without changes there is no event.
void GraphViewModel::RaiseAxisBoundsChanged(AxisChangeMap& changes)
{
    if (changes.isEmpty()) {
        return;
    }
    QStringList items;
    for (const AxisBoundsChange& change : qAsConst(changes)) {
        // The three texts go into one arg call, which fills the places in a single pass; chained
        // calls would also replace a place marker that came in with an inserted text.
        items.append(
            QStringLiteral("{AxisID:\"%1\",AxisBoundsMinimum:%2,AxisBoundsMaximum:%3}")
                .arg(JsEscape(change.id.toString()), BoundText(change.minimum), BoundText(change.maximum)));
    }
    RaiseViewModelEvent(QStringLiteral("AxisBoundsChanged"),
                        QStringLiteral("\"AxisBoundsChangedInfoList\": [") + items.join(QLatin1Char(',')) +
                            QLatin1Char(']'));
    changes.clear();
}

// Holds mLock for the whole change, as SetIndependentAxis takes no lock itself. Other keys of an
// answer that is already an object are kept; any other kind of value is replaced by a new object.
void GraphViewModel::SetIndependentAxisLocked(const QString& measurementIdText, int32_t unitType,
                                              JsonValue& answer)
{
    QWriteLocker locker(&mLock);
    bool unitChanged = false;
    const bool measurementChanged = SetIndependentAxis(measurementIdText, unitType, unitChanged);
    if (!answer.is_object()) {
        answer = JsonValue::object();
    }
    answer["MeasurementChanged"] = measurementChanged;
    answer["UnitChanged"] = unitChanged;
    answer["QCChanged"] = false;
}

// Returns whether the measurement changed and reports a changed unit through unitChanged; both can
// be true at once. Text that is no valid id gives a null measurement id.
bool GraphViewModel::SetIndependentAxis(const QString& measurementIdText, int32_t unitType, bool& unitChanged)
{
    const QUuid measurementId = QUuid::fromString(measurementIdText);
    // Copied before the token is replaced, because both comparisons and the conversion of the
    // bounds need the old one.
    const ZDataToken previous = mIndependentAxis.token;
    mIndependentAxis.token = AxisToken(measurementId, unitType);
    unitChanged = unitType != previous.GetUnitType();
    const bool measurementChanged = previous.GetDataSourceID() != measurementId;

    if (measurementChanged) {
        // An id without a measurement leaves timeLike as it was.
        if (ZData::IDataMeasurement* measurement = AxisMeasurement(measurementId)) {
            mIndependentAxis.timeLike = IsTimeLikeKind(measurement->GetDataSourceType());
        }
        ZData::IRepository* repository = ZData::GetRepository();
        const bool onTime = mIndependentAxis.token.GetDataSourceType() == DataMeasSourceType::Time;
        // Bundles take their x values from input 0, so each one has to be pointed at the new
        // source.
        for (ZData::IDataBundle* bundle : qAsConst(mDataInterfaces)) {
            if (bundle == nullptr) {
                continue;
            }
            // Typed-in runs have no times of their own: on a time axis they are drawn by index.
            const bool typedIn = bundle->GetInputSourceType(1) == DataMeasSourceType::UserEnteredData;
            bundle->SetInputSource(0, typedIn && onTime && repository != nullptr ? repository->GetIndexToken()
                                                                                 : mIndependentAxis.token);
        }
    } else if (unitChanged) {
        // With the same measurement the data stays in place and only its unit differs, so the
        // converted bounds keep the same stretch of data in view.
        double minimum = 0.0;
        double maximum = 0.0;
        ConvertBounds(mIndependentAxis, previous.GetUnitType(), unitType, minimum, maximum);
        const bool rangeChanged = SetAxisRange(&mIndependentAxis, minimum, maximum);
        ApplyAxisUnit(mIndependentAxis.id, unitType);
        if (rangeChanged) {
            AxisChangeMap changes;
            RecordAxisChange(changes, mIndependentAxis);
            RaiseAxisBoundsChanged(changes);
        }
    }
    return measurementChanged;
}

// Entry that takes mLock; SetDependentAxis does the work and takes no lock itself.
void GraphViewModel::SetDependentAxisLocked(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                            const QUuid& plotAreaId, int32_t appliedQC,
                                            JSONRPCResponse& response)
{
    QWriteLocker locker(&mLock);
    SetDependentAxis(axisId, measurementId, unitType, plotAreaId, appliedQC, response);
}

// Creates the axis if the id is unknown, gives it its plot area, measurement, unit and quick
// calculation, and returns the id in use. That id differs from axisId when a null id was passed
// in. runList is filled only when the measurement or the quick calculation changed.
QUuid GraphViewModel::UpdateDependentAxis(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                          const QUuid& plotAreaId, int32_t appliedQC,
                                          bool& measurementChanged, bool& unitChanged, bool& qcChanged,
                                          JsonValue& runList)
{
    const QUuid id = mDependentAxes.contains(axisId) ? axisId : CreateDependentAxis(axisId);
    measurementChanged = false;
    unitChanged = false;
    qcChanged = false;

    GraphAxis& axis = mDependentAxes[id];
    // Set before any range is, because SetAxisRange refuses an axis without a plot area.
    axis.plotAreaId = plotAreaId;
    const ZDataToken previous = axis.token;
    axis.token = AxisToken(measurementId, unitType);
    measurementChanged = previous.GetDataSourceID() != measurementId;
    unitChanged = unitType != previous.GetUnitType();
    // -1 asks to keep the present setting, so it never counts as a change.
    qcChanged = appliedQC != -1 && appliedQC != axis.appliedQuickCalc;
    if (qcChanged) {
        axis.appliedQuickCalc = appliedQC;
    }

    bool rangeChanged = false;
    if (measurementChanged || qcChanged) {
        ZData::IDataMeasurement* old = AxisMeasurement(previous.GetDataSourceID());
        // The axis already carries its new token here, so it no longer counts for the old
        // measurement. If only the quick calculation changed, the old measurement is still the
        // current one and its events stay subscribed.
        if (old != nullptr && CountAxesUsingMeasurement(previous.GetDataSourceID()) == 0) {
            UnsubscribeMeasurementEvents(old);
        }
        ZData::IDataMeasurement* measurement = AxisMeasurement(measurementId);
        // No data sets means there is nothing to scale to yet. OnDataInterfaceDataChanged centres
        // the axis when its first value arrives.
        if (!mDisableInitialScaleToFit && measurement != nullptr && measurement->GetDataSetCount(1) == 0) {
            axis.pendingInitialScale = true;
        }
        if (measurement != nullptr) {
            axis.timeLike = IsTimeLikeKind(measurement->GetDataSourceType());
            SubscribeMeasurementEvents(measurement);
        }
        // The data interfaces belong to the previous measurement or calculation, so they go before
        // the runs of the new one are listed.
        RemoveAxisDataInterfaces(id);
        GetRunNumbers(measurementId, runList);
    } else if (unitChanged) {
        double minimum = 0.0;
        double maximum = 0.0;
        ConvertBounds(axis, previous.GetUnitType(), unitType, minimum, maximum);
        // False if the plot area is unknown, and then no event follows, but the unit is applied in
        // either case.
        rangeChanged = SetAxisRangeById(id, minimum, maximum);
        ApplyAxisUnit(id, unitType);
    }

    if (rangeChanged) {
        AxisChangeMap changes;
        if (const GraphAxis* changed = FindAxis(id)) {
            RecordAxisChange(changes, *changed);
        }
        RaiseAxisBoundsChanged(changes);
    }
    return id;
}

// Drops only the report of what changed. Events raised inside UpdateDependentAxis still go out.
QUuid GraphViewModel::UpdateDependentAxisQuietly(const QUuid& axisId, const QUuid& measurementId,
                                                 int32_t unitType, const QUuid& plotAreaId, int32_t appliedQC)
{
    bool measurementChanged = false;
    bool unitChanged = false;
    bool qcChanged = false;
    JsonValue runList = JsonValue::array();
    return UpdateDependentAxis(axisId, measurementId, unitType, plotAreaId, appliedQC, measurementChanged,
                               unitChanged, qcChanged, runList);
}

void GraphViewModel::SetDependentAxis(const QUuid& axisId, const QUuid& measurementId, int32_t unitType,
                                      const QUuid& plotAreaId, int32_t appliedQC, JSONRPCResponse& response)
{
    bool measurementChanged = false;
    bool unitChanged = false;
    bool qcChanged = false;
    JsonValue runList = JsonValue::array();
    const QUuid id = UpdateDependentAxis(axisId, measurementId, unitType, plotAreaId, appliedQC,
                                         measurementChanged, unitChanged, qcChanged, runList);
    // GetRunNumbers may leave another kind of value in runList; the answer carries an array in any
    // case.
    if (!runList.is_array()) {
        runList = JsonValue::array();
    }
    response.result = {{"AxisID", id.toString().toStdString()},
                       {"MeasurementChanged", measurementChanged},
                       {"UnitChanged", unitChanged},
                       {"QCChanged", qcChanged},
                       {"AppliedQC", appliedQC},
                       {"RunList", runList}};
}

// Removes the axis, its event subscription if no other axis needs it, and its data interfaces. An
// unknown id is ignored.
void GraphViewModel::DeleteDependentAxis(const QUuid& axisId)
{
    if (!mDependentAxes.contains(axisId)) {
        return;
    }
    // Taken out of the map before the axes are counted; otherwise this axis would still count as a
    // user of its measurement and the events would stay subscribed.
    const GraphAxis axis = mDependentAxes.take(axisId);
    const QUuid measurementId = axis.token.GetDataSourceID();
    ZData::IDataMeasurement* measurement = AxisMeasurement(measurementId);
    if (measurement != nullptr && CountAxesUsingMeasurement(measurementId) == 0) {
        UnsubscribeMeasurementEvents(measurement);
    }
    RemoveAxisDataInterfaces(axisId);
}

void GraphViewModel::RemoveAxisDataInterfaces(const QUuid& axisId)
{
    // The list leaves the map before the first removal, so the loop runs over a copy of its own
    // whatever RemoveDataInterface does to the map.
    const QList<QUuid> removed = mAxisDataInterfaces.take(axisId);
    if (removed.isEmpty()) {
        return;
    }
    for (const QUuid& dataInterfaceId : removed) {
        RemoveDataInterface(dataInterfaceId);
    }
    // Raised once for the whole list, after the data interfaces have been removed. An axis that
    // had none raises nothing.
    RaiseDataInterfacesDeleted(axisId, removed);
}

// Raises no event for the axis that was set, only for those that follow it. The answer repeats the
// id even if no axis has it.
void GraphViewModel::SetAxisBounds(const QUuid& axisId, double minimum, double maximum,
                                   JSONRPCResponse& response)
{
    QWriteLocker locker(&mLock);
    SetAxisRange(FindAxis(axisId), minimum, maximum);
    const auto dependent = mDependentAxes.constFind(axisId);
    // Shares the bounds now stored, not the ones passed in, so a refused NaN does not reach the
    // other axes. Setting the independent axis moves no other axis.
    if (mOriginLocked && dependent != mDependentAxes.constEnd()) {
        AxisChangeMap changes;
        ShareAxisRange(GraphAxis(dependent.value()), changes);
        RaiseAxisBoundsChanged(changes);
    }
    response.result = {{"AxisID", axisId.toString().toStdString()}};
}

// Returns 35 for a null id and 36 while a dependent axis still lies in the area, so those axes
// must be deleted or moved first. An area that does not exist counts as deleted and gives 0.
int32_t GraphViewModel::DeletePlotArea(const QUuid& plotAreaId)
{
    if (plotAreaId.isNull()) {
        return 35;
    }
    if (!mPlotAreas.contains(plotAreaId)) {
        return 0;
    }
    for (const GraphAxis& axis : qAsConst(mDependentAxes)) {
        if (axis.plotAreaId == plotAreaId) {
            return 36;
        }
    }
    mPlotAreas.remove(plotAreaId);
    return 0;
}

// A null id gets a newly created one. An entry with the same id would be overwritten, which is why
// UpdateDependentAxis looks for it first.
QUuid GraphViewModel::CreateDependentAxis(const QUuid& axisId)
{
    const QUuid id = axisId.isNull() ? ZExperimentUIDManager::GetInstance()->CreateUID() : axisId;
    GraphAxis axis;
    axis.id = id;
    mDependentAxes.insert(id, axis);
    return id;
}

// Widens the axes just enough, plus a margin, to show the point, and does nothing during
// initialisation. The locks are the caller's arguments, not the flags of the axes, and the caller
// also has to raise the collected changes.
bool GraphViewModel::EnsurePointVisible(const QUuid& axisId, double x, double y, bool xLocked, bool yLocked,
                                        AxisChangeMap& changes)
{
    if (mInitializing) {
        return false;
    }
    bool changed = false;
    if (!xLocked && !mIndependentAxis.id.isNull()) {
        changed = ShowValueOnAxis(mIndependentAxis, x, true, changes);
    }
    const auto dependent = mDependentAxes.find(axisId);
    if (!yLocked && dependent != mDependentAxes.end()) {
        // The call stands before the old result: the other way round, a change in x would skip the
        // y axis.
        changed = ShowValueOnAxis(dependent.value(), y, false, changes) || changed;
    }
    return changed;
}

// Changes the bounds directly instead of through SetAxisRange, so an axis can only grow here,
// never shrink.
bool GraphViewModel::ShowValueOnAxis(GraphAxis& axis, double value, bool independent, AxisChangeMap& changes)
{
    const auto area = mPlotAreas.constFind(axis.plotAreaId);
    if (area == mPlotAreas.constEnd()) {
        return false;
    }
    // Reset even if the value turns out to be visible already, as in SetAxisRange.
    axis.dataMinimum = ZStoredValue(kLargest);
    axis.dataMaximum = ZStoredValue(-kLargest);
    if (!WidenToShow(value, axis.minimum, axis.maximum)) {
        return false;
    }
    if (area->yFlipBase != 0) {
        UpdateAxisScale(axis, independent ? area->pixelWidth : area->pixelHeight);
    }
    RecordAxisChange(changes, axis);
    return true;
}

// Sets or clears the lock of one axis. Both parameters are checked before anything changes, so a
// bad request leaves the locks as they were.
void GraphViewModel::SetAxisLocked(const JsonValue& params, JSONRPCResponse& response)
{
    // find is used only on an object; for any other kind of value the end iterator stands for a
    // missing key.
    const auto axisKey = params.is_object() ? params.find("AxisID") : params.end();
    if (axisKey == params.end() || !axisKey->is_string()) {
        SetConnectError(response, 18, 6);
        return;
    }
    const auto lockKey = params.find("AxisLocked");
    if (lockKey == params.end() || !lockKey->is_boolean()) {
        SetConnectError(response, 18, 16);
        return;
    }
    const QUuid axisId = QUuid::fromString(QString::fromStdString(axisKey->get<std::string>()));
    const bool locked = lockKey->get<bool>();

    // Locking the independent axis only sets its flag, since dependent ranges do not follow it.
    if (!axisId.isNull() && axisId == mIndependentAxis.id) {
        mIndependentAxis.axisLocked = locked;
        response.result = JsonValue::object();
        return;
    }
    // The newly locked axis, or else the last locked one, is what the others follow.
    GraphAxis reference;
    bool found = false;
    for (auto it = mDependentAxes.begin(); it != mDependentAxes.end(); ++it) {
        GraphAxis& axis = it.value();
        if (axis.id == axisId) {
            axis.axisLocked = locked;
            found = true;
            // Stopping here lets the newly locked axis win over locked ones later in the map. When
            // an axis is unlocked the loop runs on, and the last axis still locked becomes the
            // reference.
            if (locked) {
                reference = axis;
                break;
            }
        }
        if (axis.axisLocked) {
            reference = axis;
        }
    }
    // If no axis is locked, the reference still has a null id and ShareAxisRange falls back to the
    // last axis in the map.
    if (mOriginLocked) {
        AxisChangeMap changes;
        ShareAxisRange(reference, changes);
        RaiseAxisBoundsChanged(changes);
    }
    if (found) {
        response.result = JsonValue::object();
    } else {
        SetConnectError(response, 18, 18);
    }
}

// Turning the lock on aligns the dependent axes at once; turning it off leaves their ranges as
// they are.
void GraphViewModel::SetOriginLocked(const JsonValue& params, JSONRPCResponse& response)
{
    const auto key = params.is_object() ? params.find("OriginLocked") : params.end();
    if (key == params.end() || !key->is_boolean()) {
        SetConnectError(response, 27, 17);
        return;
    }
    mOriginLocked = key->get<bool>();
    if (mOriginLocked) {
        // The last locked axis in map order leads. With none locked, the null id makes
        // ShareAxisRange choose.
        GraphAxis reference;
        for (const GraphAxis& axis : qAsConst(mDependentAxes)) {
            if (axis.axisLocked) {
                reference = axis;
            }
        }
        AxisChangeMap changes;
        ShareAxisRange(reference, changes);
        RaiseAxisBoundsChanged(changes);
    }
    response.result = JsonValue::object();
}

// Writes only the ids. Bounds, units, measurements and locks are not stored, so they have to be
// set again after loading.
void GraphViewModel::SaveToXml(QDomElement& element)
{
    QDomDocument document = element.ownerDocument();
    QDomElement list = document.createElement(QStringLiteral("YAxisList"));
    for (const QUuid& id : mDependentAxes.keys()) {
        QDomElement item = document.createElement(QStringLiteral("YAxisItem"));
        item.setAttribute(QStringLiteral("AxisID"), id.toString());
        list.appendChild(item);
    }
    element.appendChild(list);
}

// Adds an axis for each valid id to those already in the map; an axis with the same id is
// replaced. A missing list gives a null element, and the loop then does not run.
void GraphViewModel::LoadFromXml(const QDomElement& element)
{
    const QDomElement list = element.firstChildElement(QStringLiteral("YAxisList"));
    for (QDomElement item = list.firstChildElement(QStringLiteral("YAxisItem")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("YAxisItem"))) {
        // The section comes from a file: an id that does not read is no axis.
        const QUuid id = QUuid::fromString(item.attribute(QStringLiteral("AxisID")));
        if (id.isNull()) {
            continue;
        }
        GraphAxis axis;
        axis.id = id;
        // Makes the first scan in ExpandToNewData start at row 0.
        axis.lastAutoRangedIndex = -1;
        // The axis has no plot area yet, so SetAxisRange refuses it until UpdateDependentAxis
        // assigns one.
        mDependentAxes.insert(id, axis);
    }
}
