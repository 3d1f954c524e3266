#pragma once

#include "core/json/Json.h"
#include "core/requests/RequestParams.h"
#include "data/api/IDataBundle.h"
#include "data/api/IDataBundleOwner.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "viewmodels/ViewModelBase.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomElement>
#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What the probes saw, in order: "<type>:<what>", the type standing for the model in a test.
inline std::vector<std::string>& Journal()
{
    static std::vector<std::string> journal;
    return journal;
}

// A test-only view model made through the factory hook. Function 1 describes it, 2 fails with a
// connect error, 3 reports a data error, 4 follows input "Input" of a bundle on measurement
// "MeasurementEUID", 5 answers through the taken completion, 6 shows the cached experiment flags, 7 sets
// the bundle's input 0 to measurement "MeasurementEUID", 8 connects the bundle again with "Input", 9
// announces a change of the bundle's data.
class ProbeViewModel : public ViewModelBase, public ZData::IDataBundleOwner
{
public:
    ProbeViewModel(const QUuid& id, int32_t type) : ViewModelBase(id, type) { mIsPermanent = type == 16; }
    ~ProbeViewModel() override
    {
        if (mBundle != nullptr) {
            DisconnectBundle(mBundle);
            ZData::GetRepository()->DeleteDataBundle(mBundle);
        }
        Note("destroyed");
    }

    static ViewModelBase* Make(const QUuid& id, int32_t type) { return new ProbeViewModel(id, type); }

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override
    {
        switch (ViewModelInt(params, "Function")) {
        case 1:
            response.result = {{"Type", GetViewModelType()}, {"State", mState}};
            break;
        case 2:
            SetConnectError(response, 2, 2000);
            break;
        case 3: {
            JsonValue pending = {{"Value", MakeJsonSafeDouble(params.value("Value", 0.0))}};
            SetDataError(response, pending, 0);
            response.result = pending;
            break;
        }
        case 4:
            Follow(response, RequestParams::Text(params, "MeasurementEUID"),
                   RequestParams::IntOr(params, "Input", 0));
            break;
        case 5: {
            JSONRPCResponse later = response;
            later.result = {{"Later", true}};
            JSONRPCResponse::SendResponse(later, TakeRequestCompletion());
            break;
        }
        case 6:
            response.result = {{"Active", mExperimentActive}, {"Manual", mManualSamplingActive}};
            break;
        case 7:
            if (mBundle != nullptr) {
                mBundle->SetInputSource(0, TokenOf(RequestParams::Text(params, "MeasurementEUID")));
            }
            break;
        case 8:
            ConnectBundle(mBundle, RequestParams::Int(params, "Input"));
            break;
        case 9:
            if (mBundle != nullptr) {
                OnBundleDataChanged(*mBundle);
                response.result = {{"DataInterfaceID", mBundle->GetBundleId().toString().toStdString()}};
            }
            break;
        default:
            SetConnectError(response, -1, 1);
        }
    }
    void SaveToXml(QDomElement& element) override
    {
        element.setAttribute("State", QString::fromStdString(mState));
    }
    void LoadFromXml(const QDomElement& element) override
    {
        mState = element.attribute("State").toStdString();
        Note("loaded " + mState);
    }
    void OnSubsystemReset() override { Note("reset"); }
    void PrepareForDelete() override { Note("prepare"); }
    void OnViewModelCreated(ViewModelBase* model) override
    {
        Note("created " + std::to_string(model->GetViewModelType()));
    }
    void OnViewModelDeleted(ViewModelBase* model) override
    {
        Note("deleted " + std::to_string(model->GetViewModelType()));
    }

    QString GetOwnerName() const override { return QStringLiteral("ProbeViewModel"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return true; }

    std::string mState;
    ZData::IDataBundle* mBundle = nullptr; // owned through the repository

private:
    static ZDataToken TokenOf(const std::string& measurementId)
    {
        const ZData::IDataSource* source =
            ZData::GetRepository()->GetDataSource(QUuid::fromString(QString::fromStdString(measurementId)));
        return source != nullptr ? source->GetDataToken() : ZDataToken();
    }

    void Note(const std::string& what)
    {
        Journal().push_back(std::to_string(GetViewModelType()) + ":" + what);
    }

    void Follow(JSONRPCResponse& response, const std::string& measurementId, int32_t input)
    {
        const ZDataToken token = TokenOf(measurementId);
        if (token.GetDataSourceID().isNull() || mBundle != nullptr) {
            SetConnectError(response, 4, 2000);
            return;
        }
        mBundle = ZData::GetRepository()->CreateDataBundle1D(this);
        mBundle->SetInputSource(0, token);
        ConnectBundle(mBundle, input);
    }
};

// Registers the probe for the given type numbers while it lives, and empties the journal.
class ProbeTypes
{
public:
    explicit ProbeTypes(std::vector<int32_t> types) : mTypes(std::move(types))
    {
        Journal().clear();
        for (int32_t type : mTypes) {
            mPrevious.push_back(ViewModelHandler::GetViewModelMaker(type));
            EXPECT_TRUE(ViewModelHandler::SetViewModelMaker(type, &ProbeViewModel::Make)) << type;
        }
    }
    // The built-in makers come back for the tests that follow.
    ~ProbeTypes()
    {
        for (std::size_t i = 0; i < mTypes.size(); ++i) {
            ViewModelHandler::SetViewModelMaker(mTypes[i], mPrevious[i]);
        }
    }

private:
    std::vector<int32_t> mTypes;
    std::vector<ViewModelMaker> mPrevious;
};

// Runs page-event scripts as the page would, against an EventManager that records each event:
// a stray quote or a bare nan makes the script fail.
inline JsonValue EvaluatePageEvents(const QStringList& scripts)
{
    QJSEngine engine;
    engine.evaluate(QStringLiteral("var raised = [];"
                                   "function EventManager() {}"
                                   "EventManager.prototype.Raise = function (source, name, params) {"
                                   "  raised.push({source: source, name: name, params: params}); };"));
    for (const QString& script : scripts) {
        const QJSValue result = engine.evaluate(script);
        EXPECT_FALSE(result.isError()) << script.toStdString() << ": " << result.toString().toStdString();
    }
    const QString text = engine.evaluate(QStringLiteral("JSON.stringify(raised)")).toString();
    JsonValue parsed;
    EXPECT_FALSE(ReadJson(text.toStdString(), parsed).Failed()) << text.toStdString();
    return parsed;
}

// The recorded events of one name.
inline JsonValue EventsNamed(const JsonValue& events, const std::string& name)
{
    JsonValue found = JsonValue::array();
    for (const JsonValue& event : events) {
        if (event["name"] == name) {
            found.push_back(event);
        }
    }
    return found;
}
