/*
 * Drives a TestFrequency through its measurement, data-read and data-info interfaces and checks
 * the axis it generates from the data sets it follows. The axis stores no values in these tests:
 * following a run gives it a length, and its values are computed from the index. The fixture puts
 * a new axis on top of AxisTest for each test, and the tests feed it with AddSource, AddRun and
 * RunToken. Associating comes first, then reading, and the last two tests take away the source or
 * the axis itself.
 */
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/FixedIdentifiers.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/independent/ZFrequencyMeasurement.h"
#include "AxisFixture.h"
#include "TestFrequency.h"

#include <QUuid>

#include <memory>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_abstract_v<ZFrequencyMeasurement>, "nothing may create a bare frequency measurement");

// Notes the deletions a source announces.
class DeletionLog : public ZEventHandlerHost
{
public:
    void OnDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs& args)
    {
        // The source pointer is kept for comparing addresses and must not be followed later,
        // because the source that announces its deletion is going away.
        mDeleted.push_back({args.mSource, args.mUndoable});
    }
    struct Entry
    {
        ZData::IDataSource* source;
        bool undoable;
    };
    std::vector<Entry> mDeleted;
};

class FrequencyMeasurementTest : public AxisTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first and goes down last, so the axis can still detach from
        // the sources it follows when it is destroyed.
        AxisTest::SetUp();
        mFrequency = std::make_unique<TestFrequency>(QUuid::createUuid());
    }
    void TearDown() override
    {
        mFrequency.reset();
        AxisTest::TearDown();
    }

    ZData::IIndependentMeasurement& Axis() { return *mFrequency; }
    // Dereferenced without a check, which holds because the axis answers this one data-set id.
    // Other ids give a null pointer, as the first test shows.
    ZData::IDataRead& Read() { return *Axis().GetDataRead(FixedIds::kFrequencyDataSetID); }
    ZData::IDataInfo& Info() { return *Axis().GetDataInfo(FixedIds::kFrequencyDataSetID); }

    std::unique_ptr<TestFrequency> mFrequency;
};

TEST_F(FrequencyMeasurementTest, AnswersAsTheFrequencyAxis)
{
    EXPECT_EQ(Axis().GetDataSourceType(), DataMeasSourceType::Frequency);
    EXPECT_EQ(Axis().GetDataSourceCategory(), 4);
    EXPECT_EQ(Axis().GetDataGroup(), 7);
    EXPECT_EQ(Axis().GetGenericType(), 3);
    EXPECT_EQ(Axis().GetBaseUnit(), 7936);
    EXPECT_EQ(Axis().GetUnit(), 7936);
    EXPECT_EQ(Axis().GetNumberFormatter().GetFixedDecimals(), 2);
    EXPECT_EQ(Axis().GetLongName(), QStringLiteral("!Frequency!"));
    EXPECT_TRUE(Axis().AcceptsCustomUnit());
    EXPECT_FALSE(Axis().AcceptsBaseUnitChange());
    EXPECT_EQ(Axis().GetResolution(), 1.0);
    ZStoredValue minimum;
    ZStoredValue maximum;
    EXPECT_EQ(Axis().GetLiveValue(minimum, maximum), 0u);
    EXPECT_EQ(minimum.GetValue(), 0.0);
    EXPECT_EQ(maximum.GetValue(), 10.0);
    QUuid passed = QUuid::createUuid();
    const QUuid before = passed;
    // The id is passed by reference. The call answers 2 and leaves the id as it was.
    EXPECT_EQ(Axis().GetIndependentSource(passed), 2);
    EXPECT_EQ(passed, before);

    // The data set keeps its literal name, whatever the measurement is called.
    Axis().SetLongName(QStringLiteral("Spectrum"));
    EXPECT_EQ(Info().GetName(), QStringLiteral("!Frequency!"));
    EXPECT_TRUE(Info().IsRunDataSet());
    EXPECT_TRUE(Info().IsReadOnly());
    EXPECT_EQ(Info().GetDataGroupNumber(), 0);
    EXPECT_EQ(Info().GetDataMeasurement(), &Axis());
    // Group 7, number 1 finds the data set although its own group number reads 0.
    EXPECT_EQ(mFrequency->FindDataSet(7, 1), &Info());

    // Only its own data-set id reaches the data set.
    EXPECT_EQ(Axis().GetDataRead(FixedIds::kIndexDataSetID), nullptr);
    EXPECT_EQ(Axis().GetDataRead(QUuid()), nullptr);
    EXPECT_EQ(Axis().GetDataInfo(QUuid::createUuid()), nullptr);
    EXPECT_EQ(Axis().GetLatestDataRead(7), &Read());
    EXPECT_EQ(Axis().GetLatestDataRead(1), nullptr);

    // A renamed frequency axis names the ones made afterwards.
    ZFrequencyMeasurement::SetFrequencyName(QStringLiteral("Hz axis"));
    // The name is static and is taken over at construction: this object keeps "Hz axis" although
    // the static name is put back on the next line. Without putting it back, axes made by later
    // tests would start with the wrong name.
    TestFrequency renamed(QUuid::createUuid());
    ZFrequencyMeasurement::SetFrequencyName(QStringLiteral("!Frequency!"));
    EXPECT_EQ(renamed.ZDataSource::GetLongName(), QStringLiteral("Hz axis"));
}

TEST_F(FrequencyMeasurementTest, ValuesAreTenthsUpToTheLongestFollowedDataSet)
{
    EXPECT_EQ(Read().GetCount(), 0u);
    const ZDataToken first = AddSource(QStringLiteral("A"));
    const ZDataToken second = AddSource(QStringLiteral("B"));
    Axis().AssociateDataSet(RunToken(first, AddRun(first, 1, 3)));
    Axis().AssociateDataSet(RunToken(second, AddRun(second, 1, 5)));
    // The length is the longer of the two runs, max(3, 5) = 5, and not their sum of 8.
    ASSERT_EQ(Read().GetCount(), 5u);

    for (uint32_t i = 0; i < 5; ++i) {
        ZStoredValue value;
        ASSERT_EQ(Read().GetValue(i, value), 0u);
        // Index 3 gives 0.3. Tenths have no exact binary form, so the comparison allows for
        // rounding in the last digits.
        EXPECT_DOUBLE_EQ(value.GetValue(), i / 10.0);
    }
    ZStoredValue value;
    // Five values have the indexes 0 to 4, so 5 is the first index refused.
    EXPECT_EQ(Read().GetValue(5, value), static_cast<uint32_t>(DataErrorCode::InvalidIndex));
    EXPECT_TRUE(value.IsEmpty());
    ZStoredString text;
    ASSERT_EQ(Read().GetText(3, text), 0u);
    EXPECT_EQ(text.GetText(), ZNumberFormatter().FormatDirect(0.3));
    EXPECT_EQ(Read().GetText(5, text), static_cast<uint32_t>(DataErrorCode::InvalidIndex));

    // The count goes in as the number wanted and comes back as the number covered: from index 2
    // only 5 - 2 = 3 of the 10 are left. The flag starts out true so that the call has to change
    // it.
    uint32_t n = 10;
    bool allEmpty = true;
    EXPECT_EQ(Read().IsRangeEmpty(2, n, allEmpty), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_FALSE(allEmpty);
    EXPECT_EQ(Read().IsRangeEmpty(5, n, allEmpty), static_cast<uint32_t>(DataErrorCode::InvalidIndex));

    // It has no last value and no block texts.
    std::vector<ZStoredString> texts;
    EXPECT_EQ(Read().GetLastValue(value), static_cast<uint32_t>(DataErrorCode::UndefinedResult));
    EXPECT_EQ(Read().GetLatestText(text), static_cast<uint32_t>(DataErrorCode::UndefinedResult));
    EXPECT_EQ(Read().GetTexts(0, n, texts), static_cast<uint32_t>(DataErrorCode::UndefinedResult));
}

TEST_F(FrequencyMeasurementTest, SingleValueSourcesAreNeitherFollowedNorRemoved)
{
    const ZDataToken constant = MakeConstant(QStringLiteral("g"), 9.81);
    Axis().AssociateDataSet(constant);
    // The constant is dropped without an error and adds no length either, unlike the index axis,
    // which would count one value for it.
    EXPECT_EQ(mFrequency->AssociationCount(), 0);
    EXPECT_EQ(Read().GetCount(), 0u);

    const ZDataToken source = AddSource(QStringLiteral("A"));
    Axis().AssociateDataSet(RunToken(source, AddRun(source, 1, 4)));
    // A single-value type removes nothing, even under the EUID of a followed source.
    Axis().RemoveAssociation(
        ZDataToken(source.GetDataSourceID(), QUuid(), DataMeasSourceType::ExperimentalConstant, 0));
    EXPECT_EQ(Read().GetCount(), 4u);
    // The token of the source alone is enough to remove an association that was made with the
    // token of one of its runs.
    Axis().RemoveAssociation(source);
    EXPECT_EQ(mFrequency->AssociationCount(), 0);
    EXPECT_EQ(Read().GetCount(), 0u);
}

TEST_F(FrequencyMeasurementTest, AssociationGoesWithItsDeletedMeasurement)
{
    // The second round relies on the first having left no association behind. Otherwise the count
    // of associations could not come back to 0.
    for (bool keepForUndo : {true, false}) {
        SCOPED_TRACE(keepForUndo);
        const ZDataToken source = AddSource(QStringLiteral("Doomed"));
        Axis().AssociateDataSet(RunToken(source, AddRun(source, 1, 6)));
        ASSERT_EQ(Read().GetCount(), 6u);
        ASSERT_TRUE(mRepository->DeleteDataSource(source.GetDataSourceID(), keepForUndo));
        EXPECT_EQ(mFrequency->AssociationCount(), 0);
        EXPECT_EQ(Read().GetCount(), 0u);
    }
}

// Going, it lets go of its sources first and then announces itself once, without undo.
TEST_F(FrequencyMeasurementTest, DestructionDetachesAndAnnounces)
{
    const ZDataToken source = AddSource(QStringLiteral("A"));
    Axis().AssociateDataSet(RunToken(source, AddRun(source, 1, 2)));
    ZData::IDataSource* followed = Source(source);
    ASSERT_NE(followed, nullptr);
    // Counted after the association was made, so the number includes the handler of the axis, and
    // one less is expected once the axis is gone.
    const int listening = followed->DataSourceDeleted.HandlerCount();

    DeletionLog log;
    Axis().DataSourceDeleted.AddHandler(MakeDelegate(&log, &DeletionLog::OnDeleted));
    // The address is taken before the reset, since Axis() dereferences the pointer that the reset
    // empties.
    ZData::IDataSource* self = &Axis();
    mFrequency.reset();

    ASSERT_EQ(log.mDeleted.size(), 1u);
    EXPECT_EQ(log.mDeleted.front().source, self);
    EXPECT_FALSE(log.mDeleted.front().undoable);
    EXPECT_EQ(followed->DataSourceDeleted.HandlerCount(), listening - 1);
    // Deleting the source raises its deletion event, which must no longer reach the destroyed
    // axis.
    EXPECT_TRUE(mRepository->DeleteDataSource(source.GetDataSourceID(), false));
}

} // namespace
