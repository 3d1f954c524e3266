#include "viewmodels/DigitsMeterViewModel.h"

#include "bridge/MeasurementDescriptionJson.h"
#include "core/engine/IDataEngineController.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/IUnitInfoSource.h"
#include "core/values/ZStoredString.h"
#include "data/analysis/ZDataStats.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/IDataBundle1D.h"
#include "data/api/IDataInfo.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/parameters/ZDataParameterManager.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "viewmodels/MultiMeterViewModel.h"

#include <QDebug>
#include <QDomDocument>

namespace {

constexpr int32_t kAuxiliaryType = 14;
constexpr int32_t kCountStatistic = 4;
constexpr int32_t kLatestOfOwnGroup = 2;
constexpr int32_t kPreviewMode = 1;
constexpr UnitType kCustomUnit = 0x8000;
constexpr uint32_t kImaginaryAttribute = 3;
const QString kWhiteText = QStringLiteral("#ffffff");

double DigitsStatisticValue(const ZPhysicalQuantity& statistic)
{
    const ZStoredValue& value = statistic.GetValue();
    return value.GetAttribute() == kImaginaryAttribute ? std::numeric_limits<double>::quiet_NaN()
                                                       : value.GetRealOrNaN();
}

void DigitsLogError(const char* operation, int32_t code)
{
    qWarning().noquote() << QStringLiteral("DigitsMeterViewModelFunction::") +
                                QString::fromLatin1(operation) + QStringLiteral(" Error: ") +
                                QString::number(code);
}

} // namespace

DigitsMeterViewModel::DigitsMeterViewModel(const QUuid& viewModelId, int32_t viewModelType)
    : ViewModelBase(viewModelId, viewModelType)
{
    mBundle = CreateMeterBundle(this);
    if (mBundle != nullptr) {
        Follow(mBundle, true);
    }
}

DigitsMeterViewModel::~DigitsMeterViewModel()
{
    const auto stats = MakeDelegate(this, &DigitsMeterViewModel::OnDataStats);
    if (mPendingStatistics != 0 && mBundle != nullptr) {
        mPendingStatistics = 0;
        mBundle->DataStatsEvent.RemoveHandler(stats);
    }
    ZData::IRepository* repository = ZData::GetRepository();
    for (ZData::IDataBundle1D* bundle : {mBundle, mAuxBundle}) {
        if (bundle == nullptr) {
            continue;
        }
        Follow(bundle, false);
        if (repository != nullptr) {
            repository->DeleteDataBundle(bundle);
        }
    }
    mBundle = nullptr;
    mAuxBundle = nullptr;
}

ViewModelBase* DigitsMeterViewModel::Make(const QUuid& viewModelId, int32_t viewModelType)
{
    return new DigitsMeterViewModel(viewModelId, viewModelType);
}

void DigitsMeterViewModel::Follow(ZData::IDataBundle1D* bundle, bool on)
{
    const auto data = MakeDelegate(this, &DigitsMeterViewModel::OnDataChanged);
    const auto dataSet = MakeDelegate(this, &DigitsMeterViewModel::OnInputDataSetChanged);
    if (on) {
        bundle->BundleDataChangedEvent.AddHandler(data);
        ConnectBundle(bundle, 0);
        bundle->InputDataSetChangedEvent.AddHandler(dataSet);
    } else {
        bundle->BundleDataChangedEvent.RemoveHandler(data);
        DisconnectBundle(bundle);
        bundle->InputDataSetChangedEvent.RemoveHandler(dataSet);
    }
}

void DigitsMeterViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    int32_t function = 0;
    if (!ViewModelTryInt(ViewModelMember(params, "Function"), function)) {
        return;
    }
    switch (function) {
    case 1:
    case 5:
        RequestConnect(params, function, response);
        break;
    case 2:
        RequestCurrentValue(params, response);
        break;
    case 3:
        response.result = {{"Statistics", GetStatisticsNumbers()}};
        break;
    case 4:
        RequestStatistics(response);
        break;
    case 6: {
        int32_t value = 0;
        if (ViewModelTryInt(ViewModelMember(params, "GenericIntValue"), value)) {
            response.result = {{"GenericIntValue", value}};
        }
        break;
    }
    default:
        break;
    }
}

void DigitsMeterViewModel::RequestConnect(const JsonValue& params, int32_t function,
                                          JSONRPCResponse& response)
{
    const JsonValue* run = ViewModelMember(params, "RunNumber");
    const JsonValue* unit = ViewModelMember(params, "UnitType");
    const JsonValue* id = ViewModelMember(params, "MeasurementEUID");
    int32_t runNumber = 0;
    int32_t unitType = 0;
    int32_t code = 0;
    if (run == nullptr) {
        code = 4;
    } else if (unit == nullptr) {
        code = 3;
    } else if (!ViewModelTryInt(run, runNumber) || !ViewModelTryInt(unit, unitType) ||
               (function == 5 && (id == nullptr || !id->is_string()))) {
        code = 2000;
    }
    if (code != 0) {
        DigitsLogError("ConnectToData", code);
        SetConnectError(response, function, code);
        return;
    }
    const QUuid measurementId = id != nullptr && id->is_string()
                                    ? QUuid::fromString(QString::fromStdString(id->get<std::string>()))
                                    : QUuid();
    const bool auxiliary = function == 5;
    if (auxiliary && mViewModelType == kAuxiliaryType && mAuxBundle == nullptr) {
        mAuxBundle = CreateMeterBundle(this);
        if (mAuxBundle != nullptr) {
            Follow(mAuxBundle, true);
        }
    }
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    const QUuid runId = runNumber >= 0 && parameters != nullptr
                            ? parameters->GetRunId(static_cast<uint32_t>(runNumber))
                            : QUuid();
    bool removed = false;
    const ZDataToken token = MakeInputToken(measurementId, runId, unitType, removed);
    ConnectInput(token, auxiliary, removed, response);
}

ZDataToken DigitsMeterViewModel::MakeInputToken(const QUuid& measurementId, const QUuid& runId, UnitType unit,
                                                bool& removed) const
{
    removed = false;
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return ZDataToken();
    }
    ZDataToken token = repository->GetTokenWithUnit(measurementId, runId, unit);
    if (!measurementId.isNull() && token.GetDataSourceID().isNull()) {
        IDataEngineController* controller = GetDataEngineController();
        removed = controller != nullptr && controller->WasRemoved(measurementId);
    }
    if (token.GetDataSourceType() == DataMeasSourceType::UserEnteredData) {
        if (const ZData::IDataMeasurement* measurement = repository->GetDataMeasurement(measurementId)) {
            QUuid run = runId;
            // A typed-in measurement without the asked run shows its latest one.
            if (!token.GetDataSourceID().isNull() && token.GetDataSetID().isNull()) {
                run = measurement->GetLatestDataSetID(kLatestOfOwnGroup);
            }
            token = repository->GetTokenWithUnit(measurementId, run, unit);
        }
    }
    return token;
}

void DigitsMeterViewModel::ConnectInput(const ZDataToken& given, bool auxiliary, bool removed,
                                        JSONRPCResponse& response)
{
    QUuid measurementId;
    UnitType unit = -1;
    int32_t run = 0;
    QString colour;
    int32_t shape = -1;
    ZData::IDataBundle1D* bundle = auxiliary ? mAuxBundle : mBundle;
    ZData::IRepository* repository = ZData::GetRepository();
    if (bundle != nullptr) {
        ZDataToken token = given;
        if (token.GetDataSetID().isNull() && repository != nullptr) {
            // The input keeps the run it has.
            token = repository->GetTokenWithUnit(
                token.GetDataSourceID(), bundle->GetInputDataTokenAt(0).GetDataSetID(), token.GetUnitType());
        }
        bundle->SetInputSource(0, token);
        measurementId = token.GetDataSourceID();
        unit = token.GetUnitType();
        colour = kWhiteText;
        if (ZData::IDataInfo* dataSet = bundle->GetInputDataInfo(0)) {
            run = dataSet->GetDataGroupNumber();
            colour = dataSet->GetColor().ToHexString();
            shape = dataSet->GetSymbol().GetShape();
        }
    }
    response.result = {{"MeasurementEUID", measurementId.toString().toStdString()},
                       {"UnitType", unit},
                       {"RunNumber", run},
                       {"DataColor", colour.toStdString()},
                       {"DataSymbol", shape}};
    if (removed) {
        response.result["MeasurementDeleted"] = true;
    }
}

int32_t DigitsMeterViewModel::StatisticFlagToIndex(int32_t flag)
{
    switch (flag) {
    case 1:
        return 4;
    case 2:
        return 0;
    case 4:
        return 1;
    case 8:
    case 64:
        return 2;
    case 16:
        return 3;
    case 32:
        return 5;
    default:
        return kCountStatistic;
    }
}

void DigitsMeterViewModel::RequestCurrentValue(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* withStatistics = ViewModelMember(params, "GetStatistics");
    if (withStatistics != nullptr && withStatistics->is_boolean() && withStatistics->get<bool>()) {
        const JsonValue* flag = ViewModelMember(params, "StatisticValue");
        const JsonValue* type = ViewModelMember(params, "StatisticType");
        int32_t value = 0;
        int32_t index = kCountStatistic;
        if (ViewModelTryInt(flag, value)) {
            index = StatisticFlagToIndex(value);
        } else if (ViewModelTryInt(type, value)) {
            index = value;
        } else {
            DigitsLogError("GetCurrentDataValue", 12);
            SetConnectError(response, 2, 12);
        }
        AnswerStatisticValue(index, response);
        return;
    }
    const JsonValue* include = ViewModelMember(params, "IncludeUnitName");
    AnswerCurrentValue(include != nullptr && include->is_boolean() && include->get<bool>(), response);
}

void DigitsMeterViewModel::AnswerCurrentValue(bool includeUnitName, JSONRPCResponse& response) const
{
    QString mainText = QStringLiteral("0");
    QString auxText;
    if (mBundle != nullptr && mBundle->GetCount() > 0) {
        ZStoredString text;
        const uint32_t code = mBundle->GetLastValueText(text);
        if (code != 0) {
            response.result = {{"DataError", code}};
            return;
        }
        mainText = text.GetText();
        if (mAuxBundle != nullptr && mAuxBundle->GetCount() > 0) {
            ZStoredString aux;
            const uint32_t auxCode = mAuxBundle->GetLastValueText(aux);
            if (auxCode != 0) {
                response.result = {{"DataError", auxCode}};
                return;
            }
            auxText = aux.GetText();
        }
    }
    bool unreadable = false;
    const double value = ZNumberFormatter::StringToDouble(mainText, &unreadable);
    JsonValue answer = {{"CurrentDataValue", MakeJsonSafeDouble(unreadable ? 0.0 : value)},
                        {"CurrentStringDataValue", mainText.toStdString()},
                        {"CurrentAuxStringDataValue", auxText.toStdString()}};
    if (includeUnitName) {
        answer["UnitName"] = GetInputUnitName(mBundle).toStdString();
        if (mAuxBundle != nullptr) {
            answer["AuxUnitName"] = GetInputUnitName(mAuxBundle).toStdString();
        }
    }
    const ZExperimentControl* control = ZExperimentControl::FindInstance();
    if (control != nullptr && control->GetMode() == kPreviewMode) {
        answer["IsPreviewData"] = true;
    }
    answer["Statistics"] = GetStatisticsNumbers();
    response.result = answer;
}

void DigitsMeterViewModel::AnswerStatisticValue(int32_t statisticIndex, JSONRPCResponse& response) const
{
    ZDataStatsResult result;
    if (mBundle != nullptr) {
        mBundle->GetInputStatistics(0, result);
    }
    ZData::IRepository* repository = ZData::GetRepository();
    const ZData::IDataSource* source =
        mBundle != nullptr && repository != nullptr
            ? repository->GetDataSource(mBundle->GetInputDataTokenAt(0).GetDataSourceID())
            : nullptr;
    // An index outside the list answers 0 and no text.
    const bool known = statisticIndex >= 0 && statisticIndex < result.mStatistics.size();
    const double value = known ? DigitsStatisticValue(result.mStatistics[statisticIndex]) : 0.0;
    QString text;
    if (known && source == nullptr) {
        text = ZStoredString(ZStoredValue(0.0)).GetText();
    } else if (known) {
        ZNumberFormatter formatter;
        if (statisticIndex == kCountStatistic) {
            ZDataStats::InitWholeNumberFormatter(formatter);
        } else {
            formatter = source->GetNumberFormatter();
        }
        text = formatter.FormatValue(value);
    }
    response.result = {{"CurrentDataValue", MakeJsonSafeDouble(value)},
                       {"CurrentStringDataValue", text.toStdString()},
                       {"UnitName", source != nullptr ? source->GetUnitName().toStdString() : std::string()},
                       {"Statistics", GetStatisticsNumbers()}};
}

JsonValue DigitsMeterViewModel::GetStatisticsNumbers() const
{
    JsonValue numbers = JsonValue::array();
    if (mBundle == nullptr) {
        return numbers;
    }
    ZDataStatsResult result;
    mBundle->GetInputStatistics(0, result);
    for (const ZPhysicalQuantity& statistic : result.mStatistics) {
        numbers.push_back(MakeJsonSafeDouble(DigitsStatisticValue(statistic)));
    }
    return numbers;
}

QString DigitsMeterViewModel::GetInputUnitName(ZData::IDataBundle1D* bundle) const
{
    if (bundle == nullptr) {
        return QString();
    }
    const UnitType code = bundle->GetInputUnit(0);
    if (code == kCustomUnit) {
        return bundle->GetInputUnitString(0);
    }
    return GetUnitDisplayName(code, GetLocalizedUnitName(code));
}

void DigitsMeterViewModel::RequestStatistics(JSONRPCResponse& response)
{
    response.result = JsonValue::object();
    if (mBundle == nullptr) {
        return;
    }
    ++mPendingStatistics;
    mBundle->DataStatsEvent.AddHandler(MakeDelegate(this, &DigitsMeterViewModel::OnDataStats));
    mBundle->RequestInputStats(0);
}

void DigitsMeterViewModel::OnDataStats(ZData::IDataBundle& bundle, ZData::ZDataStatsEventArgs& args)
{
    --mPendingStatistics;
    if (mPendingStatistics <= 0) {
        mPendingStatistics = 0;
        if (mBundle != nullptr) {
            mBundle->DataStatsEvent.RemoveHandler(MakeDelegate(this, &DigitsMeterViewModel::OnDataStats));
        }
    }
    RaiseViewModelEvent(QStringLiteral("StatisticsChanged"), MeterStatisticsText(bundle, args.mResult));
}

void DigitsMeterViewModel::OnDataChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs&)
{
    OnBundleDataChanged(bundle);
}

void DigitsMeterViewModel::OnInputDataSetChanged(ZData::IDataBundle& bundle,
                                                 ZData::ZInputDataSetChangedEventArgs&)
{
    const ZData::IDataSource* source = bundle.GetInputDataSource(0);
    RaiseViewModelEvent(QStringLiteral("DataInterfaceDataSetChanged"),
                        MeterMeasurementEventText(bundle, source != nullptr ? source->GetEUID() : QUuid()));
}

void DigitsMeterViewModel::OnInputDataSourceChanged(ZData::IDataBundle& bundle,
                                                    ZData::ZInputDataSourceChangedEventArgs& args)
{
    ViewModelBase::OnInputDataSourceChanged(bundle, args);
    if (&bundle != static_cast<ZData::IDataBundle*>(mBundle) &&
        &bundle != static_cast<ZData::IDataBundle*>(mAuxBundle)) {
        return;
    }
    const ZData::IDataSource* source = bundle.GetInputDataSource(0);
    RaiseViewModelEvent(QStringLiteral("DataInterfaceMeasurementChanged"),
                        MeterMeasurementEventText(bundle, source != nullptr ? source->GetEUID() : QUuid()));
}

void DigitsMeterViewModel::SaveToXml(QDomElement& element)
{
    if (mBundle == nullptr) {
        return;
    }
    QDomElement child = element.ownerDocument().createElement(QStringLiteral("DataBundle"));
    mBundle->Save(child);
    element.appendChild(child);
}

void DigitsMeterViewModel::LoadFromXml(const QDomElement& element)
{
    const QDomElement child = element.firstChildElement(QStringLiteral("DataBundle"));
    if (!child.isNull() && mBundle != nullptr) {
        mBundle->Open(child);
    }
}
