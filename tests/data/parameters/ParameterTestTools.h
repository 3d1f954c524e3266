#pragma once

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QDateTime>

#include <gtest/gtest.h>

// A trial with that number, as the repository registers it.
inline QUuid RegisterTrial(ZDataParameterManager& manager, uint32_t number)
{
    const QUuid id = QUuid::createUuid();
    manager.AddTrial(id);
    manager.SetTrialParameterValue(id, FixedIds::kTrialNumberParameterID, number, true, false);
    return id;
}

// A run with that number in the trial, as the repository registers it.
inline QUuid RegisterRun(ZDataParameterManager& manager, uint32_t number, const QUuid& trial)
{
    const QUuid id = QUuid::createUuid();
    manager.AddRun(id);
    manager.SetRunParameterValue(id, FixedIds::kTrialIDParameterID, trial.toString(), true, false);
    manager.SetRunParameterValue(id, FixedIds::kRunNumberParameterID, number, true, false);
    return id;
}

// A fresh manager per test, with helpers that register runs and trials the way the repository does.
class ParameterManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ZDataParameterManager::CreateInstance();
        mManager = ZDataParameterManager::GetInstance();
    }
    void TearDown() override { ZDataParameterManager::DestroyInstance(); }

    QUuid AddTrial(uint32_t number, const QString& name = QString())
    {
        const QUuid id = QUuid::createUuid();
        mManager->AddTrial(id);
        EXPECT_EQ(
            mManager->SetTrialParameterValue(id, FixedIds::kTrialNumberParameterID, number, true, false), 0);
        mManager->SetTrialParameterValue(id, FixedIds::kTrialNameParameterID, name, true, false);
        return id;
    }

    QUuid AddRun(uint32_t number, const QUuid& trial = QUuid(), const QString& name = QString())
    {
        const QUuid id = QUuid::createUuid();
        mManager->AddRun(id);
        if (!trial.isNull()) {
            mManager->SetRunParameterValue(id, FixedIds::kTrialIDParameterID, trial.toString(), true, false);
        }
        EXPECT_EQ(mManager->SetRunParameterValue(id, FixedIds::kRunNumberParameterID, number, true, false),
                  0);
        mManager->SetRunParameterValue(id, FixedIds::kRunNameParameterID, name, true, false);
        return id;
    }

    QVariant RunValue(uint32_t number, const QUuid& id)
    {
        QVariant value(QStringLiteral("NoFormat"));
        mManager->GetRunParameterValueByNumber(value, number, id);
        return value;
    }

    ZDataParameterManager* mManager = nullptr;
};

// Records the value-changed events of the manager.
class ValueChangeRecorder : public ZEventHandlerHost
{
public:
    struct Entry
    {
        QString event;
        QUuid parameter;
        uint32_t number;
        QVariant newValue;
    };

    void OnRunValue(ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs& a)
    {
        mEntries.push_back({QStringLiteral("RunValue"), a.mParameterId, a.mNumber, a.mNewValue});
    }
    void OnRunName(ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs& a)
    {
        mEntries.push_back({QStringLiteral("RunName"), a.mParameterId, a.mNumber, a.mNewValue});
    }
    void OnTrialName(ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs& a)
    {
        mEntries.push_back({QStringLiteral("TrialName"), a.mParameterId, a.mNumber, a.mNewValue});
    }
    void OnTrialValue(ZData::IDataParameterControl&, ZData::ZDataParameterValueChangedEventArgs& a)
    {
        mEntries.push_back({QStringLiteral("TrialValue"), a.mParameterId, a.mNumber, a.mNewValue});
    }

    std::vector<Entry> mEntries;
};
