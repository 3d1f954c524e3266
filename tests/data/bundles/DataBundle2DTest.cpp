#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IDataBundle2D.h"
#include "data/bundles/BundleFixture.h"
#include "data/bundles/ZDataBundle2D.h"

namespace DataBundle2DTest {

class DataBundle2DTest : public BundleTest
{
protected:
    void SetUp() override
    {
        BundleTest::SetUp();
        ZDataBundle2D::RegisterBundleClass();
    }
    void TearDown() override
    {
        BundleTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundle2D, BundleClassMaker{});
    }
    // A two-input bundle made by the repository's factory, as graphs make it.
    ZDataBundle2D* Make2D()
    {
        ZData::IDataBundle* made = mRepository->CreateDataBundle2D(&mOwner);
        if (made != nullptr) {
            mBundles.push_back(made);
        }
        auto* bundle = dynamic_cast<ZDataBundle2D*>(made);
        EXPECT_NE(bundle, nullptr);
        EXPECT_NE(dynamic_cast<ZData::IDataBundle2D*>(made), nullptr);
        return bundle;
    }
};

TEST_F(DataBundle2DTest, AFreshBundleHasTwoUnconnectedInputsAndKeepsThem)
{
    ZDataBundle2D* bundle = Make2D();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetBundleType(), 1);
    ASSERT_EQ(bundle->GetInputCount(), 2u);
    EXPECT_EQ(bundle->GetIndependentInput(), bundle->GetInputAt(0));
    EXPECT_EQ(bundle->GetDependentInput(), bundle->GetInputAt(1));
    EXPECT_EQ(bundle->GetPointCount(), 0u);
    EXPECT_EQ(bundle->GetAlignmentMode(), ZDataBundle::TimeInterpolated);
    EXPECT_EQ(bundle->GetGenericTokenMode(), 3);
    EXPECT_TRUE(bundle->IsPreviewEnabled());
    EXPECT_EQ(bundle->GetPreviewCount(), 25);

    EXPECT_EQ(bundle->AddInput(TokenOf(AddSeries({0, 1}, {5, 6}))), -1);
    bundle->RemoveInput(0);
    bundle->RemoveInput(1);
    EXPECT_EQ(bundle->GetInputCount(), 2u);
}

} // namespace DataBundle2DTest
