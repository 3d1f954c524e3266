#include "data/bundles/BundleFixture.h"

namespace DataBundle1DTest {

class DataBundle1DTest : public BundleTest
{
};

TEST_F(DataBundle1DTest, TheFactoryMakesABundleWithOneUnconnectedInput)
{
    ZDataBundle1D* bundle = Make1D();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetBundleType(), 0);
    EXPECT_EQ(bundle->GetInputCount(), 1u);
    EXPECT_EQ(mRepository->FindDataBundle(bundle->GetBundleId()), bundle);
}

} // namespace DataBundle1DTest
