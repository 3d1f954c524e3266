/*
 * Checks how the ids of a calculation's data sources are remembered, so that a calculation whose
 * result changes class finds its earlier source again. Sets of three ids go in through
 * StoreIdentities or, for one change of class, RememberIdentity; FindIdentity then looks up a
 * known id and gives the one beside it. Expected sets are compared in the slot order that Ids
 * gives them.
 */
#include "calc/language/ZCalcNode.h"
#include "calc/manager/ZCalcDataSourceIdSet.h"
#include "calc/manager/ZCalcExpression.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

enum ResultClass
{
    kSingleValue,
    kDataSet,
    kModelRange
};

// An expression of that class of result whose data source is id.
std::unique_ptr<ZCalcExpression> ExpressionOf(ResultClass resultClass, const QUuid& id)
{
    // The flags carry the class, not the tree, which is the same number node in each case: no flag
    // is a single value, 0x1 in the second argument a data set, and 0x2 in the first on top of
    // that a model range.
    auto expression = std::make_unique<ZCalcExpression>(ZCalcExpressionSettings(), CreateNode(kNodeNumber),
                                                        ZCalcExpressionStatus());
    if (resultClass == kDataSet)
        expression->AddFlags(0, 0x1);
    if (resultClass == kModelRange)
        expression->AddFlags(0x2, 0x1);
    expression->SetDataSource(id, false);
    return expression;
}

std::vector<QUuid> Ids(const ZCalcDataSourceIdSet& set)
{
    return {set.mImmediateCalculationId, set.mCalculationMeasurementId, set.mModelRangeId};
}

} // namespace

TEST(DataSourceIdentities, AClassChangeNeedsANewTypeWithAClass)
{
    struct Case
    {
        int oldType;
        int newType;
        bool changes;
    };
    // Types 1 and 4 share a class, as do 3 and 6, so a move within such a pair changes nothing.
    // Types 0 and 7 have no class: going to them is no change, but 0 to 2 is one.
    const Case cases[] = {{1, 4, false}, {1, 2, true},  {5, 6, true},  {3, 6, false},
                          {0, 2, true},  {2, 0, false}, {4, 7, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldType) + " to " + std::to_string(c.newType));
        EXPECT_EQ(ResultClassChanges(c.oldType, c.newType), c.changes);
    }
}

TEST(DataSourceIdentities, EachCalculationKeepsOneSetThatGrowsWithItsKinds)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    const QUuid d = QUuid::createUuid();
    ZCalcDataSourceIdentities identities;
    identities.StoreIdentities(a, b, QUuid());
    // This triple shares b with the first, so it fills the empty third slot, and its null first id
    // leaves a in place. The next triple shares no id and opens a second set.
    identities.StoreIdentities(QUuid(), b, c);
    identities.StoreIdentities(d, QUuid(), QUuid());
    ASSERT_EQ(identities.GetSets().size(), 2);
    EXPECT_EQ(Ids(identities.GetSets()[0]), (std::vector<QUuid>{a, b, c}));
    EXPECT_EQ(Ids(identities.GetSets()[1]), (std::vector<QUuid>{d, QUuid(), QUuid()}));

    QUuid found;
    // The old type picks the slot in which the id is sought, the new type the slot that is
    // returned: 4 finds a among the immediate calculations and 3 returns c from the model ranges.
    EXPECT_TRUE(identities.FindIdentity(4, 3, a, found));
    EXPECT_EQ(found, c);
    EXPECT_FALSE(identities.FindIdentity(1, 2, d, found)) << "no data set remembered beside d";
    EXPECT_FALSE(identities.FindIdentity(2, 1, d, found)) << "d is no data set";
    EXPECT_FALSE(identities.FindIdentity(0, 1, a, found)) << "a type without class";
}

TEST(DataSourceIdentities, TheCurrentIdentityGoesUnderTheCurrentClass)
{
    struct Case
    {
        ResultClass current;
        int oldType;
        std::vector<int> expected; // positions: 0 current, 1 old, -1 none
    };
    // An old id whose class collides with the current one goes to another slot: in the first row
    // both are single values, so the old one lands under the model range. Type 0, without a class,
    // lands under the measurement.
    const Case cases[] = {
        {kSingleValue, 1, {0, -1, 1}}, {kSingleValue, 5, {0, 1, -1}}, {kSingleValue, 3, {0, -1, 1}},
        {kModelRange, 4, {1, -1, 0}},  {kModelRange, 2, {-1, 1, 0}},  {kModelRange, 0, {-1, 1, 0}},
        {kDataSet, 1, {1, 0, -1}},     {kDataSet, 2, {-1, 0, 1}},     {kDataSet, 6, {-1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " after " + std::to_string(c.oldType));
        const QUuid current = QUuid::createUuid();
        const QUuid old = QUuid::createUuid();
        std::unique_ptr<ZCalcExpression> expression = ExpressionOf(c.current, current);
        ZCalcDataSourceIdentities identities;
        identities.RememberIdentity(c.oldType, old, *expression);
        ASSERT_EQ(identities.GetSets().size(), 1);
        std::vector<QUuid> expected;
        for (int position : c.expected)
            expected.push_back(position == 0 ? current : position == 1 ? old : QUuid());
        EXPECT_EQ(Ids(identities.GetSets()[0]), expected);
    }
}

TEST(DataSourceIdentities, ACalculationBackToADataSetGetsItsFirstSourceBack)
{
    const QUuid measurement = QUuid::createUuid();
    const QUuid immediate = QUuid::createUuid();
    ZCalcDataSourceIdentities identities;

    // A data set (type 5) becomes a single value with a new immediate calculation.
    std::unique_ptr<ZCalcExpression> single = ExpressionOf(kSingleValue, immediate);
    ASSERT_TRUE(ResultClassChanges(5, 4));
    identities.RememberIdentity(5, measurement, *single);

    // And back: the old measurement is found beside the immediate calculation.
    QUuid found;
    ASSERT_TRUE(ResultClassChanges(4, 5));
    ASSERT_TRUE(identities.FindIdentity(4, 5, immediate, found));
    EXPECT_EQ(found, measurement);

    // Once more to a single value: the same set, nothing new.
    std::unique_ptr<ZCalcExpression> again = ExpressionOf(kDataSet, measurement);
    // The direction is reversed here, yet both ids are already in their slots, so the set is
    // matched and not doubled.
    identities.RememberIdentity(4, immediate, *again);
    EXPECT_EQ(identities.GetSets().size(), 1);
    ASSERT_TRUE(identities.FindIdentity(5, 4, measurement, found));
    EXPECT_EQ(found, immediate);
}
