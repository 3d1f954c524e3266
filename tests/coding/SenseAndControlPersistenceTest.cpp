#include "coding/SenseAndControlViewModel.h"

#include <gtest/gtest.h>

namespace {

TEST(SenseAndControlUnpinComments, LeavesTextWithoutPinnedCommentsAlone)
{
    EXPECT_EQ(SenseAndControlViewModel::UnpinComments(QStringLiteral("<xml></xml>")),
              QStringLiteral("<xml></xml>"));
}

} // namespace
