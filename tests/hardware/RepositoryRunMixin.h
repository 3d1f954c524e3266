#pragma once

#include "core/settings/ApplicationPaths.h"
#include "data/repository/RepositoryFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

// A root fixture with the data engine's repository made after the root, as the engine start makes it,
// its staging folder in a temporary directory, so the root's samples can be recorded into runs.
template <class Fixture> class WithRepositoryRun : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(mStaging.isValid());
        ASSERT_TRUE(QDir(mStaging.path()).mkdir(QStringLiteral("data")));
        mOldStaging = GetExperimentStagingPath();
        SetExperimentStagingPath(QDir(mStaging.path()));
        RegisterRecordingClasses(mKeeper);
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
        ASSERT_NE(mRepository, nullptr);
    }
    void TearDown() override
    {
        ZDataRepository::DestroyInstance();
        SetExperimentStagingPath(mOldStaging);
        Fixture::TearDown();
    }

    QTemporaryDir mStaging;
    QDir mOldStaging;
    SourceClassKeeper mKeeper;
    ZDataRepository* mRepository = nullptr;
};
