/*
 * Checks that the data repository follows the events of the hardware root. The fixture creates the
 * root before the repository, so the repository finds it and can add its handlers. The tests then
 * announce or withdraw measurements on the root and look for the matching sources by EUID, or
 * destroy the repository and check that its handlers are gone.
 */
#include "data/repository/RepositoryFixture.h"
#include "hardware/KorvoHardware.h"
#include "support/FakeHardware.h"

#include <gtest/gtest.h>

namespace {

// The repository of the data engine, made after the real root as the engine start makes them.
class RepositoryFollowsRootTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        ZSensorMeasurement::RegisterSourceClass();
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        RepositoryTest::SetUp();
    }
    void TearDown() override
    {
        // Reverse of the set-up: the repository goes while the root whose events it handles still
        // exists. The empty maker then replaces the registered source class.
        RepositoryTest::TearDown();
        KorvoHardware::DestroyInstance();
        ZDataRepository::RegisterSourceClass(DataMeasSourceType::SensorMeasurement, SourceClassMaker{});
    }

    KorvoHardware* mRoot = nullptr;
    FakeHardwareSensor mSensor{3};
};

TEST_F(RepositoryFollowsRootTest, AnnouncedMeasurementsBecomeSourcesOfTheRepository)
{
    ASSERT_TRUE(mRoot->MeasurementAdded.HasHandlers());
    ASSERT_TRUE(mRoot->SensorAnnounced.HasHandlers());
    // Hidden and internal, the middle measurement must get no source, while its neighbours 0 and 2
    // do.
    mSensor.At(1).mVisible = false;
    mSensor.At(1).mInternal = true;

    mRoot->AnnounceSensor(&mSensor);

    EXPECT_NE(mRepository->FindSource(mSensor.At(0).mEUID), nullptr);
    EXPECT_EQ(mRepository->FindSource(mSensor.At(1).mEUID), nullptr);
    EXPECT_NE(mRepository->FindSource(mSensor.At(2).mEUID), nullptr);

    // Withdrawn for good, the measurement's source leaves the repository's list.
    Halyx::MeasurementRemovedEventArgs removed(&mSensor.At(0), false);
    mRoot->MeasurementRemoved.Raise(*mRoot, removed);
    EXPECT_EQ(mRepository->FindSource(mSensor.At(0).mEUID), nullptr);
}

TEST_F(RepositoryFollowsRootTest, TheRepositoryLeavesTheRootsEventsWhenItGoes)
{
    ZDataRepository::DestroyInstance();
    // The object is already destroyed, so the fixture must not keep pointing at it.
    mRepository = nullptr;
    EXPECT_FALSE(mRoot->MeasurementAdded.HasHandlers());
    EXPECT_FALSE(mRoot->SensorQuery.HasHandlers());
    EXPECT_FALSE(mRoot->InterfaceSubtypeChanged.HasHandlers());
}

} // namespace
