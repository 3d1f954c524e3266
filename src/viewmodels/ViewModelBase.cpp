/*
 * Connects a view model to the data engine and turns engine events into named events with a
 * parameter text for the page. The constructor joins the repository and experiment control events
 * and the destructor leaves them. Bundles are joined separately: mInputMap records which input of
 * a bundle is followed, and when that input's source changes, the measurement subscriptions move
 * from the old source to the new one. Measurement events lead to run and colour events. The free
 * functions at the end read integers from request parameters and write connect errors. Handlers
 * hold a pointer to the model, so subscribing and unsubscribing must be paired.
 */
#include "viewmodels/ViewModelBase.h"

#include "core/events/ZEvent.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/requests/RequestParams.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/RepositoryEventArgs.h"
#include "data/adapters/IInputOwner.h"
#include "data/sets/ZDataSet.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"

#include <QList>

#include <cmath>
#include <limits>

using ExperimentControls::IExperimentControl;
using ExperimentControls::ZExperimentControlEventArgs;

namespace {

constexpr int32_t kAllDataSets = 13;
constexpr int32_t kManualRecording = 2;

QString QuotedText(const QString& text)
{
    return QLatin1Char('"') + JsEscape(text) + QLatin1Char('"');
}

// Run added, run deleted and colour events share this text, so a change here reaches the page
// through all three. The colour event appends its own member behind it.
QString RunEventText(const QUuid& measurementId, int32_t runNumber)
{
    return QStringLiteral("MeasurementEUID:%1,RunNumber:%2")
        .arg(QuotedText(measurementId.toString()), JsNumber(runNumber));
}

// The data sets of a measurement as their info, the way the base subscribes their colour changes.
QList<ZData::IDataInfo*> DataSetsOf(const ZData::IDataMeasurement& measurement)
{
    QList<ZData::IDataInfo*> sets;
    measurement.GetDataSets(sets, kAllDataSets);
    // Null entries are dropped here because the subscribe and unsubscribe loops use each pointer
    // without a check.
    sets.removeAll(nullptr);
    return sets;
}

// No input has index -1 (every input).
ZData::IDataSource* InputSource(const ZData::IDataBundle& bundle, int32_t input)
{
    // The sign is tested before the cast, as -1 would otherwise turn into the input number
    // 4294967295.
    return input >= 0 ? bundle.GetInputDataSource(static_cast<uint32_t>(input)) : nullptr;
}

bool IsMeasurement(const ZData::IDataSource* source)
{
    // Null counts as no measurement, which lets UpdateInputDataSource take null for a missing old
    // or new source.
    return source != nullptr && IsDataMeasurementSourceType(source->GetDataSourceType());
}

} // namespace

ViewModelBase::ViewModelBase(const QUuid& viewModelId, int32_t viewModelType)
    : mViewModelID(viewModelId), mViewModelType(viewModelType)
{
    JoinEngineEvents();
}

// Just the engine events are left here. Clearing mInputMap forgets the bundles without removing
// any handler, so bundles and measurements must be disconnected before this runs, for example in
// the derived destructor.
ViewModelBase::~ViewModelBase()
{
    LeaveEngineEvents();
    mViewModelID = QUuid();
    mViewModelType = 0;
    mInputMap.clear();
}

void ViewModelBase::JoinEngineEvents()
{
    // A missing repository or control is skipped, so a model can be built without either and then
    // simply gets no events from it.
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceReplaced.AddHandler(MakeDelegate(this, &ViewModelBase::OnDataSourceReplaced));
    }
    // The control is looked up, never made: a model outlives no engine, and tests run without one.
    if (ZExperimentControl* control = ZExperimentControl::FindInstance()) {
        control->ModeChanged.AddHandler(MakeDelegate(this, &ViewModelBase::OnExperimentControlChanged));
        control->ActiveSettingsChanged.AddHandler(
            MakeDelegate(this, &ViewModelBase::OnExperimentControlChanged));
    }
}

// Each handler is named by the same object and method as in JoinEngineEvents; an event added there
// needs its removal here, or it would call a destroyed model.
void ViewModelBase::LeaveEngineEvents()
{
    if (ZExperimentControl* control = ZExperimentControl::FindInstance()) {
        control->ModeChanged.RemoveHandler(MakeDelegate(this, &ViewModelBase::OnExperimentControlChanged));
        control->ActiveSettingsChanged.RemoveHandler(
            MakeDelegate(this, &ViewModelBase::OnExperimentControlChanged));
    }
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->DataSourceReplaced.RemoveHandler(
            MakeDelegate(this, &ViewModelBase::OnDataSourceReplaced));
    }
}

void ViewModelBase::SetDataError(JSONRPCResponse& response, JsonValue& pendingResult, int32_t code)
{
    // The code goes into the response if that already holds an object, otherwise into the result
    // still being built. The chosen one is made an object if needed, which discards a value of
    // another kind, while members already in an object are kept.
    JsonValue& target = response.result.is_object() ? response.result : pendingResult;
    if (!target.is_object()) {
        target = JsonValue::object();
    }
    target["DataError"] = code;
}

void ViewModelBase::OnDataSourceReplaced(ZData::IRepository&, ZData::ZDataSourceReplacedEventArgs& args)
{
    // The only base event quoted with single quotes and separated by a comma and a blank.
    RaiseViewModelEvent(QStringLiteral("MeasurementReplaced"),
                        QStringLiteral("FromMeasurementID:'%1', ToMeasurementID:'%2', ToMeasurementName:'%3'")
                            .arg(JsEscape(args.mReplacedID.toString()),
                                 JsEscape(args.mReplacementID.toString()), JsEscape(args.mName)));
}

void ViewModelBase::OnBundleDataChanged(ZData::IDataBundle& bundle)
{
    RaiseViewModelEvent(QStringLiteral("DataInterfaceDataChanged"),
                        QStringLiteral("DataInterfaceID:") + QuotedText(bundle.GetBundleId().toString()));
}

// The bundle id is not passed on; the page gets just the input index.
void ViewModelBase::NotifyInputNumberFormatterChanged(const QUuid&, int32_t inputIndex)
{
    RaiseViewModelEvent(QStringLiteral("InputNumberFormatterChanged"),
                        QStringLiteral("InputIndex:") + JsNumber(inputIndex));
}

void ViewModelBase::OnExperimentControlChanged(IExperimentControl& control,
                                               const ZExperimentControlEventArgs&)
{
    // Mode 0 counts as not running. Manual sampling also needs active settings, so both flags drop
    // to false together when the mode returns to 0.
    mExperimentActive = control.GetMode() != 0;
    const ZExperimentSettings* settings = control.GetActiveSettings();
    mManualSamplingActive =
        mExperimentActive && settings != nullptr && settings->GetRecordingMode() == kManualRecording;
}

void ViewModelBase::OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                             ZData::ZInputDataSourceChangedEventArgs& args)
{
    // The event carries the old source, while the new one is read from the bundle, so the bundle
    // must already hold it when this event arrives.
    UpdateInputDataSource(bundle.GetBundleId(), args.mInputIndex, args.mOldSource,
                          InputSource(bundle, args.mInputIndex));
}

void ViewModelBase::OnInputDataSourceReplaced(ZData::IDataBundle& bundle,
                                              ZData::ZInputDataSourceReplacedEventArgs& args)
{
    UpdateInputDataSource(bundle.GetBundleId(), args.mInputIndex, args.mOldSource,
                          InputSource(bundle, args.mInputIndex));
}

void ViewModelBase::UpdateInputDataSource(const QUuid& bundleId, int32_t inputIndex,
                                          ZData::IDataSource* previous, ZData::IDataSource* next)
{
    const auto found = mInputMap.constFind(bundleId);
    // A bundle missing from mInputMap is ignored. ConnectBundle must therefore insert its entry
    // before calling this, and DisconnectBundle must remove it only afterwards.
    if (found == mInputMap.constEnd()) {
        return;
    }
    // A model that follows one input ignores the bundle's other inputs.
    if (found.value() != -1 && found.value() != inputIndex) {
        return;
    }
    // Unsubscribing comes first, so if both sides are the same measurement it ends up subscribed
    // once and not left without handlers.
    if (IsMeasurement(previous)) {
        UnsubscribeMeasurementEvents(dynamic_cast<ZData::IDataMeasurement*>(previous));
    }
    if (IsMeasurement(next)) {
        SubscribeMeasurementEvents(dynamic_cast<ZData::IDataMeasurement*>(next));
    }
}

void ViewModelBase::OnDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args)
{
    int32_t runNumber = args.mGroupNumber;
    if (args.mDataInfo != nullptr) {
        // SubscribeMeasurementEvents reaches only the data sets that exist at that time, so a
        // later one gets its colour handler here.
        args.mDataInfo->mSymbolChangedEvent.AddHandler(
            MakeDelegate(this, &ViewModelBase::OnDataSymbolChanged));
        // The data set's own run number takes precedence; the one in the event is used when no
        // data set comes with it.
        runNumber = args.mDataInfo->GetDataGroupNumber();
    }
    RaiseViewModelEvent(QStringLiteral("RunAdded"), RunEventText(measurement.GetEUID(), runNumber));
}

void ViewModelBase::OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                                     ZData::ZDataSetDeletedEventArgs& args)
{
    // Without the data set there is neither a handler to remove nor a run number to report, so no
    // RunDeleted event is raised.
    if (args.mDataInfo == nullptr) {
        return;
    }
    args.mDataInfo->mSymbolChangedEvent.RemoveHandler(
        MakeDelegate(this, &ViewModelBase::OnDataSymbolChanged));
    RaiseViewModelEvent(QStringLiteral("RunDeleted"),
                        RunEventText(measurement.GetEUID(), args.mDataInfo->GetDataGroupNumber()));
}

void ViewModelBase::OnDataSymbolChanged(ZData::IDataInfo& dataSet, ZData::ZDataSymbolChangedEventArgs& args)
{
    const ZData::IDataMeasurement* owner = dataSet.GetDataMeasurement();
    // A data set with no owning measurement cannot be named to the page, so its change is dropped.
    if (owner == nullptr) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("DataSetColorChanged"),
                        RunEventText(owner->GetEUID(), dataSet.GetDataGroupNumber()) +
                            QStringLiteral(",DataColor:") +
                            QuotedText(args.mSymbol.GetColor().ToHexString()));
}

void ViewModelBase::OnInputNumberFormatterChanged(ZData::IDataBundle& bundle,
                                                  ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    NotifyInputNumberFormatterChanged(bundle.GetBundleId(), args.mInputIndex);
}

// Follows one input of the bundle, or every input for -1. A bundle already in the map is left as
// it is, even if another index is given; to change the input, disconnect it first.
void ViewModelBase::ConnectBundle(ZData::IDataBundle* bundle, int32_t inputIndex)
{
    if (bundle == nullptr || mInputMap.contains(bundle->GetBundleId())) {
        return;
    }
    bundle->InputDataSourceChangedEvent.AddHandler(
        MakeDelegate(this, &ViewModelBase::OnInputDataSourceChanged));
    bundle->InputDataSourceReplacedEvent.AddHandler(
        MakeDelegate(this, &ViewModelBase::OnInputDataSourceReplaced));
    // The entry has to be in place before the update below, which returns at once for a bundle it
    // does not know.
    mInputMap.insert(bundle->GetBundleId(), inputIndex);
    // No input has index -1: following every input subscribes nothing until a source changes.
    ZData::IDataSource* source = InputSource(*bundle, inputIndex);
    // With no previous source this only subscribes, and only if the input holds a measurement.
    UpdateInputDataSource(bundle->GetBundleId(), inputIndex, nullptr, source);
}

void ViewModelBase::DisconnectBundle(ZData::IDataBundle* bundle)
{
    if (bundle == nullptr) {
        return;
    }
    // The bundle's handlers are removed even when it has no map entry; the measurement part below
    // needs the entry to know which input was followed.
    bundle->InputDataSourceChangedEvent.RemoveHandler(
        MakeDelegate(this, &ViewModelBase::OnInputDataSourceChanged));
    bundle->InputDataSourceReplacedEvent.RemoveHandler(
        MakeDelegate(this, &ViewModelBase::OnInputDataSourceReplaced));
    const QUuid id = bundle->GetBundleId();
    const auto found = mInputMap.constFind(id);
    if (found != mInputMap.constEnd()) {
        const int32_t input = found.value();
        ZData::IDataSource* source = InputSource(*bundle, input);
        // Passing null as the new source makes this unsubscribe only. For a followed input 2, the
        // measurement now on input 2 loses its handlers.
        UpdateInputDataSource(id, input, source, nullptr);
    }
    // Removed last, because the update above still looks the bundle up in the map.
    mInputMap.remove(id);
}

// Does not check for an earlier subscription, so callers have to keep track, as ConnectBundle does
// with its map. A null measurement is accepted, which covers failed casts and lookups.
void ViewModelBase::SubscribeMeasurementEvents(ZData::IDataMeasurement* measurement)
{
    if (measurement == nullptr) {
        return;
    }
    measurement->DataSetDeleted.AddHandler(MakeDelegate(this, &ViewModelBase::OnDataSetDeleted));
    measurement->DataSetAdded.AddHandler(MakeDelegate(this, &ViewModelBase::OnDataSetAdded));
    for (ZData::IDataInfo* info : DataSetsOf(*measurement)) {
        info->mSymbolChangedEvent.AddHandler(MakeDelegate(this, &ViewModelBase::OnDataSymbolChanged));
    }
}

void ViewModelBase::UnsubscribeMeasurementEvents(ZData::IDataMeasurement* measurement)
{
    if (measurement == nullptr) {
        return;
    }
    measurement->DataSetDeleted.RemoveHandler(MakeDelegate(this, &ViewModelBase::OnDataSetDeleted));
    measurement->DataSetAdded.RemoveHandler(MakeDelegate(this, &ViewModelBase::OnDataSetAdded));
    // Goes through the data sets present now; those deleted earlier lost their handler in
    // OnDataSetDeleted.
    for (ZData::IDataInfo* info : DataSetsOf(*measurement)) {
        info->mSymbolChangedEvent.RemoveHandler(MakeDelegate(this, &ViewModelBase::OnDataSymbolChanged));
    }
}

// ConnectBundle does not include this event, so a model that wants number format changes asks for
// it separately.
void ViewModelBase::SubscribeInputNumberFormatter(ZData::IDataBundle* bundle)
{
    if (bundle != nullptr) {
        bundle->InputNumberFormatterChangedEvent.AddHandler(
            MakeDelegate(this, &ViewModelBase::OnInputNumberFormatterChanged));
    }
}

// DisconnectBundle does not remove this handler, so a model that subscribed must also call this
// before it goes away.
void ViewModelBase::UnsubscribeInputNumberFormatter(ZData::IDataBundle* bundle)
{
    if (bundle != nullptr) {
        bundle->InputNumberFormatterChangedEvent.RemoveHandler(
            MakeDelegate(this, &ViewModelBase::OnInputNumberFormatterChanged));
    }
}

// The view model id tells the page which model speaks. The parameter text is passed on as it is,
// so callers must quote and escape their values first.
void ViewModelBase::RaiseViewModelEvent(const QString& eventName, const QString& parameterText) const
{
    RaiseEngineEvent(GetViewModelID().toString(), eventName, parameterText);
}

// JSON has no NaN or infinity. NaN becomes 0 and an infinite value the largest finite double of
// the same sign; other values pass unchanged.
double ViewModelBase::MakeJsonSafeDouble(double value)
{
    if (std::isnan(value)) {
        return 0.0;
    }
    if (std::isinf(value)) {
        return value > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    }
    return value;
}

ZCallbackOut1<HandlerArgs> ViewModelBase::TakeRequestCompletion()
{
    ZCallbackOut1<HandlerArgs> taken;
    if (mRequestCompletion != nullptr) {
        // The callback is copied out and the stored one reset, so it can be taken once. A second
        // call, or one with no completion set, returns an empty callback.
        taken = *mRequestCompletion;
        mRequestCompletion->Reset();
    }
    return taken;
}

void SetConnectError(JSONRPCResponse& response, int32_t function, int32_t code)
{
    if (!response.result.is_object()) {
        // A result that is not an object is replaced, while an existing object keeps its other
        // members.
        response.result = JsonValue::object();
    }
    response.result["ConnectError"] = code;
    response.result["ConnectErrorFunction"] = function;
}

// Leaves out untouched on failure, so a caller's default survives. Null is accepted and fails, as
// do strings and booleans.
bool ViewModelTryInt(const JsonValue* value, int32_t& out)
{
    if (value == nullptr || !value->is_number()) {
        return false;
    }
    // The fraction is cut off before the range check: 2.9 gives 2, -2.9 gives -2, and 2147483647.5
    // still fits, while 2147483648 is refused. The check must come before the cast, which is
    // undefined outside the range.
    const double number = std::trunc(value->get<double>());
    if (!std::isfinite(number) || number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

int32_t ViewModelIntValue(const JsonValue& value, const char* key)
{
    // Tested apart from the range so that the error can say whether the kind or the size of the
    // value was wrong. A text such as "5" is refused, not converted.
    if (!value.is_number()) {
        throw RequestParamError(key, std::string("\"") + key + "\" must be a number");
    }
    int32_t out = 0;
    if (!ViewModelTryInt(&value, out)) {
        throw RequestParamError(key, std::string("\"") + key + "\" must be a 32-bit integer");
    }
    return out;
}

int32_t ViewModelInt(const JsonValue& params, const char* key)
{
    // Unlike ViewModelTryInt this does not report failure by its return value: a value of the
    // wrong kind or size ends in a RequestParamError that names the key.
    return ViewModelIntValue(RequestParams::Required(params, key), key);
}

// Null means that the key is absent or params is no object. A key that holds a JSON null still
// gives a pointer, so callers must check the kind; ViewModelTryInt accepts either outcome.
const JsonValue* ViewModelMember(const JsonValue& params, const char* key)
{
    if (!params.is_object()) {
        return nullptr;
    }
    const auto found = params.find(key);
    return found != params.end() ? &*found : nullptr;
}
