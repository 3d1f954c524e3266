#include "data/measurements/parameters/ParameterMeasurements.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/SharedEnums.h"
#include "data/measurements/ParameterDataSets.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"

namespace ParameterMeasurements {

void RefillReservedDataSets(ZDataMeasurement& measurement, ZDataSet* allRuns, ZDataSet* allTrials)
{
    for (ZDataSet* dataSet : {allRuns, allTrials}) {
        if (dataSet != nullptr) {
            ParameterDataSets::FillParameterDataSet(measurement, *dataSet);
        }
    }
}

void UpdateTrialDataSet(ZDataMeasurement& measurement, const QUuid& trialId, uint32_t trialNumber,
                        int32_t referenceFlag)
{
    if (trialId.isNull() || trialNumber == 0) {
        return;
    }
    if (ZDataSet* dataSet = measurement.GetDataSet(trialId)) {
        ParameterDataSets::FillTrialRuns(measurement, *dataSet, trialNumber);
        return;
    }
    if (ZDataSet* made =
            ParameterDataSets::CreateTrialRunsDataSet(measurement, trialId, trialNumber, referenceFlag)) {
        measurement.RegisterDataSet(made);
    }
}

void UpdateAllTrialDataSets(ZDataMeasurement& measurement, int32_t referenceFlag)
{
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return;
    }
    for (int32_t trial : parameters->GetTrialNumbers()) {
        const auto number = static_cast<uint32_t>(trial);
        UpdateTrialDataSet(measurement, parameters->GetTrialId(number), number, referenceFlag);
    }
}

QList<ZDataSet*> TrialDataSets(const ZDataMeasurement& measurement)
{
    QList<ZDataSet*> dataSets;
    const ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr) {
        return dataSets;
    }
    for (int32_t trial : parameters->GetTrialNumbers()) {
        if (ZDataSet* dataSet =
                measurement.GetDataSet(parameters->GetTrialId(static_cast<uint32_t>(trial)))) {
            dataSets.append(dataSet);
        }
    }
    return dataSets;
}

int32_t ParseValue(const QString& text, ZStoredValue& out)
{
    // An empty value is no value, not a zero.
    if (text.isEmpty()) {
        out = ZStoredValue();
        return DataErrorCode::NoDataConnection;
    }
    bool error = false;
    const double number = ZNumberFormatter::StringToDouble(text, &error);
    if (error) {
        out = ZStoredValue();
        return DataErrorCode::InvalidValue;
    }
    out = ZStoredValue(number);
    return 0;
}

bool IsHeldAsNumber(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

int32_t ReadValue(const QVariant& value, ZStoredValue& out)
{
    if (IsHeldAsNumber(value)) {
        out = ZStoredValue(value.toDouble());
        return 0;
    }
    return ParseValue(value.toString(), out);
}

} // namespace ParameterMeasurements
