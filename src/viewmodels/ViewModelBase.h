#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/json/Json.h"
#include "core/requests/JSONRPCResponse.h"
#include "core/requests/HandlerArgs.h"
#include "core/threads/ZCallback.h"

#include <QDomElement>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>

namespace ZData {
class IDataBundle;
class IDataInfo;
class IDataMeasurement;
class IDataSource;
class IRepository;
class ZDataSetAddedEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSourceReplacedEventArgs;
class ZDataSymbolChangedEventArgs;
class ZInputDataSourceChangedEventArgs;
class ZInputDataSourceReplacedEventArgs;
class ZInputNumberFormatterChangedEventArgs;
} // namespace ZData

namespace ExperimentControls {
class IExperimentControl;
class ZExperimentControlEventArgs;
} // namespace ExperimentControls

// The engine-side state of one display on the page: its id and type, the bundles it follows with the
// run and colour subscriptions behind their inputs, and the page events those raise. The registry
// (ViewModelHandler) creates, calls and deletes it on the data-engine worker; it takes no lock.
class ViewModelBase : public ZEventHandlerHost
{
public:
    ViewModelBase(const QUuid& viewModelId, int32_t viewModelType);
    ~ViewModelBase() override;
    ViewModelBase(const ViewModelBase&) = delete;
    ViewModelBase& operator=(const ViewModelBase&) = delete;

    // One "ViewModelRequest": the whole params object; the result holds true when called.
    virtual void HandleRequest(const JsonValue& params, JSONRPCResponse& response) = 0;
    virtual int32_t GetViewModelType() const { return mViewModelType; }
    virtual bool IsPermanent() const { return mIsPermanent; }
    virtual void OnSubsystemReset() {}
    virtual void PrepareForDelete() {}
    virtual QUuid GetViewModelID() const { return mViewModelID; }
    // The model's own state inside its "ViewModel" element.
    virtual void SaveToXml(QDomElement& element) = 0;
    virtual void LoadFromXml(const QDomElement& element) = 0;
    // "DataError" into the result object when there is one, else into the pending result.
    virtual void SetDataError(JSONRPCResponse& response, JsonValue& pendingResult, int32_t code);
    virtual void OnDataSourceReplaced(ZData::IRepository& repository,
                                      ZData::ZDataSourceReplacedEventArgs& args);
    virtual void OnViewModelCreated(ViewModelBase* viewModel) {}
    virtual void OnViewModelDeleted(ViewModelBase* viewModel) {}
    virtual void OnBundleDataChanged(ZData::IDataBundle& bundle);
    virtual void NotifyInputNumberFormatterChanged(const QUuid& bundleId, int32_t inputIndex);
    virtual void StopExperiment() {}
    virtual void OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                            const ExperimentControls::ZExperimentControlEventArgs& args);
    virtual void OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                          ZData::ZInputDataSourceChangedEventArgs& args);
    virtual void OnInputDataSourceReplaced(ZData::IDataBundle& bundle,
                                           ZData::ZInputDataSourceReplacedEventArgs& args);
    // Moves the run subscriptions of a followed input from the previous source to the new one.
    virtual void UpdateInputDataSource(const QUuid& bundleId, int32_t inputIndex,
                                       ZData::IDataSource* previous, ZData::IDataSource* next);
    virtual void OnDataSetAdded(ZData::IDataMeasurement& measurement, ZData::ZDataSetAddedEventArgs& args);
    virtual void OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                                  ZData::ZDataSetDeletedEventArgs& args);
    virtual void OnDataSymbolChanged(ZData::IDataInfo& dataSet, ZData::ZDataSymbolChangedEventArgs& args);
    virtual void OnInputNumberFormatterChanged(ZData::IDataBundle& bundle,
                                               ZData::ZInputNumberFormatterChangedEventArgs& args);

    // Follows input inputIndex (-1: every input) of the bundle; a bundle already followed stays as it is.
    void ConnectBundle(ZData::IDataBundle* bundle, int32_t inputIndex);
    void DisconnectBundle(ZData::IDataBundle* bundle);
    void SubscribeMeasurementEvents(ZData::IDataMeasurement* measurement);
    void UnsubscribeMeasurementEvents(ZData::IDataMeasurement* measurement);
    void SubscribeInputNumberFormatter(ZData::IDataBundle* bundle);
    void UnsubscribeInputNumberFormatter(ZData::IDataBundle* bundle);
    // Joins the repository's and the experiment control's events (again: the engine's reset empties
    // their subscriber lists while some models live on).
    void JoinEngineEvents();

    // A page event whose source is this model's id; the parameter text is an object-literal body whose
    // inserted texts and numbers went through JsEscape and JsNumber.
    void RaiseViewModelEvent(const QString& eventName, const QString& parameterText) const;
    // NaN becomes 0 and the infinities the largest finite doubles, for JSON answers.
    static double MakeJsonSafeDouble(double value);

    // The completion of the request being handled, for an answer sent later with
    // JSONRPCResponse::SendResponse; the registry's own reply then sends nothing. Empty outside
    // HandleRequest or once taken.
    ZCallbackOut1<HandlerArgs> TakeRequestCompletion();
    // Set by the registry around HandleRequest.
    void SetRequestCompletion(ZCallbackOut1<HandlerArgs>* completion) { mRequestCompletion = completion; }

protected:
    QUuid mViewModelID;
    int32_t mViewModelType = 0;
    bool mIsPermanent = false;
    bool mExperimentActive = false;
    bool mManualSamplingActive = false;
    // Followed bundle id -> the input whose runs are tracked (-1: every input).
    QMap<QUuid, int32_t> mInputMap;

private:
    void LeaveEngineEvents();

    ZCallbackOut1<HandlerArgs>* mRequestCompletion = nullptr; // the registry's, only during HandleRequest
};

// Marks a request as failed inside its result: "ConnectError" = code and "ConnectErrorFunction" =
// function number. A result object keeps its other members; any other result is replaced.
void SetConnectError(JSONRPCResponse& response, int32_t function, int32_t code);

// A view model's integer key ("Function", "Type", "DataIndex"): a number cut toward zero. Missing, of
// another kind, not finite or outside 32 bits: RequestParamError, the request is refused.
int32_t ViewModelInt(const JsonValue& params, const char* key);
// The same check for a value already found (an array element); key names it in the refusal.
int32_t ViewModelIntValue(const JsonValue& value, const char* key);
// The member under key; null when the object has none.
const JsonValue* ViewModelMember(const JsonValue& params, const char* key);
// The same check without a refusal: false for a missing value (null pointer) or one of another kind.
bool ViewModelTryInt(const JsonValue* value, int32_t& out);
