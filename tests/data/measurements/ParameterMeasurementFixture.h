#pragma once

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/measurements/calculated/ZDataParameterCalculationMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/RepositoryFixture.h"

#include <QDomElement>

#include <memory>

// Appends to a saved parameter measurement's element a copy of its first stored aggregate numbered 7 and
// one that claims the all-runs table's id; false when the element holds no aggregate.
inline bool AddClashingAggregates(QDomElement& element)
{
    const QDomElement stored = element.firstChildElement(QStringLiteral("DataSet"));
    if (stored.isNull()) {
        return false;
    }
    QDomElement copy = stored.cloneNode(true).toElement();
    copy.setAttribute(QStringLiteral("DataGroupNumber"), QStringLiteral("7"));
    element.appendChild(copy);
    QDomElement reserved = stored.cloneNode(true).toElement();
    reserved.setAttribute(QStringLiteral("DataSetID"), FixedIds::kAllRunsDataSetID.toString());
    element.appendChild(reserved);
    return true;
}

// Trials 1 (runs 1, 2 and 3) and 2 (run 4); the run parameter has values in runs 1 and 3, the trial
// parameter in trial 1.
class ParameterMeasurementTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        mRuns = ZDataParameterManager::GetInstance();
        ASSERT_NE(mRuns, nullptr);
        CreateTwoTrials(mTrialIds, mRunIds);
        mRunOwner = std::make_unique<ZDataParameterCalculationMeasurement>(
            QUuid::createUuid(), DataMeasSourceType::RunParameterCalculation);
        mTrialOwner = std::make_unique<ZDataParameterCalculationMeasurement>(
            QUuid::createUuid(), DataMeasSourceType::TrialParameterCalculation);
        ASSERT_EQ(mRuns->AddRunParameter(RunParameter(), QStringLiteral("Angle"), 0), 0);
        ASSERT_EQ(mRuns->AddTrialParameter(TrialParameter(), QStringLiteral("Mass"), 0), 0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(1, RunParameter(), 30.0), 0);
        ASSERT_EQ(mRuns->SetRunParameterValueByNumber(3, RunParameter(), 45.0), 0);
        ASSERT_EQ(mRuns->SetTrialParameterValueByNumber(1, TrialParameter(), 2.5), 0);
    }
    void TearDown() override
    {
        mRunOwner.reset();
        mTrialOwner.reset();
        RepositoryTest::TearDown();
    }
    QUuid RunParameter() const { return mRunOwner->GetEUID(); }
    QUuid TrialParameter() const { return mTrialOwner->GetEUID(); }
    ZDataParameterManager* mRuns = nullptr;
    QUuid mTrialIds[2];
    QUuid mRunIds[4];
    std::unique_ptr<ZDataParameterCalculationMeasurement> mRunOwner;
    std::unique_ptr<ZDataParameterCalculationMeasurement> mTrialOwner;
};
