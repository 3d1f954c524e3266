/*
 * Checks a single constant as it appears to a consumer: a run of one point at index 0 whose
 * independent value is 0. Connect builds the source, gives it 9.81, asks it for its adapter and
 * puts that above the input link; the tests then read, edit and listen at the input while the
 * source sits at the far end. TearDown takes the chain apart before the fixture's members go. The
 * last test replaces the plain link with a real ZDataInput.
 */
#include "data/adapters/ChainLinks.h"
#include "data/adapters/ZConstantDataAdapter.h"
#include "data/adapters/ZDataInput.h"

#include "core/ids/SharedEnums.h"
#include "core/locale/ZLocaleSettings.h"
#include "data/UnitTableFixture.h"
#include "data/sources/ZExperimentalConstant.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ConstantDataAdapterTest {

// Typed as uint32_t so that it can stand in the tables and checks next to returned codes without a
// cast.
constexpr uint32_t kInvalidIndex = DataErrorCode::InvalidIndex;

// A constant of 9.81 read through a consumer's chain whose upstream end is the source's own adapter.
class ConstantDataAdapterTest : public testing::Test
{
protected:
    // Runs once before the first test of the suite, so the tests share one loaded unit table.
    static void SetUpTestSuite() { LoadFixtureUnitTable(); }
    void SetUp() override
    {
        // The locale settings are one shared instance. The tests compare and parse text such as
        // "9.81000000" and "2.5", so the point is forced here and the former sign is put back in
        // TearDown.
        mDecimalPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
    }

    // Each test calls this itself, because userDefined decides whether edits are accepted. A
    // failed assertion in here ends only this method, not the calling test. Before a second call
    // the old chain must be torn down.
    void Connect(bool userDefined)
    {
        mSource = std::make_unique<ZExperimentalConstant>(QUuid::createUuid(), userDefined);
        // The value is set before the subscriber follows the input, so this first change is not
        // among the recorded notices.
        ASSERT_EQ(mSource->SetValue(ZStoredValue(9.81)), 0);
        mAdapter = mSource->CreateConstantAdapter();
        mInput.AddUpstreamAdapter(mAdapter);
        ASSERT_EQ(mInput.GetUpstream(), mAdapter);
        mSubscriber.Follow(mInput);
    }
    void TearDown() override
    {
        // Deletes the adapter that the chain owns and leaves mInput itself alone, which is a
        // member of the fixture.
        ZDataAdapter::TearDownChainAbove(mInput);
        ZLocaleSettings::GetInstance().SetDecimalPoint(mDecimalPoint);
    }

    // Asks the source directly instead of going through the chain, so a check sees where an edit
    // really ended up.
    double SourceValue() const
    {
        ZStoredValue value;
        mSource->GetValue(value);
        return value.GetRealOrNaN();
    }

    std::unique_ptr<ZExperimentalConstant> mSource;
    ZConstantDataAdapter* mAdapter = nullptr; // the chain's
    ChainLinks::Link mInput = ChainLinks::MakeInput();
    ChainLinks::Subscriber mSubscriber;
    QString mDecimalPoint;
};

// Index 0 answers and index 1 gives InvalidIndex, for single values, blocks and independent values
// alike.
TEST_F(ConstantDataAdapterTest, ReadsAsARunOfOnePoint)
{
    Connect(false);
    EXPECT_EQ(mInput.GetCount(), 1u);
    EXPECT_EQ(mInput.GetDataInfo(), nullptr);
    ZStoredValue value;
    ASSERT_EQ(mInput.GetValue(0, value), 0u);
    EXPECT_DOUBLE_EQ(value.GetRealOrNaN(), 9.81);
    EXPECT_EQ(mInput.GetValue(1, value), kInvalidIndex);
    ZStoredString text;
    ASSERT_EQ(mInput.GetText(0, text), 0u);
    EXPECT_EQ(text.GetText(), QStringLiteral("9.81000000"));

    std::vector<ZStoredValue> block;
    // Goes in as the number of points wanted and comes back as the number delivered: 100 asked
    // for, 1 received.
    uint32_t n = 100;
    ASSERT_EQ(mInput.GetValues(0, n, block), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_DOUBLE_EQ(block[0].GetRealOrNaN(), 9.81);
    // Set again because the call before cut it down to 1.
    n = 100;
    EXPECT_EQ(mInput.GetValues(1, n, block), kInvalidIndex);

    // The independent value is matched with a small tolerance: 5e-10 still counts as the point at
    // 0, while 1.0 does not.
    const struct
    {
        double x;
        uint32_t code;
    } atIndependent[] = {{0.0, 0}, {5e-10, 0}, {1.0, kInvalidIndex}};
    for (const auto& c : atIndependent) {
        SCOPED_TRACE(c.x);
        // Starts at -1, so a hit has to write 0, and a miss must not leave any other index behind.
        int index = -1;
        EXPECT_EQ(mInput.GetValueAtIndependent(ZStoredValue(c.x), index, value), c.code);
        EXPECT_EQ(index, c.code == 0 ? 0 : -1);
    }
    ASSERT_EQ(mInput.GetIndependentValue(0, value), 0u);
    EXPECT_EQ(value.GetRealOrNaN(), 0.0);
    EXPECT_EQ(mInput.GetIndependentValue(1, value), kInvalidIndex);
    // There is one point and nothing to interpolate between, so evaluation is refused as an
    // operation instead of failing on an index.
    EXPECT_EQ(mInput.EvaluateAt(ZStoredValue(1.0), value),
              static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    // A search finds no index rather than an index past the one point.
    EXPECT_EQ(mInput.FindIndex(ZStoredValue(9.81), true, false), -1);
    EXPECT_EQ(mInput.FindIndexOfIndependentValue(ZStoredValue(0.0)), -1);

    ZDataAdapterDescriptor descriptor;
    mAdapter->GetDescriptor(descriptor);
    EXPECT_EQ(descriptor.mAdapterType, DataAdapterType::Constant);
    // Rank 0 places the adapter upstream of links with a higher rank, as an upstream end needs.
    EXPECT_EQ(descriptor.mRank, 0);
    EXPECT_EQ(descriptor.mParameter2, QVariant(0.0));
}

// The source knows no indexes, so its change is passed on as a modification of the range 0 to 0,
// with the input as sender.
TEST_F(ConstantDataAdapterTest, ValueChangesComeDownAsAChangeOfPointZero)
{
    Connect(true);
    ASSERT_EQ(mSource->SetValue(ZStoredValue(3.0)), 0);
    ASSERT_EQ(mSubscriber.mChanges.size(), 1u);
    EXPECT_EQ(mSubscriber.mChanges[0].FirstIndex, 0);
    EXPECT_EQ(mSubscriber.mChanges[0].LastIndex, 0);
    EXPECT_EQ(mSubscriber.mChanges[0].ChangeKind, DataChangeKind::Modified);
    EXPECT_EQ(mSubscriber.mSenders[0], &mInput);
    // The same value again changes nothing and tells nothing.
    ASSERT_EQ(mSource->SetValue(ZStoredValue(3.0)), 0);
    EXPECT_EQ(mSubscriber.mChanges.size(), 1u);
}

// Each row makes the same edit first with Modify and then with Set. The third-last and second-last
// rows differ from the ones above in that the constant is not user-defined, which is checked
// before the text is parsed: "abc" gives InvalidIndex there, not InvalidValue.
TEST_F(ConstantDataAdapterTest, EditsThroughTheChainChangeOnlyAUserDefinedConstant)
{
    const ZStoredValue x(0.0);
    const struct
    {
        const char* name;
        bool userDefined;
        uint32_t index;
        const char* text; // null: a number edit of 4.5
        uint32_t code;
        // The source's value after the Modify call: the new number on success, the untouched 9.81
        // on refusal.
        double after;
    } cases[] = {
        {"number", true, 0, nullptr, 0, 4.5},
        {"text", true, 0, "2.5", 0, 2.5},
        {"text not a number", true, 0, "abc", DataErrorCode::InvalidValue, 9.81},
        {"not user-defined: refused before parsing", false, 0, "abc", kInvalidIndex, 9.81},
        {"not user-defined number", false, 0, nullptr, kInvalidIndex, 9.81},
        {"index 1", true, 1, "2.5", DataErrorCode::DataIsReadOnly, 9.81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh 9.81. The old chain goes before Connect replaces the
        // source; in the first row there is none yet, and the call does nothing.
        ZDataAdapter::TearDownChainAbove(mInput);
        Connect(c.userDefined);
        const uint32_t modified =
            c.text != nullptr
                ? mInput.ModifyStringDataAtIndex(c.index, x, ZStoredString(QString::fromLatin1(c.text)))
                : mInput.ModifyDataAtIndex(c.index, x, ZStoredValue(4.5));
        EXPECT_EQ(modified, c.code);
        // Checked before the Set call below, which could otherwise hide a Modify that changed
        // nothing.
        EXPECT_DOUBLE_EQ(SourceValue(), c.after);
        // Set answers as Modify does.
        const uint32_t set =
            c.text != nullptr
                ? mInput.SetStringDataAtIndex(c.index, x, ZStoredString(QString::fromLatin1(c.text)))
                : mInput.SetDataAtIndex(c.index, x, ZStoredValue(4.5));
        EXPECT_EQ(set, c.code);
    }
    QUuid id;
    const ZStoredValue v(1.0);
    // These run on the chain of the last row, whose constant is user-defined, so the refusals come
    // from the kind of edit and not from the constant.
    for (uint32_t code :
         {mInput.AppendValue(v, v), mInput.InsertDataAtIndex(0, v, v), mInput.ClearDataAtIndex(0),
          mInput.DeleteDataAtIndex(0), mInput.ExcludeData(id, 0, 0), mInput.RecoverExcludedData(id)}) {
        EXPECT_EQ(code, static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    }
    // Clearing the whole run is answered differently from clearing one index: there is no data set
    // to clear.
    EXPECT_EQ(mInput.ClearData(), static_cast<uint32_t>(DataErrorCode::NoDataConnection));
}

TEST_F(ConstantDataAdapterTest, AfterTheSourceIsDeletedReadsAndEditsAnswerNoConnection)
{
    Connect(true);
    // The adapter belongs to the chain and outlives its source, so it has to notice that the
    // source is gone.
    mSource.reset();
    const uint32_t none = DataErrorCode::NoDataConnection;
    ZStoredValue value;
    std::vector<ZStoredValue> block;
    uint32_t n = 1;
    EXPECT_EQ(mInput.GetValue(0, value), none);
    EXPECT_EQ(mInput.GetLastValue(value), none);
    EXPECT_EQ(mInput.GetValues(0, n, block), none);
    EXPECT_EQ(mInput.ModifyDataAtIndex(0, value, ZStoredValue(1.0)), none);
    // What does not depend on the source stays.
    EXPECT_EQ(mInput.GetCount(), 1u);
    EXPECT_EQ(mInput.GetIndependentValue(0, value), 0u);
    // The index is checked before the source: index 1 is read-only even now, while index 0 gets as
    // far as the missing connection.
    EXPECT_EQ(mInput.ModifyDataAtIndex(1, value, ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::DataIsReadOnly));
}

// An input connected to a constant has the constant's adapter at its chain's upstream end, and reads the
// value at every index as before; disconnecting tears the adapter down.
TEST_F(ConstantDataAdapterTest, AnInputOnAConstantReadsThroughTheConstantsAdapter)
{
    // Declared before the input, so the constant is still there when the input is destroyed.
    ZExperimentalConstant constant(QUuid::createUuid(), true);
    ASSERT_EQ(constant.SetValue(ZStoredValue(2.5)), 0);
    ZDataInput input(nullptr, 0);
    input.SetDataSource(&constant, QUuid());
    ASSERT_NE(input.GetUpstream(), nullptr);
    EXPECT_EQ(input.GetUpstream()->GetAdapterType(), DataAdapterType::Constant);
    // The constant is user-defined and could be edited through a plain chain, yet the input does
    // not offer editing.
    EXPECT_FALSE(input.CanEdit());
    ZStoredValue value;
    // The adapter alone refuses any index but 0, as the first test shows, so it is the input that
    // makes index 3 read the value.
    ASSERT_EQ(input.GetValue(3, value), 0u);
    EXPECT_EQ(value.GetValue(), 2.5);
    // A single value counts as a run by index and holds no data sets; its own symbol stands for it.
    EXPECT_EQ(input.GetIndependentVariableType(), 2);
    EXPECT_FALSE(input.IsDataSetTimeBased());
    EXPECT_EQ(input.GetDataSetSource(), nullptr);
    ZDataSymbol symbol;
    EXPECT_TRUE(input.GetSymbol(symbol));
    ZStoredValue live;
    ZStoredValue reference;
    ASSERT_EQ(input.GetLiveValue(live, reference), 0u);
    EXPECT_EQ(live.GetValue(), 2.5);
    EXPECT_EQ(reference.GetValue(), 2.5);
    input.SetDataSource(nullptr, QUuid());
    EXPECT_EQ(input.GetUpstream(), nullptr);
}

} // namespace ConstantDataAdapterTest
