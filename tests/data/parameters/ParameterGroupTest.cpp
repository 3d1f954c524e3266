#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZParameterGroup.h"

#include <gtest/gtest.h>

namespace {

using ZData::ParameterResult;

class RecordingOwner : public IGroupParameterOwner
{
public:
    void OnParameterValueChanged(ZData::ZDataParameterValueChangedEventArgs args, bool deferred) override
    {
        mValueChanges.push_back(args);
        mDeferred.push_back(deferred);
    }
    void OnParameterAdded(ZData::ZDataGroupParameterEventArgs args) override
    {
        mAdded.push_back(args.mParameterId);
    }

    std::vector<ZData::ZDataParameterValueChangedEventArgs> mValueChanges;
    std::vector<bool> mDeferred;
    std::vector<QUuid> mAdded;
};

class ParameterGroupTest : public testing::Test
{
protected:
    ParameterGroupTest() : mGroup(ZData::ParameterGroupKind::Run, &mOwner)
    {
        mGroup.AddParameter(kNumber, QStringLiteral("!Number!"), 0x500, false, QVariant());
    }

    QUuid Row(uint32_t number)
    {
        const QUuid key = QUuid::createUuid();
        mGroup.AddRow(key);
        EXPECT_EQ(mGroup.SetValue(key, kNumber, number, false), ParameterResult::Done);
        return key;
    }

    const QUuid kNumber = FixedIds::kRunNumberParameterID;
    const QUuid kUser = QUuid::createUuid();
    RecordingOwner mOwner;
    ZParameterGroup mGroup;
};

TEST_F(ParameterGroupTest, DefiningGivesRowsEmptyEntriesAndRedefiningAppliesAValue)
{
    const QUuid a = Row(1);
    EXPECT_EQ(mGroup.AddParameter(kUser, "mass", 0x1, true, 5), ParameterResult::Done);
    ASSERT_TRUE(mGroup.GetRow(a)->contains(kUser));
    EXPECT_FALSE(mGroup.GetRow(a)->value(kUser).isValid());
    EXPECT_EQ(mOwner.mAdded.back(), kUser);

    const size_t changes = mOwner.mValueChanges.size();
    EXPECT_EQ(mGroup.AddParameter(kUser, "mass", 0x1, false, 7), ParameterResult::AlreadyDefined);
    EXPECT_EQ(mGroup.AddParameter(kUser, "mass", 0x1, true, 7), ParameterResult::Done);
    EXPECT_EQ(mGroup.GetRow(a)->value(kUser), QVariant(7));
    EXPECT_EQ(mOwner.mValueChanges.size(), changes);
}

TEST_F(ParameterGroupTest, NumbersAreUniqueAndIndexed)
{
    const QUuid a = Row(3);
    const QUuid empty = QUuid::createUuid();
    mGroup.AddRow(empty);
    EXPECT_EQ(mGroup.SetValue(empty, kNumber, QVariant(), false), ParameterResult::Done); // unchanged
    EXPECT_EQ(mGroup.SetValue(empty, kNumber, QString(), false), ParameterResult::EmptyNumber);
    EXPECT_EQ(mGroup.SetValue(empty, kNumber, 3u, false), ParameterResult::NumberInUse);
    // A row without a number blocks nobody.
    const QUuid b = Row(4);
    EXPECT_EQ(mGroup.SetValue(a, kNumber, 5u, false), ParameterResult::Done);
    EXPECT_TRUE(mGroup.FindRowKeyByAltKey(kNumber, 3u).isNull());
    EXPECT_EQ(mGroup.FindRowKeyByAltKey(kNumber, 5u), a);
    EXPECT_EQ(mGroup.GetAltKeyValues(kNumber), (QList<uint32_t>{4u, 5u}));
    EXPECT_EQ(mGroup.GetRowByAltKey(kNumber, 4u), mGroup.GetRow(b));

    const ZData::ZDataParameterValueChangedEventArgs& last = mOwner.mValueChanges.back();
    EXPECT_EQ(last.mRowKey, a);
    EXPECT_EQ(last.mOldValue, QVariant(3u));
    EXPECT_EQ(last.mNewValue, QVariant(5u));
    EXPECT_EQ(last.mNumber, 0u);
}

TEST_F(ParameterGroupTest, OnlyUserParametersAreRemovedAndTheyComeBackWithTheirValues)
{
    EXPECT_FALSE(mGroup.RemoveParameter(kNumber, true));
    EXPECT_TRUE(mGroup.HasParameter(kNumber));

    mGroup.AddParameter(kUser, "angle", 0x1, false, QVariant());
    const QUuid a = Row(1);
    mGroup.SetValue(a, kUser, 30, false);
    EXPECT_TRUE(mGroup.RemoveParameter(kUser, true));
    EXPECT_FALSE(mGroup.GetRow(a)->contains(kUser));
    const QUuid b = Row(2);
    EXPECT_TRUE(mGroup.RestoreParameter(kUser));
    EXPECT_EQ(mGroup.GetRow(a)->value(kUser), QVariant(30));
    ASSERT_TRUE(mGroup.GetRow(b)->contains(kUser));
    EXPECT_FALSE(mGroup.GetRow(b)->value(kUser).isValid());
    EXPECT_FALSE(mGroup.RestoreParameter(kUser));

    EXPECT_TRUE(mGroup.RemoveParameter(kUser, false));
    EXPECT_FALSE(mGroup.RestoreParameter(kUser));
}

TEST_F(ParameterGroupTest, KeptRowsWinAccessorsAndReplaceLiveRowsOnRestore)
{
    mGroup.AddParameter(kUser, "angle", 0x1, false, QVariant());
    const QUuid a = Row(1);
    mGroup.SetValue(a, kUser, 10, false);
    mGroup.RemoveRow(a, true, true);
    EXPECT_FALSE(mGroup.HasRow(a));
    EXPECT_TRUE(mGroup.FindRowKeyByAltKey(kNumber, 1u).isNull());

    // A new live row under the same key.
    mGroup.AddRow(a);
    mGroup.SetValue(a, kUser, 20, false);
    QVariant value;
    auto accessor = mGroup.CreateRowAccessor(a);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->GetValue(kUser, value), ParameterResult::Done);
    EXPECT_EQ(value, QVariant(10));
    accessor.reset();

    mGroup.RestoreRow(a);
    EXPECT_EQ(mGroup.GetRow(a)->value(kUser), QVariant(10));
    EXPECT_EQ(mGroup.FindRowKeyByAltKey(kNumber, 1u), a);
    EXPECT_FALSE(mGroup.CreateRowAccessor(QUuid::createUuid()));
}

TEST_F(ParameterGroupTest, PresetsAndAccessorEntries)
{
    mGroup.AddParameter(kUser, "angle", 0x1, false, QVariant());
    const QUuid trial = QUuid::createUuid();
    EXPECT_EQ(mGroup.SetPresetValue(kUser, trial, QString(""), true), ParameterResult::Done);
    QVariant value;
    EXPECT_EQ(mGroup.GetPresetValue(kUser, trial, value), ParameterResult::Done);
    EXPECT_EQ(value, QVariant(QString("")));
    EXPECT_EQ(mGroup.SetPresetValue(kUser, trial, QVariant(), false), ParameterResult::Done);
    EXPECT_EQ(mGroup.GetPresetValue(kUser, trial, value), ParameterResult::NoPreset);
    ASSERT_EQ(mOwner.mValueChanges.size(), 2u);
    EXPECT_TRUE(mOwner.mValueChanges[0].mRowKey.isNull());
    EXPECT_TRUE(mOwner.mDeferred[0]);
    EXPECT_FALSE(mOwner.mDeferred[1]);
    EXPECT_EQ(mGroup.SetPresetValue(QUuid::createUuid(), trial, 1, false), ParameterResult::NoParameter);

    ParameterRow row;
    row.insert(kUser, QVariant());
    ZDataParameterRowAccessor accessor(&row);
    EXPECT_EQ(accessor.GetValue(kUser, value), ParameterResult::Done);
    EXPECT_FALSE(value.isValid());
    EXPECT_EQ(accessor.GetValue(kNumber, value), ParameterResult::NoParameter);
    ZDataParameterRowAccessor none(nullptr);
    EXPECT_EQ(none.GetValue(kUser, value), ParameterResult::NoRow);
}

} // namespace
