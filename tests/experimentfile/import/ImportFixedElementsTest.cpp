/*
 * Checks the elements an import writes once with mostly fixed content: the master time, the data
 * timer and the selection manager. The two time sources have EUIDs kept outside the document, made
 * on first need and reused until they are reset. The tests cover the life of these ids, the
 * content written when no master time is running, and the case with running masters, where opening
 * the section must hand the imported ids to the repository's own sources.
 */
#include "core/format/ZNumberFormatter.h"
#include "datasheets/ZHWResourceInfo.h"
#include "experimentfile/import/ImportFixedElements.h"
#include "ImportRepositoryFixture.h"

#include <gtest/gtest.h>

namespace {

// Adds nothing to the base and registers no master classes, so its tests run without a live master
// time.
class ImportFixedElementsTest : public ImportRepositoryTest
{
};

// The engine's master sources, made by the classes the engine registers at start.
class ImportFixedElementsWithMastersTest : public ImportRepositoryTest
{
protected:
    void SetUp() override
    {
        // The classes are registered before the base set-up and the repository is reset after it,
        // so that the masters can exist when a test begins.
        RegisterRecordingClasses(mKeeper);
        ImportRepositoryTest::SetUp();
        mRepository->Reset();
    }
};

TEST_F(ImportFixedElementsTest, TheMasterTimeEUIDIsMadeOnceAndKeptUntilReset)
{
    // Asking for the id does not make one; it is the write on the next line that does.
    EXPECT_TRUE(ImportHelper::GetMasterTimeEUID().isNull());
    const QDomElement first = ImportHelper::WriteMasterTimeMeasurement(mSection);
    const QUuid id = ImportHelper::GetMasterTimeEUID();
    ASSERT_FALSE(id.isNull());
    EXPECT_EQ(first.attribute("EUID"), id.toString(QUuid::WithBraces));
    // A second import in the same process.
    const QDomElement second = ImportHelper::WriteMasterTimeMeasurement(mSection);
    EXPECT_EQ(second.attribute("EUID"), first.attribute("EUID"));
    // With an id already in place this must return it and not make another.
    EXPECT_EQ(ImportHelper::EnsureMasterTimeEUID(), id);

    // A converter's own id for its conversion wins.
    const QUuid own = QUuid::createUuid();
    // Setting an id replaces the one already made, and later writes have to use the new one.
    ImportHelper::SetMasterTimeEUID(own);
    EXPECT_EQ(ImportHelper::WriteMasterTimeMeasurement(mSection).attribute("EUID"), own.toString());

    // The data timer has an id of its own, which is also kept from one write to the next.
    const QDomElement timer = ImportHelper::WriteDataTimerMeasurement(mSection);
    EXPECT_EQ(ImportHelper::WriteDataTimerMeasurement(mSection).attribute("EUID"), timer.attribute("EUID"));
    EXPECT_NE(timer.attribute("EUID"), first.attribute("EUID"));

    ImportHelper::ResetFixedEUIDs();
    EXPECT_TRUE(ImportHelper::GetMasterTimeEUID().isNull());
    EXPECT_TRUE(ImportHelper::GetDataTimerEUID().isNull());
}

TEST_F(ImportFixedElementsTest, FixedContentWithoutARunningMasterTime)
{
    // The names expected below come from the resource strings, which holds just while no master
    // time is running, so that is asserted first.
    ASSERT_EQ(mRepository->GetDataSource(mRepository->GetMasterTimeToken().GetDataSourceID()), nullptr);
    ZNumberFormatter formatter;
    // Passing a formatter is what leads to the number formatter child checked below. The data
    // timer is written without one and must have no children.
    const QDomElement master = ImportHelper::WriteMasterTimeMeasurement(mSection, &formatter);
    const QDomElement timer = ImportHelper::WriteDataTimerMeasurement(mSection);
    const QDomElement selections = ImportHelper::WriteSelectionManager(mSection);
    const QString timeName = ZHWResourceInfo::GetInstance()->GetGenericMeasurementName(1);

    struct Case
    {
        // A reference, so the elements have to outlive the table, as the locals above do.
        const QDomElement& element;
        const char* attribute;
        QString value;
    };
    // ShowUnits is expected as "1" while Visible is TRUE or FALSE, so the two flags do not share
    // one spelling in these elements.
    const Case cases[] = {
        {master, "MeasurementName", timeName},
        {master, "LongName", timeName},
        {master, "ShortName", timeName},
        {master, "SymbolName", "t"},
        {master, "DefaultUnit", "256"},
        {master, "ShowUnits", "1"},
        {master, "GenericType", "1"},
        {master, "Visible", "TRUE"},
        {master, "NamingConvention", "2"},
        {master, "DefaultPrecision", "2"},
        {master, "DefaultMinimumDisplayValue", "0"},
        {master, "DefaultMaximumDisplayValue", "10"},
        {timer, "MeasurementName", ""},
        {timer, "SymbolName", ""},
        {timer, "DefaultUnit", "256"},
        {timer, "ShowUnits", "1"},
        {timer, "GenericType", "1"},
        {timer, "Visible", "FALSE"},
        {timer, "Period", "1"},
        {timer, "DataGroup", "0"},
        {timer, "DefaultMaximumDisplayValue", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element.tagName().toStdString() + "." + c.attribute);
        // The fallback separates a missing attribute from an empty one: the timer's names are
        // expected to be empty but present.
        EXPECT_EQ(c.element.attribute(QString::fromUtf8(c.attribute), QStringLiteral("(absent)")), c.value);
    }
    EXPECT_EQ(master.tagName(), QStringLiteral("MasterTimeMeasurement"));
    EXPECT_FALSE(master.firstChildElement("DataSourceNumberFormatter").isNull());
    EXPECT_EQ(timer.tagName(), QStringLiteral("DataTimerMeasurement"));
    EXPECT_TRUE(timer.firstChildElement().isNull());
    EXPECT_EQ(selections.tagName(), QStringLiteral("SelectionManager"));
    EXPECT_EQ(selections.attributes().count(), 0);
    EXPECT_TRUE(selections.firstChildElement().isNull());
}

// With the engine's master time running, its names and unit are written; the repository's reader then
// gives its master time and data timer the imported EUIDs, the ids the imported stop condition and
// time columns refer to.
TEST_F(ImportFixedElementsWithMastersTest, TheMastersTakeTheImportedEUIDs)
{
    // Looked up and compared before the section is opened, because opening it changes the id that
    // the master time token gives.
    const ZData::IDataSource* running =
        mRepository->GetDataSource(mRepository->GetMasterTimeToken().GetDataSourceID());
    ASSERT_NE(running, nullptr);
    const QDomElement master = ImportHelper::WriteMasterTimeMeasurement(mSection);
    EXPECT_EQ(master.attribute("LongName"), running->GetLongName());
    EXPECT_EQ(master.attribute("SymbolName"), running->GetSymbolName());
    // The default unit of the written element comes from the running source's base unit.
    EXPECT_EQ(master.attribute("DefaultUnit"), QString::number(running->GetBaseUnit()));
    ImportHelper::WriteDataTimerMeasurement(mSection);
    ImportHelper::WriteSelectionManager(mSection);

    ASSERT_TRUE(OpenSection());
    // The token must now give the imported id, so whatever refers to the master time by that id
    // finds the repository's own source.
    EXPECT_EQ(mRepository->GetMasterTimeToken().GetDataSourceID(), ImportHelper::GetMasterTimeEUID());
    const ZData::IDataSource* timer = mRepository->GetDataSource(ImportHelper::GetDataTimerEUID());
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->GetDataSourceType(), DataMeasSourceType::DataTimer);
}

} // namespace
