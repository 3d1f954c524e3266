/*
 * Backs a bar graph whose bars are rows numbered from 0. Their texts live in one label bundle, and
 * their values in a two-input bundle for each data interface, with x on input 0 and y on input 1.
 * Setting the independent axis creates the label bundle, so reading or writing bars depends on
 * that step, and the number of labels decides how many bars are read. Arriving data adds the
 * labels that are missing, and when sampling stops the last preview row is deleted from the
 * current run. Requests without bar-specific handling go to the base graph.
 */
#include "viewmodels/graph/BarGraphViewModel.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/requests/RequestParams.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/values/ZStoredString.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/IDataBundlenD.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"

#include <QDebug>
#include <QWriteLocker>

#include <algorithm>
#include <cmath>
#include <limits>

// These two ids are static, so all bar graphs share the same default x and y measurements.
// InitializeBarAxes fills them on demand, and saving, loading and PrepareForDelete act on them for
// every graph at once.
QUuid BarGraphViewModel::sDefaultMeasurementEUIDX;
QUuid BarGraphViewModel::sDefaultMeasurementEUIDY;

namespace {

constexpr int32_t kSensorMeasurementType = 1000;
constexpr int32_t kUserEnteredType = 1001;
constexpr int32_t kTimeMeasurementType = 1002;
constexpr int32_t kTextDataType = 2;
constexpr int32_t kRunGroupKind = 1;
constexpr int32_t kAllDataSets = 13;
constexpr int32_t kNDimensionalBundle = 2;
// The largest finite double. GetDataRangeExtremes uses it to start a range inside out, and its
// negative as an upper bound that cannot widen anything.
constexpr double kLargest = 1.7976931348623157e308;

// Returns null for a missing key. The pointer refers into params, so it must not outlive them.
const JsonValue* BarMember(const JsonValue& params, const char* key)
{
    const auto found = params.find(key);
    return found != params.end() ? &*found : nullptr;
}

// The value must be a string, since get throws for other JSON types; callers check is_string
// first. Text that is not a valid id gives a null id.
QUuid BarIdOf(const JsonValue& value)
{
    return QUuid::fromString(QString::fromStdString(value.get<std::string>()));
}

ZData::IDataSource* BarSourceOf(const QUuid& id)
{
    // A null id or an absent repository gives null, so callers need just one check on the result.
    ZData::IRepository* repository = ZData::GetRepository();
    return repository != nullptr && !id.isNull() ? repository->GetDataSource(id) : nullptr;
}

bool IsTextSource(const ZData::IDataSource* source)
{
    // Text has no numeric position, so sources that pass this test are ranged by row index instead
    // of by value in GetDataRangeExtremes.
    return source != nullptr && source->GetDataSourceType() == kUserEnteredType &&
           source->GetDataType() == kTextDataType;
}

bool IsUserEnteredInput(const ZData::IDataBundle& bundle, uint32_t input)
{
    return bundle.GetInputDataTokenAt(input).GetDataSourceType() == kUserEnteredType;
}

void WidenBy(ZStoredValue& minimum, ZStoredValue& maximum, double low, double high)
{
    minimum = std::min(minimum.GetValue(), low);
    maximum = std::max(maximum.GetValue(), high);
}

// Every usable value of the input from first to last widens the range.
void WidenByValues(const ZData::IDataBundle& bundle, uint32_t input, int32_t first, int32_t last,
                   ZStoredValue& minimum, ZStoredValue& maximum)
{
    const uint32_t count = bundle.GetInputValueCount(input);
    // This also covers an empty input: with a count of 0 any first is out of range, so count - 1
    // below cannot wrap around.
    if (first < 0 || static_cast<uint32_t>(first) >= count) {
        return;
    }
    // The end is cut to the last existing row: with 10 values, first 3 and last 20 this gives 9 -
    // 3 + 1 = 7. The caller must ensure that last is not below first, or the unsigned subtraction
    // would wrap.
    uint32_t n =
        std::min<uint32_t>(count - 1, static_cast<uint32_t>(last)) - static_cast<uint32_t>(first) + 1;
    std::vector<ZStoredValue> values;
    // A failed read leaves the range as it was.
    if (bundle.GetInputValues(input, static_cast<uint32_t>(first), n, values) != 0) {
        return;
    }
    for (const ZStoredValue& value : values) {
        // One infinite or invalid value would ruin the axis range for all bars, so such values are
        // passed over.
        if (IsValidDataValue(value) && std::isfinite(value.GetValue())) {
            WidenBy(minimum, maximum, value.GetValue(), value.GetValue());
        }
    }
}

JsonValue MeasurementItem(ZData::IDataMeasurement& measurement)
{
    JsonValue item = JsonValue::object();
    // The last argument tells the page whether the measurement holds any data set yet.
    BuildMeasurementJson(item, measurement, measurement.GetDataSetCount(kAllDataSets) > 0);
    return item;
}

// The answer becomes the data error alone.
void AnswerDataError(ViewModelBase& model, JSONRPCResponse& response, uint32_t code)
{
    JsonValue pending = JsonValue::object();
    model.SetDataError(response, pending, static_cast<int32_t>(code));
    // The pending object is used only if SetDataError has not already left an object as the
    // result.
    if (!response.result.is_object()) {
        response.result = pending;
    }
}

std::string BarIdText(const QUuid& id)
{
    return id.toString().toStdString();
}

} // namespace

BarGraphViewModel::BarGraphViewModel(const QUuid& viewModelId) : GraphViewModel(viewModelId, 11)
{
    // The localized text marks the bar number with a C-style placeholder. It is turned into Qt's
    // form so that arg() can insert the number when labels are made.
    mXLabelFormat = ZLocalizedStrings::GetInstance()->GetQString(20663).replace(QStringLiteral("%s"),
                                                                                QStringLiteral("%1"));
    mDisableInitialScaleToFit = true;
    mScaleToFitIncludesZero = true;
}

BarGraphViewModel::~BarGraphViewModel()
{
    if (mXLabelBundle != nullptr) {
        // The handler goes first, so that deleting the bundle cannot call back into this object
        // while it is being destroyed.
        mXLabelBundle->BundleDataChangedEvent.RemoveHandler(
            MakeDelegate(this, &BarGraphViewModel::OnXLabelsChanged));
        // If the repository is already gone there is nothing to hand the bundle back to, and just
        // the pointer is cleared.
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            repository->DeleteDataBundle(mXLabelBundle);
        }
        mXLabelBundle = nullptr;
    }
}

ViewModelBase* BarGraphViewModel::Make(const QUuid& viewModelId, int32_t)
{
    return new BarGraphViewModel(viewModelId);
}

void BarGraphViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    // Without a usable function number the response stays untouched.
    if (!ViewModelTryInt(BarMember(params, "Function"), function)) {
        return;
    }
    switch (function) {
    // These two numbers end here without an answer; they are deliberately kept apart from the
    // default branch, which would pass them to the base graph.
    case 0:
    case 22:
        return;
    case 7:
        ReadBars(params, response);
        return;
    case 21:
        SetUEDStringValues(params, response);
        return;
    case 31:
        GetXDataStrings(response);
        return;
    case 32:
        InitializeBarAxes(params, response);
        return;
    case 33:
        CreateNextBarRun(response);
        return;
    case 36:
        SetGhostBarVisible(params, response);
        return;
    default:
        GraphViewModel::HandleRequest(params, response);
        return;
    }
}

uint32_t BarGraphViewModel::LabelCount() const
{
    // Counts the labels without a gap from row 0, and gives 0 until SetIndependentAxis has made
    // the bundle. SetUEDStringValues uses the same number as the next free row.
    return mXLabelBundle != nullptr ? mXLabelBundle->GetInputContiguousCount(0) : 0;
}

void BarGraphViewModel::ReadBars(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* axis = BarMember(params, "AxisID");
    const JsonValue* dataInterface = BarMember(params, "DataInterfaceID");
    int32_t begin = 0;
    // Missing or mistyped parameters end the request without a result or an error.
    if (axis == nullptr || !axis->is_string() || dataInterface == nullptr || !dataInterface->is_string() ||
        !ViewModelTryInt(BarMember(params, "BeginDataIndex"), begin) || begin < 0) {
        return;
    }
    ZData::IDataBundle* bundle = mDataInterfaces.value(BarIdOf(*dataInterface), nullptr);
    // The interface must be n-dimensional because the code below reads row values from its second
    // input. An unknown id gives a null bundle and ends here too.
    if (!mDependentAxes.contains(BarIdOf(*axis)) || bundle == nullptr ||
        bundle->GetBundleType() != kNDimensionalBundle) {
        SetConnectError(response, 7, 25);
        return;
    }
    if (mXLabelBundle == nullptr) {
        SetConnectError(response, 7, 26);
        return;
    }
    JsonValue texts = JsonValue::array();
    JsonValue values = JsonValue::array();
    const uint32_t bars = LabelCount();
    // The labels, not the values, set the number of rows. With 5 labels, 3 values and a start of
    // 0, the last two rows come back as empty text and 0. A start past the last label gives empty
    // arrays.
    for (uint32_t index = static_cast<uint32_t>(begin); index < bars; ++index) {
        ZStoredString text;
        ZStoredValue value(0.0);
        uint32_t code = bundle->GetInputValueText(1, index, text);
        if (code == DataErrorCode::NoDataConnection) {
            // A sensor bar not sampled yet is blank; a user-entered one without data is a fault.
            const ZData::IDataSource* source = bundle->GetInputDataSource(1);
            if (source == nullptr || source->GetDataSourceType() == kUserEnteredType) {
                AnswerDataError(*this, response, code);
                return;
            }
            // From here on the unsampled sensor bar is treated just like a row beyond the end of
            // the data.
            code = DataErrorCode::InvalidIndex;
        }
        if (code == DataErrorCode::InvalidIndex) {
            // Both are set again because the failed call may have left something in text, and the
            // two arrays must stay the same length.
            text = QString();
            value = 0.0;
        } else if (code != 0 || (code = bundle->GetInputValue(1, index, value)) != 0) {
            // One unreadable row replaces the whole answer, so the page does not receive a list
            // that is cut short.
            AnswerDataError(*this, response, code);
            return;
        }
        texts.push_back(text.GetText().toStdString());
        // An imaginary value has no JSON number: null stands in for NaN.
        values.push_back(value.IsImaginary() ? JsonValue() : JsonValue(MakeJsonSafeDouble(value.GetValue())));
    }
    // All rows from the start index are sent in one reply, and the next index is a constant 0.
    response.result = {{"YDataStrings", texts}, {"YDataValues", values}, {"NextDataPointIndex", 0}};
}

void BarGraphViewModel::SetUEDStringValues(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* axis = BarMember(params, "AxisID");
    const JsonValue* index = BarMember(params, "DataIndex");
    const JsonValue* textX = BarMember(params, "UEDStringValueX");
    const JsonValue* textY = BarMember(params, "UEDStringValueY");
    const JsonValue* dataInterface = BarMember(params, "DataInterfaceID");
    int32_t dataIndex = 0;
    int32_t code = 0;
    // The first missing parameter in this order picks the error code. Parameters that are present
    // but of the wrong type are reported with code 0 instead.
    if (axis == nullptr || !axis->is_string()) {
        code = 6;
    } else if (index == nullptr) {
        code = 27;
    } else if (textX == nullptr || textY == nullptr) {
        code = 29;
    } else if (dataInterface == nullptr || !dataInterface->is_string()) {
        code = 1;
    } else if (!ViewModelTryInt(index, dataIndex) || !textX->is_string() || !textY->is_string()) {
        SetConnectError(response, 21, 0);
        return;
    }
    if (code != 0) {
        SetConnectError(response, 21, code);
        return;
    }
    // The result must be an object before the checks below, because SetDataError is given it to
    // write into.
    response.result = JsonValue::object();
    ZData::IDataBundle* bundle = mDataInterfaces.value(BarIdOf(*dataInterface), nullptr);
    auto* bars = dynamic_cast<ZData::IDataBundlenD*>(bundle);
    // One past the last bar appends the next one; anything further would leave a gap of bars.
    if (bars == nullptr || !mDependentAxes.contains(BarIdOf(*axis)) || mXLabelBundle == nullptr ||
        dataIndex < 0 || static_cast<uint32_t>(dataIndex) > LabelCount()) {
        SetDataError(response, response.result, DataErrorCode::InvalidIndex);
        return;
    }
    const auto at = static_cast<uint32_t>(dataIndex);
    // The x value of a bar is its row number, which is also how OnDataInterfaceDataChanged places
    // the labels it adds.
    const ZStoredValue independent(static_cast<double>(dataIndex));
    uint32_t result = mXLabelBundle->SetInputValueText(0, at, independent,
                                                       QString::fromStdString(textX->get<std::string>()));
    // The value is written only when the label was accepted and the y input is user-entered. For a
    // sensor's bar the request changes the label alone.
    if (result == 0 && IsUserEnteredInput(*bars, 1)) {
        result =
            bars->SetInputValueText(1, at, independent, QString::fromStdString(textY->get<std::string>()));
    }
    if (result != 0) {
        SetDataError(response, response.result, static_cast<int32_t>(result));
    }
}

void BarGraphViewModel::GetXDataStrings(JSONRPCResponse& response)
{
    if (mXLabelBundle == nullptr) {
        // During initialization a missing label bundle is expected, so the page gets an empty
        // list; at any other time it is an error.
        if (mInitializing) {
            response.result = {{"XDataStrings", JsonValue::array()}};
        } else {
            SetConnectError(response, 31, 26);
        }
        return;
    }
    JsonValue texts = JsonValue::array();
    const uint32_t count = LabelCount();
    for (uint32_t index = 0; index < count; ++index) {
        ZStoredString text;
        if (const uint32_t code = mXLabelBundle->GetInputValueText(0, index, text); code != 0) {
            AnswerDataError(*this, response, code);
            return;
        }
        texts.push_back(text.GetText().toStdString());
    }
    response.result = {{"XDataStrings", texts}};
}

void BarGraphViewModel::InitializeBarAxes(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* plotArea = BarMember(params, "PlotAreaID");
    if (plotArea == nullptr || !plotArea->is_string()) {
        SetConnectError(response, 32, 2);
        return;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        SetConnectError(response, 32, 30);
        return;
    }
    // The lock is held to the end of the function, since both the independent and the dependent
    // axes may change below.
    QWriteLocker locker(&mLock);
    QUuid xMeasurementId;
    // A graph without an x axis takes the id offered by the page, or a new one if that is absent
    // or invalid. A graph that has one keeps it together with its measurement.
    if (mIndependentAxis.id.isNull()) {
        const JsonValue* given = BarMember(params, "XAxisID");
        mIndependentAxis.id = given != nullptr && given->is_string() ? BarIdOf(*given) : QUuid();
        if (mIndependentAxis.id.isNull()) {
            mIndependentAxis.id = ZExperimentUIDManager::GetInstance()->CreateUID();
        }
    } else {
        xMeasurementId = mIndependentAxis.token.GetDataSourceID();
    }
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    if (xMeasurementId.isNull()) {
        // The shared default is made again if the repository no longer knows it, for instance when
        // the id refers to a measurement that has since been deleted.
        if (sDefaultMeasurementEUIDX.isNull() ||
            repository->GetDataMeasurement(sDefaultMeasurementEUIDX) == nullptr) {
            if (auto* made =
                    CreateUEDMeasurement(strings->GetQString(20659), QString(), true, true, QUuid())) {
                sDefaultMeasurementEUIDX = made->GetEUID();
            }
        }
        xMeasurementId = sDefaultMeasurementEUIDX;
        if (ZData::IDataSource* source = BarSourceOf(xMeasurementId)) {
            bool unitChanged = false;
            // Besides setting the axis, this override creates the label bundle or points the
            // existing one at the new source.
            SetIndependentAxis(xMeasurementId.toString(), source->GetDataToken().GetUnitType(), unitChanged);
        }
    }
    ZData::IDataMeasurement* xMeasurement = repository->GetDataMeasurement(xMeasurementId);
    if (xMeasurement == nullptr) {
        SetConnectError(response, 32, 30);
        return;
    }
    response.result = {{"XMeasurementItem", MeasurementItem(*xMeasurement)},
                       {"XAxisID", BarIdText(mIndependentAxis.id)}};

    QUuid yAxisId;
    QUuid yMeasurementId;
    const JsonValue* yAxis = BarMember(params, "YAxisID");
    // A y axis id known to this graph is reused with its measurement. Any other id, or none, leads
    // to a new axis on the shared default measurement.
    if (yAxis != nullptr && yAxis->is_string() && mDependentAxes.contains(BarIdOf(*yAxis))) {
        yAxisId = BarIdOf(*yAxis);
        yMeasurementId = mDependentAxes.value(yAxisId).token.GetDataSourceID();
    } else {
        if (sDefaultMeasurementEUIDY.isNull() ||
            repository->GetDataMeasurement(sDefaultMeasurementEUIDY) == nullptr) {
            if (auto* made = CreateUEDMeasurement(strings->GetQString(20660), strings->GetQString(11100),
                                                  false, false, QUuid())) {
                sDefaultMeasurementEUIDY = made->GetEUID();
            }
        }
        yMeasurementId = sDefaultMeasurementEUIDY;
        if (ZData::IDataSource* source = BarSourceOf(yMeasurementId)) {
            yAxisId = UpdateDependentAxisQuietly(
                QUuid(), yMeasurementId, source->GetDataToken().GetUnitType(), BarIdOf(*plotArea), -1);
        }
    }
    ZData::IDataMeasurement* yMeasurement = repository->GetDataMeasurement(yMeasurementId);
    if (yMeasurement == nullptr) {
        SetConnectError(response, 32, 30);
        return;
    }
    // The y entries join the object that already holds the x entries, so that assignment must stay
    // ahead of these lines.
    response.result["YMeasurementItem"] = MeasurementItem(*yMeasurement);
    response.result["YAxisID"] = BarIdText(yAxisId);
}

void BarGraphViewModel::CreateNextBarRun(JSONRPCResponse& response)
{
    // first() needs a non-empty map, and without a y axis there is no measurement to add a run to.
    if (mDependentAxes.isEmpty()) {
        SetConnectError(response, 33, 21);
        return;
    }
    const int32_t run = CreateNextUEDRun(mDependentAxes.first().token.GetDataSourceID());
    // Run number 0 signals that no run was created.
    if (run == 0) {
        SetConnectError(response, 33, 4);
        return;
    }
    response.result = {{"RunNumber", run}};
}

void BarGraphViewModel::SetGhostBarVisible(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* visible = BarMember(params, "GhostBarVisible");
    if (visible == nullptr || !visible->is_boolean()) {
        SetConnectError(response, 36, 33);
        return;
    }
    mGhostBarVisible = visible->get<bool>();
    response.result = JsonValue::object();
    // Hiding the ghost bar only stores the flag; the axis bounds stay where they are.
    if (!mGhostBarVisible || mXLabelBundle == nullptr) {
        return;
    }
    // The ghost bar sits one past the last label.
    QWriteLocker locker(&mLock);
    // Four labels occupy positions 0 to 3, so a maximum of 4 makes room for the ghost bar.
    // GetDataRangeExtremes arrives at the same limit while the flag is set.
    mIndependentAxis.dataMaximum = static_cast<double>(mXLabelBundle->GetInputValueCount(0));
    const bool text = IsTextSource(BarSourceOf(mIndependentAxis.token.GetDataSourceID()));
    const bool absolute = mIndependentAxis.absoluteMargins;
    // For text labels there is no margin below the first bar, and above the last one it is 1 when
    // margins are absolute or 0.25 when they are not.
    const double low = text ? 0.0 : (absolute ? 1.0 : 0.05);
    const double high = text ? (absolute ? 1.0 : 0.25) : 0.05;
    AxisChangeMap changes;
    ExpandAxisToData(mIndependentAxis, low, high, changes);
    // The page is told only when the expansion actually moved a bound.
    if (!changes.isEmpty()) {
        RaiseAxisBoundsChanged(changes);
    }
}

bool BarGraphViewModel::SetIndependentAxis(const QString& measurementIdText, int32_t unitType,
                                           bool& unitChanged)
{
    // The base call must come first: it sets the axis token that the label bundle takes below.
    const bool result = GraphViewModel::SetIndependentAxis(measurementIdText, unitType, unitChanged);
    mIndependentAxis.absoluteMargins = true;
    if (mXLabelBundle != nullptr) {
        // An existing bundle is pointed at the new source rather than rebuilt, so its change
        // handler stays attached and is not added twice.
        mXLabelBundle->SetInputSource(0, mIndependentAxis.token);
        return result;
    }
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataBundle* made = repository != nullptr ? repository->CreateDataBundleND(this) : nullptr;
    mXLabelBundle = dynamic_cast<ZData::IDataBundlenD*>(made);
    if (mXLabelBundle == nullptr) {
        // A bundle of an unexpected kind is given back to the repository, since nothing else here
        // would keep a pointer to it. The next call then tries again.
        if (made != nullptr) {
            repository->DeleteDataBundle(made);
        }
        return result;
    }
    mXLabelBundle->SetLengthMode(2);
    mXLabelBundle->SetPreviewEnabled(false);
    mXLabelBundle->AddInput(mIndependentAxis.token);
    mXLabelBundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &BarGraphViewModel::OnXLabelsChanged));
    return result;
}

void BarGraphViewModel::OnXLabelsChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs&)
{
    // The event carries no texts; they can be fetched with GetXDataStrings.
    RaiseViewModelEvent(QStringLiteral("XAxisLabelsUpdated"), QString());
}

void BarGraphViewModel::ConnectToDataInterface(const QUuid& axisId, int32_t runNumber,
                                               JSONRPCResponse& response)
{
    GraphViewModel::ConnectToDataInterface(axisId, runNumber, response);
    if (mXLabelBundle == nullptr) {
        return;
    }
    if (ZData::IDataBundle* bundle = FindDataInterface(axisId, runNumber)) {
        // The labels follow the x data of the run just connected, so that labels and values come
        // from the same run.
        mXLabelBundle->SetInputSource(0, bundle->GetInputDataTokenAt(0));
    }
}

void BarGraphViewModel::OnDataInterfaceDataChanged(ZData::IDataBundle& bundle,
                                                   ZData::ZBundleDataChangedEventArgs& args)
{
    if (mXLabelBundle != nullptr) {
        const uint32_t bars = bundle.GetInputValueCount(1);
        // Rows that have a value but no label get a default one. With 3 labels and 5 values, rows
        // 3 and 4 are filled with the numbers 4 and 5. Existing labels are not overwritten.
        for (uint32_t index = LabelCount(); index < bars; ++index) {
            const ZStoredValue independent(static_cast<double>(index));
            if (mXLabelBundle->SetInputValueText(0, index, independent, mXLabelFormat.arg(index + 1)) != 0) {
                // Going on after a failure would leave a gap, and LabelCount stops at the first
                // gap.
                break;
            }
            mPreviewBarsAdded = true;
        }
    }
    // The base runs last, so the new bars already have their labels when it handles the change.
    GraphViewModel::OnDataInterfaceDataChanged(bundle, args);
}

void BarGraphViewModel::OnExperimentControlChanged(
    ExperimentControls::IExperimentControl& control,
    const ExperimentControls::ZExperimentControlEventArgs& args)
{
    GraphViewModel::OnExperimentControlChanged(control, args);
    // Only a change to mode 0 goes on to the clean-up of preview bars.
    if (args.mNewMode != 0) {
        return;
    }
    if (mPreviewBarsAdded) {
        ZExperimentControl* experiment = ZExperimentControl::FindInstance();
        const int32_t currentRun = experiment != nullptr ? experiment->GetCurrentRunId().GetNumber() : 0;
        for (ZData::IDataBundle* bundle : mDataInterfaces) {
            auto* bars = dynamic_cast<ZData::IDataBundlenD*>(bundle);
            const ZData::IDataInfo* dataSet = bars != nullptr ? bars->GetInputDataInfo(1) : nullptr;
            // Rows are deleted only from sensor data of the current run. User-entered values,
            // other runs and interfaces without a data set are left alone.
            if (bars == nullptr || IsUserEnteredInput(*bars, 1) || dataSet == nullptr ||
                dataSet->GetDataGroup() != kRunGroupKind || dataSet->GetDataGroupNumber() != currentRun) {
                continue;
            }
            const uint32_t count = bars->GetInputContiguousCount(0);
            // Only the last row is removed: a count of 5 deletes row 4. The test for 0 comes first
            // because count - 1 would wrap on an empty input.
            if (count == 0 || bars->DeleteInputData(0, count - 1, count - 1) != 0) {
                qWarning() << "Error deleting last preview bar when stop sampling";
            }
        }
    }
    // Cleared on each change to mode 0, even after a failed deletion, so that a later stop does
    // not remove a row unless new preview bars were added.
    mPreviewBarsAdded = false;
}

void BarGraphViewModel::ScaleToFit(const QList<ScaleToFitEntry>& entries, const QUuid& activeRunInterfaceId,
                                   const PredictionBounds*, const QUuid& lockedAxisId, double, double,
                                   JSONRPCResponse& response)
{
    // Prediction bounds are dropped, and the two fractions passed by the caller are replaced with
    // fixed ones for bars.
    GraphViewModel::ScaleToFit(entries, activeRunInterfaceId, nullptr, lockedAxisId, 0.05, 1.0, response);
}

void BarGraphViewModel::GetRunNumbers(const QUuid& measurementId, JsonValue& array) const
{
    ZData::IRepository* repository = ZData::GetRepository();
    ZData::IDataMeasurement* measurement =
        repository != nullptr ? repository->GetDataMeasurement(measurementId) : nullptr;
    // A sensor that has not sampled yet still offers the run its first bar will go into.
    if (measurement != nullptr && measurement->GetDataSourceType() == kSensorMeasurementType &&
        measurement->GetLatestDataSetID(kRunGroupKind).isNull()) {
        // This replaces whatever the array held. A sensor measurement that already has a run, and
        // every other kind of measurement, goes to the base instead.
        array = JsonValue::array({1});
        return;
    }
    GraphViewModel::GetRunNumbers(measurementId, array);
}

ZData::IDataBundle* BarGraphViewModel::CreateDataBundle()
{
    ZData::IRepository* repository = ZData::GetRepository();
    // The bundle has to be n-dimensional: ReadBars checks for that type, and other methods cast to
    // it. The result is null without a repository.
    return repository != nullptr ? repository->CreateDataBundleND(this) : nullptr;
}

void BarGraphViewModel::ConfigureDataBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    bundle->SetPreviewEnabled(true);
    bundle->SetPreviewCount(1);
    bundle->SetLengthMode(2);
    // Two empty tokens reserve the places for x and y. Their order matters, as the rest of the
    // class addresses them as inputs 0 and 1.
    bundle->AddInput(ZDataToken());
    bundle->AddInput(ZDataToken());
    bundle->SetAllInputsFixed(true);
    bundle->BundleDataChangedEvent.AddHandler(
        MakeDelegate(this, &GraphViewModel::OnDataInterfaceDataChanged));
}

ZData::IDataBundle* BarGraphViewModel::FindDataInterface(const QUuid& axisId, int32_t runNumber) const
{
    ZData::IDataSource* source = nullptr;
    if (mDependentAxes.contains(axisId)) {
        ZData::IDataSource* candidate = BarSourceOf(mDependentAxes.value(axisId).token.GetDataSourceID());
        const int32_t type = candidate != nullptr ? candidate->GetDataSourceType() : 0;
        // For other source types the pointer stays null, which limits the search to what the base
        // finds.
        if (type == kSensorMeasurementType || type == 101 || type == 1007 || type == 1016 || type == 1017) {
            source = candidate;
        }
    }
    // An exact match from the base wins; the search below is a fallback for interfaces that have
    // no data set yet.
    if (ZData::IDataBundle* found = GraphViewModel::FindDataInterface(axisId, runNumber)) {
        return found;
    }
    auto* measurement = dynamic_cast<ZData::IDataMeasurement*>(source);
    if (measurement == nullptr) {
        return nullptr;
    }
    // A data interface made before its run existed takes the run once the run has data.
    for (const QUuid& id : mAxisDataInterfaces.value(axisId)) {
        ZData::IDataBundle* bundle = mDataInterfaces.value(id, nullptr);
        // A candidate has no data set on its y input but already refers to this axis's
        // measurement.
        if (bundle == nullptr || bundle->GetInputDataInfo(1) != nullptr ||
            bundle->GetInputDataTokenAt(1).GetDataSourceID() != measurement->GetEUID()) {
            continue;
        }
        // If the run exists, the interface is bound to it here, so this lookup can change the
        // bundle. If not, the interface is returned unbound and can be found again later.
        if (const ZData::IDataInfo* dataSet = measurement->FindDataSet(kRunGroupKind, runNumber)) {
            bundle->SetInputDataSet(1, dataSet->GetDataSetID());
        }
        return bundle;
    }
    return nullptr;
}

void BarGraphViewModel::GetDataRangeExtremes(ZData::IDataBundle* bundle, int32_t first, int32_t last,
                                             ZStoredValue& xMin, ZStoredValue& xMax, ZStoredValue& yMin,
                                             ZStoredValue& yMax)
{
    // Unset bounds start inside out, with the minimum at the largest double and the maximum at its
    // negative, so the first value sets both. Bounds that are already valid are kept, which lets
    // successive calls build one range over several bundles.
    for (auto [value, start] : {std::pair<ZStoredValue*, double>{&xMin, kLargest},
                                {&yMin, kLargest},
                                {&xMax, -kLargest},
                                {&yMax, -kLargest}}) {
        if (!IsValidDataValue(*value)) {
            *value = start;
        }
    }
    if (bundle == nullptr || first > last) {
        return;
    }
    if (IsTextSource(bundle->GetInputDataSource(1))) {
        const uint32_t n = bundle->GetInputValueCount(1);
        // Text is placed by row, so 4 entries span 0 to 3 whatever first and last say. An empty
        // source passes an upper bound that changes nothing, though the minimum still drops to 0
        // if it was higher.
        WidenBy(yMin, yMax, 0.0, n > 0 ? static_cast<double>(n) - 1.0 : -kLargest);
    } else {
        WidenByValues(*bundle, 1, first, last, yMin, yMax);
    }
    if (IsTextSource(bundle->GetInputDataSource(0))) {
        const uint32_t n = bundle->GetInputValueCount(0);
        // The ghost bar adds one position on the x side only: 4 labels reach to 4 instead of 3.
        const double reach = mGhostBarVisible ? static_cast<double>(n) : static_cast<double>(n) - 1.0;
        WidenBy(xMin, xMax, 0.0, n > 0 ? reach : -kLargest);
    } else {
        WidenByValues(*bundle, 0, first, last, xMin, xMax);
    }
}

void BarGraphViewModel::PrepareForDelete()
{
    // Forgetting the ids makes the next InitializeBarAxes that needs a default create a new
    // measurement instead of looking for an old one.
    sDefaultMeasurementEUIDX = QUuid();
    sDefaultMeasurementEUIDY = QUuid();
}

void BarGraphViewModel::SaveToXml(QDomElement& element)
{
    // Just the two shared ids are written, each in its own child element. The names must match
    // those that LoadFromXml reads.
    CreateChildElement(element, QStringLiteral("DefaultMeasurementEUIDX"))
        .setAttribute(QStringLiteral("MeasEUIDX"), sDefaultMeasurementEUIDX.toString());
    CreateChildElement(element, QStringLiteral("DefaultMeasurementEUIDY"))
        .setAttribute(QStringLiteral("MeasEUIDY"), sDefaultMeasurementEUIDY.toString());
}

void BarGraphViewModel::LoadFromXml(const QDomElement& element)
{
    const auto read = [&element](const char* name, const char* attribute, QUuid& target) {
        const QDomElement child = element.firstChildElement(QString::fromLatin1(name));
        const QString text = child.isNull() ? QString() : child.attribute(QString::fromLatin1(attribute));
        // A missing element or attribute leaves the present id in place rather than clearing it.
        if (!text.isEmpty()) {
            target = QUuid::fromString(text);
        }
    };
    read("DefaultMeasurementEUIDX", "MeasEUIDX", sDefaultMeasurementEUIDX);
    read("DefaultMeasurementEUIDY", "MeasEUIDY", sDefaultMeasurementEUIDY);
}
