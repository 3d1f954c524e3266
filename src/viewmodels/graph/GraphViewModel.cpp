/*
 * Sets up and tears down the state shared by the graph displays, creates and configures their data
 * bundles, and answers lookups over axes, runs and plot areas. Subclasses swap in their own
 * bundles through the virtual CreateDataBundle and ConfigureDataBundle. Axis ids lead through
 * mAxisDataInterfaces to data interface ids, and those through mDataInterfaces to the bundles,
 * where input 0 is x and input 1 is y. ExpandAxisToData widens an axis to the data seen and
 * records the new bounds for the caller to send. Only the destructor takes mLock here.
 */
#include "viewmodels/graph/GraphViewModel.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataBundleCurveFit.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include <QWriteLocker>

#include <cmath>

namespace {

constexpr int32_t kManualRecording = 2;

} // namespace

GraphViewModel::GraphViewModel(const QUuid& viewModelId) : GraphViewModel(viewModelId, 10) {}

GraphViewModel::GraphViewModel(const QUuid& viewModelId, int32_t viewModelType)
    : ViewModelBase(viewModelId, viewModelType)
{
    // A virtual call in a constructor runs this class's version, so a subclass has to set its
    // differing defaults in its own constructor body.
    ResetGraphState();
}

GraphViewModel::~GraphViewModel()
{
    // The lock is not recursive, so RemoveDataInterface and RemoveCurveFit must not take it
    // themselves. Each loop walks a copy of the keys because its body removes entries from the
    // map.
    QWriteLocker locker(&mLock);
    for (const QUuid& id : mDataInterfaces.keys()) {
        RemoveDataInterface(id);
    }
    for (const QUuid& id : mSelections.keys()) {
        delete mSelections.take(id);
    }
    // A fit still running must let go of its function, which may die with this model.
    for (const QUuid& id : mCurveFits.keys()) {
        RemoveCurveFit(id);
    }
    mPlotAreas.clear();
    mDependentAxes.clear();
    mAxisDataInterfaces.clear();
    mIndependentAxis = GraphAxis();
}

ViewModelBase* GraphViewModel::Make(const QUuid& viewModelId, int32_t viewModelType)
{
    return new GraphViewModel(viewModelId, viewModelType);
}

void GraphViewModel::ResetGraphState()
{
    // Each reset draws a new id. ConfigureDataBundle uses it as the selection scope, so bundles
    // configured before and after a reset carry different scopes.
    mOwnerUID = ZExperimentUIDManager::GetInstance()->CreateUID();
    mStatisticsEnabled = false;
    // Looked up, never made: a graph may live without a running experiment control.
    ZExperimentControl* control = ZExperimentControl::FindInstance();
    mExperimentActive = control != nullptr && control->GetMode() != 0;
    const ZExperimentSettings* settings = control != nullptr ? control->GetActiveSettings() : nullptr;
    // Manual sampling counts as active only while an experiment runs; the recording mode alone is
    // not enough.
    mManualSamplingActive =
        mExperimentActive && settings != nullptr && settings->GetRecordingMode() == kManualRecording;
    mOriginLocked = false;
    mScaleToFitIncludesZero = false;
    mDisableInitialScaleToFit = false;
    mInitializing = false;
}

ZData::IDataBundle* GraphViewModel::CreateDataBundle()
{
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr ? repository->CreateDataBundle2D(this) : nullptr;
}

void GraphViewModel::ConfigureDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    bundle->SetPreviewEnabled(true);
    bundle->SetPreviewFlag(true);
    bundle->SetPreviewCount(1);
    bundle->SetAllInputsFixed(true);
    bundle->SetSelectionScope(mOwnerUID);
    // A virtual handler: the bar graph's override receives the event.
    bundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &GraphViewModel::OnDataInterfaceDataChanged));
}

ZData::IDataBundle* GraphViewModel::FindDataInterface(const QUuid& axisId, int32_t runNumber) const
{
    return FindRunDataInterface(axisId, runNumber);
}

// Matches on the data set at input 1, so an interface with nothing connected there is passed over.
// If several show the same run, the first in the axis's list wins.
ZData::IDataBundle* GraphViewModel::FindRunDataInterface(const QUuid& axisId, int32_t runNumber) const
{
    for (const QUuid& id : mAxisDataInterfaces.value(axisId)) {
        ZData::IDataBundle* bundle = mDataInterfaces.value(id, nullptr);
        const ZData::IDataInfo* dataSet = bundle != nullptr ? bundle->GetInputDataInfo(1) : nullptr;
        if (dataSet != nullptr && dataSet->GetDataGroup() == DataGroup::Run &&
            dataSet->GetDataGroupNumber() == runNumber) {
            return bundle;
        }
    }
    return nullptr;
}

int32_t GraphViewModel::AddPlotArea(QUuid& plotAreaId)
{
    if (plotAreaId.isNull()) {
        plotAreaId = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
    // Tested before the insert: the first plot area also becomes the one that draws the x axis.
    // Adding an id that is already known replaces its area and resets the size to zero.
    if (mPlotAreas.isEmpty()) {
        mIndependentAxis.plotAreaId = plotAreaId;
    }
    PlotArea area;
    area.id = plotAreaId;
    mPlotAreas.insert(plotAreaId, area);
    return 0;
}

void GraphViewModel::RemoveCurveFit(const QUuid& id)
{
    // Taking the entry out first makes a second call for the same id do nothing. The handler goes
    // before CancelFit so that cancelling cannot call back into this model, and the function is
    // detached before the bundle is given up.
    ZData::IDataBundleCurveFit* fit = mCurveFits.take(id);
    if (fit == nullptr) {
        return;
    }
    fit->BundleDataChangedEvent.RemoveHandler(MakeDelegate(this, &GraphViewModel::OnCurveFitDataChanged));
    fit->CancelFit();
    fit->SetFitFunction(nullptr);
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DeleteDataBundle(fit);
    }
}

void GraphViewModel::ApplyAxisUnit(const QUuid& axisId, UnitType unitType)
{
    // All data interfaces share the x axis, so its unit goes to input 0 of each. The null test
    // keeps an x axis without an id from matching a null request.
    if (!mIndependentAxis.id.isNull() && mIndependentAxis.id == axisId) {
        for (ZData::IDataBundle* bundle : mDataInterfaces) {
            bundle->SetInputUnit(0, unitType);
        }
        return;
    }
    const auto axis = mDependentAxes.constFind(axisId);
    if (axis == mDependentAxes.constEnd()) {
        return;
    }
    // Data interfaces of the axis that show another measurement keep their unit.
    for (const QUuid& id : mAxisDataInterfaces.value(axisId)) {
        ZData::IDataBundle* bundle = mDataInterfaces.value(id, nullptr);
        const ZData::IDataSource* source = bundle != nullptr ? bundle->GetInputSourceObject(1) : nullptr;
        if (source != nullptr && source->GetEUID() == axis->token.GetDataSourceID()) {
            bundle->SetInputUnit(1, unitType);
        }
    }
}

int32_t GraphViewModel::CountAxesUsingMeasurement(const QUuid& measurementId) const
{
    // A fresh axis names no measurement; the null id must not count it.
    if (measurementId.isNull()) {
        return 0;
    }
    int32_t count = mIndependentAxis.token.GetDataSourceID() == measurementId ? 1 : 0;
    for (const GraphAxis& axis : mDependentAxes) {
        if (axis.token.GetDataSourceID() == measurementId) {
            ++count;
        }
    }
    return count;
}

// For example, 800 pixels over the bounds 0 to 20 give 40 pixels per unit.
double GraphViewModel::PixelScale(double pixels, double minimum, double maximum, double previous)
{
    const double range = maximum - minimum;
    // Equal or unset bounds would give an infinite or negative scale.
    if (!(range > 0.0) || !std::isfinite(range)) {
        return previous;
    }
    const double scale = pixels / range;
    // A tiny positive range can still overflow the division to infinity.
    return std::isfinite(scale) ? scale : previous;
}

// Example with relative margins: bounds 0 to 10, data from 0 to 12 and a high margin of 0.05. The
// maximum moves to 12, the range becomes 12, and the margin adds 0.6, giving 12.6; the minimum did
// not move and gets no margin. With absoluteMargins the same margin would give 12.05.
void GraphViewModel::ExpandAxisToData(GraphAxis& axis, double lowMargin, double highMargin,
                                      AxisChangeMap& changes)
{
    if (mInitializing || axis.axisLocked || axis.secondLock || axis.plotAreaId.isNull()) {
        return;
    }
    const auto area = mPlotAreas.constFind(axis.plotAreaId);
    if (area == mPlotAreas.constEnd()) {
        return;
    }
    // A value that is not a real number becomes NaN, fails the comparisons below and so moves
    // nothing.
    const double dataMinimum = axis.dataMinimum.GetRealOrNaN();
    const double dataMaximum = axis.dataMaximum.GetRealOrNaN();
    bool lowChanged = false;
    bool highChanged = false;
    if (dataMinimum < axis.minimum) {
        axis.minimum = dataMinimum;
        lowChanged = true;
    }
    // With absolute margins, data that just touches the maximum also moves it: at a maximum of 10,
    // data reaching 10 and a high margin of 2 give 12.
    if (dataMaximum > axis.maximum || (axis.absoluteMargins && axis.maximum <= dataMaximum)) {
        axis.maximum = dataMaximum;
        highChanged = true;
    }
    if (!lowChanged && !highChanged) {
        return;
    }
    // Measured after both bounds have moved and before margins are added, so both relative margins
    // are fractions of the same range.
    const double range = axis.maximum - axis.minimum;
    if (lowChanged) {
        axis.minimum -= axis.absoluteMargins ? lowMargin : std::fabs(range * lowMargin);
    }
    if (highChanged) {
        axis.maximum += axis.absoluteMargins ? highMargin : std::fabs(range * highMargin);
    }
    // The id is compared too, so a copy of the x axis is recognised; a null id must not match. The
    // x axis scales by the area's width, the others by its height.
    const bool independent =
        &axis == &mIndependentAxis || (!axis.id.isNull() && axis.id == mIndependentAxis.id);
    const double pixels = static_cast<uint32_t>(independent ? area->pixelWidth : area->pixelHeight);
    axis.scale = PixelScale(pixels, axis.minimum, axis.maximum, axis.scale);
    // A later change to the same axis in this pass replaces the earlier entry.
    changes.insert(axis.id, AxisBoundsChange{axis.id, axis.minimum, axis.maximum});
}

// Adds to count and fills firstId only while it is null, so callers start with 0 and a null id to
// get plain results. The first locked axis is the one lowest in id order.
bool GraphViewModel::GetLockedAxis(QUuid& firstId, int32_t& count) const
{
    bool found = false;
    for (const GraphAxis& axis : mDependentAxes) {
        if (!axis.axisLocked) {
            continue;
        }
        ++count;
        if (firstId.isNull()) {
            firstId = axis.id;
        }
        found = true;
    }
    return found;
}

// Searches the axis lists backwards, from interface to axis; a null id means that no axis holds
// it.
QUuid GraphViewModel::FindAxisOfDataInterface(const QUuid& dataInterfaceId) const
{
    for (auto it = mAxisDataInterfaces.constBegin(); it != mAxisDataInterfaces.constEnd(); ++it) {
        if (it.value().contains(dataInterfaceId)) {
            return it.key();
        }
    }
    return QUuid();
}
