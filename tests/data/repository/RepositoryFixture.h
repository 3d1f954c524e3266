#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/ids/SharedEnums.h"
#include "core/xml/OutsideXml.h"
#include "data/api/IRepository.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/measurements/timers/ZClockTimerMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/StorageFixture.h"
#include "support/DataSetPairs.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// Notes the repository's source events: the EUID and, for deletions, the undo flag.
class RepositoryEvents : public ZEventHandlerHost
{
public:
    void Watch(ZData::IRepository& repository)
    {
        repository.DataSourceAdded.AddHandler(MakeDelegate(this, &RepositoryEvents::OnAdded));
        repository.DataSourceDeleted.AddHandler(MakeDelegate(this, &RepositoryEvents::OnDeleted));
        repository.DataSourceUndeleted.AddHandler(MakeDelegate(this, &RepositoryEvents::OnUndeleted));
    }
    void OnAdded(ZData::IRepository&, ZData::ZDataSourceEventArgs& args)
    {
        mAdded.push_back(args.mSource->GetEUID());
    }
    void OnDeleted(ZData::IRepository&, ZData::ZDataSourceDeletedEventArgs& args)
    {
        mDeleted.push_back({args.mSource->GetEUID(), args.mUndoable});
    }
    void OnUndeleted(ZData::IRepository&, ZData::ZDataSourceUndeletedEventArgs& args)
    {
        mUndeleted.push_back(args.mSource->GetEUID());
    }

    struct Deletion
    {
        QUuid id;
        bool undoable;
    };
    std::vector<QUuid> mAdded;
    std::vector<Deletion> mDeleted;
    std::vector<QUuid> mUndeleted;
};

// A repository of its own per test, over a fresh staging folder; it is torn down after the test.
class RepositoryTest : public StorageTest
{
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
        ASSERT_NE(mRepository, nullptr);
    }
    void TearDown() override
    {
        ZDataRepository::DestroyInstance();
        mRepository = nullptr;
        StorageTest::TearDown();
    }

    // A fresh repository over a copy of the storage files in a staging folder of its own, as when
    // a saved workbook is unpacked again.
    void Restart()
    {
        const QDir from(GetExperimentStagingPath().filePath(QStringLiteral("data")));
        mStagings.push_back(std::make_unique<QTemporaryDir>());
        const QDir to(mStagings.back()->path());
        ASSERT_TRUE(to.mkdir(QStringLiteral("data")));
        for (const QString& name : from.entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(from.filePath(name), to.filePath(QStringLiteral("data/") + name)));
        }
        ZDataRepository::DestroyInstance();
        SetExperimentStagingPath(to);
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
    }

    // Saves the repository and opens what it wrote in a fresh one (Restart), read as a workbook's XML
    // is; false when saving, reading or opening failed.
    bool SaveAndReopen()
    {
        QDomDocument saved;
        QDomElement section = saved.createElement(QStringLiteral("DataRepository"));
        saved.appendChild(section);
        if (!mRepository->Save(section)) {
            return false;
        }
        const QByteArray text = saved.toByteArray();
        Restart();
        QDomDocument read;
        return ReadOutsideXml(text, read) && mRepository->Open(read.documentElement());
    }

    // Saves the repository, opens the text in a fresh one and answers its source of that id as T.
    template <class T> T* SaveAndReopenAs(const QUuid& id)
    {
        EXPECT_TRUE(SaveAndReopen());
        return dynamic_cast<T*>(mRepository->GetDataSource(id));
    }

    // Trials 1 (runs 1, 2 and 3) and 2 (run 4), trial 2 current; their ids in the arrays.
    void CreateTwoTrials(QUuid (&trialIds)[2], QUuid (&runIds)[4])
    {
        trialIds[0] = mRepository->CreateTrial(1, QStringLiteral("One"));
        mRepository->SetCurrentTrial(1);
        for (int32_t run = 1; run <= 4; ++run) {
            if (run == 4) {
                trialIds[1] = mRepository->CreateTrial(2, QStringLiteral("Two"));
                mRepository->SetCurrentTrial(2);
            }
            runIds[run - 1] = QUuid::createUuid();
            mRepository->CreateRunRecord({}, runIds[run - 1], run, QStringLiteral("Run"), 1);
        }
    }

    // A typed-in measurement of that user data type made and registered by the factory; the empty
    // token when the factory made nothing.
    ZDataToken MakeUserEntered(const QString& name, int32_t userDataType = 1, bool followsRuns = false)
    {
        ZDataToken token;
        mRepository->CreateUserEnteredDataMeasurement(token, name, userDataType, followsRuns);
        return token;
    }

    // An experimental constant made and registered by the factory; a unit text makes it a constant
    // of that custom unit.
    ZDataToken MakeConstant(const QString& name, double value, bool userDefined = true,
                            const QString& unitText = QString())
    {
        ZDataToken token;
        if (unitText.isEmpty()) {
            mRepository->CreateExperimentalConstant(token, name, ZStoredValue(value), userDefined);
        } else {
            mRepository->CreateExperimentalConstant(token, name, ZStoredValue(value), userDefined, unitText);
        }
        return token;
    }

    // The registered, undeleted source of a token; null when there is none.
    ZData::IDataSource* Source(const ZDataToken& token) const
    {
        return mRepository->GetDataSource(token.GetDataSourceID());
    }

    ZDataRepository* mRepository = nullptr;
    // The staging folders of the restarted repositories; they outlive the last one.
    std::vector<std::unique_ptr<QTemporaryDir>> mStagings;
};

// Puts back the source-class registrations that a test replaced: registrations are process-wide.
class SourceClassKeeper
{
public:
    SourceClassKeeper() = default;
    SourceClassKeeper(const SourceClassKeeper&) = delete;
    SourceClassKeeper& operator=(const SourceClassKeeper&) = delete;
    ~SourceClassKeeper()
    {
        for (const auto& [kind, maker] : mSaved) {
            ZDataRepository::RegisterSourceClass(kind, maker);
        }
    }
    // Notes the registration of that kind the first time only.
    void Keep(int32_t kind)
    {
        if (mSaved.count(kind) == 0) {
            const SourceClassMaker* earlier = ZDataRepository::FindSourceClass(kind);
            mSaved[kind] = earlier != nullptr ? *earlier : SourceClassMaker();
        }
    }

private:
    std::map<int32_t, SourceClassMaker> mSaved;
};

// Registers the classes the engine registers for sensors and the master sources, as at start, keeping
// the earlier registrations for the keeper to put back.
inline void RegisterRecordingClasses(SourceClassKeeper& keeper)
{
    for (int32_t kind :
         {DataMeasSourceType::SensorMeasurement, DataMeasSourceType::Time, DataMeasSourceType::Index,
          DataMeasSourceType::DataTimer, DataMeasSourceType::ClockTimer, DataMeasSourceType::Wavelength}) {
        keeper.Keep(kind);
    }
    ZSensorMeasurement::RegisterSourceClass();
    ZTimeMeasurement::RegisterSourceClass();
    ZIndexMeasurement::RegisterSourceClass();
    ZDataTimer::RegisterSourceClass();
    ZClockTimerMeasurement::RegisterSourceClass();
    ZWavelengthMeasurement::RegisterSourceClass();
}

// A repository whose sources of one kind are made by the class the test registers, in place before
// the repository makes its master sources.
class RepositoryWithClassTest : public RepositoryTest
{
protected:
    void SetUpWithClass(int32_t kind, void (*registerClass)())
    {
        mKeeper.Keep(kind);
        registerClass();
        RepositoryTest::SetUp();
        mRepository->Reset();
    }

    // Destroyed after TearDown, so the repository is gone before the earlier registration is back.
    SourceClassKeeper mKeeper;
};
