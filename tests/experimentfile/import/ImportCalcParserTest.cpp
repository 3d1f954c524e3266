/*
 * Tests the formula parser that a converter owns while the application's own calculation manager
 * is running beside it. Formulas go in through ParseExpression, are written to a
 * CalculationManager element and are then opened by the running manager, which shows whether both
 * sides agree on the format. The tests also make sure that a conversion leaves the running side
 * alone: no sources appear in the repository, and the current parser stays the manager's. Decimal
 * point, trace switch, bundle class and manager are global, so the fixture sets them up for each
 * test and puts them back or takes them down afterwards.
 */
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZImmediateCalculation.h"
#include "experimentfile/import/QRVExperimentConvertBase.h"
#include "ImportRepositoryFixture.h"
#include "support/WaitFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

namespace {

// Collects the values by index. A null data set gives an empty list, so this can be called again
// and again while waiting for a result whose data set may not be there yet.
std::vector<double> ValuesOf(const ZDataSet* dataSet)
{
    std::vector<double> values;
    for (uint32_t i = 0; dataSet != nullptr && i < dataSet->GetCount(); ++i) {
        ZStoredValue value;
        dataSet->GetValue(i, value);
        values.push_back(value.GetValue());
    }
    return values;
}

// A running repository and calculation manager, as during a conversion on the engine, and a
// conversion's own parser beside them.
class ImportCalcParserTest : public ImportRepositoryTest
{
protected:
    // The order matters for TearDown, which runs it backwards: global settings first, then the
    // base fixture, then the manager, and last the converter.
    void SetUp() override
    {
        const BundleClassMaker* earlier = ZDataRepository::FindBundleClass(ZDataRepository::kBundleND);
        // Copied before the next line registers another class for the same bundle kind. With none
        // registered an empty maker is kept, and TearDown hands back whichever it was.
        mEarlierBundleClass = earlier != nullptr ? *earlier : BundleClassMaker();
        ZDataBundlenD::RegisterBundleClass();
        mQueue.AttachToThread(QThread::currentThread());
        mEarlierPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        // Fixed to a point, so numbers in formulas and texts do not depend on the locale of the
        // machine.
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
        SetCalcTraceEnabled(false);
        ImportRepositoryTest::SetUp();
        ZCalcManager::CreateInstance();
        mManager = ZCalcManager::GetInstance();
        ASSERT_NE(mManager, nullptr);
        mManager->Reset();
        mBase = std::make_unique<QRVExperimentConvertBase>(nullptr, QStringLiteral("3.1"));
    }
    void TearDown() override
    {
        // The converter goes before the manager and the repository. Some tests have already
        // released it, in which case this does nothing.
        mBase.reset();
        ZCalcManager::DestroyInstance();
        ImportRepositoryTest::TearDown();
        ZDataRepository::RegisterBundleClass(ZDataRepository::kBundleND, mEarlierBundleClass);
        ZLocaleSettings::GetInstance().SetDecimalPoint(mEarlierPoint);
        SetCalcTraceEnabled(true);
    }

    // Parses with the conversion's parser; the new id, or the null id when the text did not parse.
    QUuid Parse(const char* text, bool* parsed = nullptr, int angle = 0, int second = 1)
    {
        // Starting from a known random id shows whether ParseExpression wrote to it at all. A null
        // id would not do, as it could not be told from a null id that was written.
        QUuid id = kUntouched;
        const bool ok = mBase->ParseExpression(QString::fromUtf8(text), angle, second, QUuid(), id);
        if (parsed != nullptr) {
            *parsed = ok;
        }
        return id;
    }

    // Writes the parsed formulas under a new CalculationManager element and returns the Container
    // inside it. Each call adds another such element to the document, so the tests call it once;
    // those that need the outer element for Open take the parent of the result.
    QDomElement Container()
    {
        QDomElement calculations = mDocument.createElement(QStringLiteral("CalculationManager"));
        mDocument.documentElement().appendChild(calculations);
        mBase->WriteCalculationContainer(calculations);
        return calculations.firstChildElement(QStringLiteral("Container"));
    }

    const QUuid kUntouched = QUuid::createUuid();
    std::unique_ptr<QRVExperimentConvertBase> mBase;
    ZCalcManager* mManager = nullptr;
    _ThreadWithMessageQueueQT mQueue;
    BundleClassMaker mEarlierBundleClass;
    QString mEarlierPoint;
};

// The converter's parser knows the function last, which formulas in old files use, and the
// manager's parser does not. Registering it for the import must therefore not reach a function
// table that both parsers see.
TEST_F(ImportCalcParserTest, LastIsKnownToTheImportParserOnly)
{
    const QUuid force = QUuid::createUuid();
    ASSERT_TRUE(mBase->AddDataSourceSymbol(QStringLiteral("Force"), force));
    bool parsed = false;
    // No id is handed in, so the parser has to make one: neither null nor the starting value.
    const QUuid id = Parse("drop=[Force]-last(1,[Force])", &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_FALSE(id.isNull());
    EXPECT_NE(id, kUntouched);
    EXPECT_TRUE(mBase->GetCalcParser().GetParser().IsKnownFunctionName("last"));
    EXPECT_FALSE(mManager->GetParser()->IsKnownFunctionName("last"));
}

// Just one value turns each option on: angle 1 gives UsesDeg and second 2 gives UsesTM.
// Neighbouring values such as angle 2 or second 3 leave them off, so c, with 2 and 2, is written
// as FALSE and TRUE.
TEST_F(ImportCalcParserTest, AngleAndSecondSettingsTurnTheirOptionsOnOnlyForTheirValue)
{
    struct Case
    {
        const char* text;
        int angle;
        int second;
        const char* degrees;
        const char* tm;
    };
    const Case cases[] = {
        {"a=sin(30)", 1, 2, "TRUE", "TRUE"},    {"b=sin(30)", 0, 1, "FALSE", "FALSE"},
        {"c=sin(30)", 2, 2, "FALSE", "TRUE"},   {"d=sin(30)", 1, 0, "TRUE", "FALSE"},
        {"e=sin(30)", -1, 3, "FALSE", "FALSE"},
    };
    for (const Case& c : cases) {
        QUuid id;
        EXPECT_TRUE(mBase->ParseExpression(QString::fromUtf8(c.text), c.angle, c.second, QUuid(), id))
            << c.text;
    }
    const QDomElement container = Container();
    int row = 0;
    // The lines are matched to the table by position, which needs them written in the order they
    // were parsed.
    for (QDomElement line = container.firstChildElement("Expression"); !line.isNull();
         line = line.nextSiblingElement("Expression"), ++row) {
        // Stops before a surplus line would index past the table; the count after the loop catches
        // missing lines.
        ASSERT_LT(row, static_cast<int>(std::size(cases)));
        SCOPED_TRACE(cases[row].text);
        EXPECT_EQ(line.attribute("UsesDeg"), QString::fromUtf8(cases[row].degrees));
        EXPECT_EQ(line.attribute("UsesTM"), QString::fromUtf8(cases[row].tm));
    }
    EXPECT_EQ(row, static_cast<int>(std::size(cases)));
}

// A formula that is not usable gives false and leaves the id as it was; the calculation manager still
// reads the container (an error line shows where the user can mend the formula).
TEST_F(ImportCalcParserTest, AFormulaThatIsNotUsableGivesFalseAndNoId)
{
    ASSERT_TRUE(mBase->AddDataSourceSymbol(QStringLiteral("Force"), QUuid::createUuid()));
    bool parsed = false;
    // One good formula goes in first, to see later that the bad ones did not spoil it.
    Parse("v=2*[Force]", &parsed);
    ASSERT_TRUE(parsed);
    const char* const texts[] = {
        "bad=[Force]-",                // ends inside the formula
        "odd=[Force]-lost(1,[Force])", // unknown function
        "=)(",                         // no formula at all
        "few=last([Force])",           // too few arguments
    };
    for (const char* text : texts) {
        Parse(text, &parsed);
        EXPECT_FALSE(parsed) << text;
        // Parsed a second time for the id. Failing once must not make the same text acceptable
        // afterwards.
        EXPECT_EQ(Parse(text), kUntouched) << text;
    }
    QDomElement calculations = Container().parentNode().toElement();
    EXPECT_TRUE(mManager->Open(calculations));
    const ZCalcScopeContainer* main = mManager->GetScopeContainer(1);
    ASSERT_NE(main, nullptr);
    EXPECT_NE(main->FindLocalSymbol("v"), nullptr);
}

// Even without formulas the Container element is written, with a count of 0 and no children, and
// the manager opens it as a valid, empty scope.
TEST_F(ImportCalcParserTest, AFileWithoutCalculationsWritesAnEmptyContainer)
{
    const QDomElement container = Container();
    ASSERT_FALSE(container.isNull());
    EXPECT_EQ(container.attribute("Scope"), QStringLiteral("1"));
    EXPECT_EQ(container.attribute("Count"), QStringLiteral("0"));
    EXPECT_TRUE(container.firstChildElement().isNull());
    ASSERT_TRUE(mManager->Open(container.parentNode().toElement()));
    EXPECT_EQ(mManager->GetScopeContainer(1)->GetExpressionCount(), 0);
}

// The conversion's parser makes no source in the running repository; once the converted experiment
// is opened, the repository and the calculation manager read what the builders wrote, and a formula
// over an imported typed-in column binds to it and computes its run.
TEST_F(ImportCalcParserTest, FormulasOverImportedDataBindWhenTheExperimentOpens)
{
    // Watching starts before the builders run, so a source they added to the running repository
    // would be recorded.
    RepositoryEvents events;
    events.Watch(*mRepository);
    const int sources = mRepository->DataSourceCount();
    const QUuid forceId = QUuid::createUuid();
    const QUuid runId = QUuid::createUuid();
    QUuid doubled;
    QUuid change;
    QUuid spring;
    {
        auto force = mBase->CreateMeasurement(1001, QStringLiteral("Force"), 0, 0, false, forceId);
        ImportHelper::DataSet* run =
            force->AddDataSet(mBase->CreateDataSet(1, false, 0.0, runId, 1, QStringLiteral("Run 1")));
        for (int i = 0; i < 3; ++i) {
            // The rows hold the texts 1, 2 and 3, from which the doubled formula must later
            // compute 2, 4 and 6.
            ASSERT_TRUE(run->AppendIndexedText(i, QString::number(i + 1)));
        }
        ASSERT_TRUE(mBase->AddDataSourceSymbol(QStringLiteral("Force"), forceId));

        // As the converter does: a new id for each calculation that depends on data.
        const QUuid given = QUuid::createUuid();
        // An id that is handed in comes back unchanged, which lets the converter fix the id of the
        // measurement before the formula is parsed. The next call passes a null id and gets a new
        // one.
        ASSERT_TRUE(mBase->ParseExpression(QStringLiteral("Doubled=2*[Force]"), 0, 1, given, doubled));
        EXPECT_EQ(doubled, given);
        ASSERT_TRUE(
            mBase->ParseExpression(QStringLiteral("Change=[Force]-last(1,[Force])"), 0, 1, QUuid(), change));
        ASSERT_FALSE(change.isNull());
        const QUuid single = QUuid::createUuid();
        // This formula uses no data and so has no runs. It is written as a data source of kind 101
        // and not as a calculation measurement.
        ASSERT_TRUE(mBase->ParseExpression(QStringLiteral("Spring=2*3"), 0, 1, single, spring));
        auto springSource = mBase->CreateDataSource(101, QStringLiteral("Spring"), 0, 0, spring);
        ImportHelper::WriteDataSourceElement(*springSource, mSection);

        auto calculation = mBase->CreateMeasurement(1007, QStringLiteral("Doubled"), 0, 0, false, doubled);
        // Has the run id of the typed-in column but no points, so the values seen later can only
        // come from the calculation.
        calculation->AddDataSet(mBase->CreateDataSet(0, false, 0.0, runId, 1, QStringLiteral("Run 1")));
        auto other = mBase->CreateMeasurement(1007, QStringLiteral("Change"), 0, 0, false, change);
        other->AddDataSet(mBase->CreateDataSet(0, false, 0.0, runId, 1, QStringLiteral("Run 1")));
        ImportHelper::WriteMeasurementElement(*force, mSection);
        ImportHelper::WriteMeasurementElement(*calculation, mSection);
        ImportHelper::WriteMeasurementElement(*other, mSection);
        // Only the written element matters here; it is looked up again in the document further
        // down.
        Container();
    }
    EXPECT_EQ(mRepository->DataSourceCount(), sources);
    EXPECT_TRUE(events.mAdded.empty());
    // Released before anything is opened, so the formulas must bind through the document alone.
    mBase.reset();

    ASSERT_TRUE(OpenSection());
    // The run the imported run parameters bring.
    mRepository->CreateRunRecord({}, runId, 1, QStringLiteral("Run 1"), 1);
    const QDomElement calculations = mDocument.documentElement().firstChildElement("CalculationManager");
    // The manager reads the formulas after the repository has opened the sources they refer to by
    // id.
    ASSERT_TRUE(mManager->Open(calculations));
    auto* computed = Opened<ZCalculationMeasurement>(doubled);
    ASSERT_NE(computed, nullptr);
    EXPECT_NE(computed->GetExpression(), nullptr);
    // Polled, as the values need not be there when Open returns. The message prints those reached
    // if the wait ends without a match.
    EXPECT_TRUE(WaitFor([&] {
        return ValuesOf(computed->GetDataSet(runId)) == std::vector<double>{2, 4, 6};
    })) << ::testing::PrintToString(ValuesOf(computed->GetDataSet(runId)));
    auto* changed = Opened<ZCalculationMeasurement>(change);
    ASSERT_NE(changed, nullptr);
    // Only the binding is checked for the formula with last, not its values.
    EXPECT_NE(changed->GetExpression(), nullptr);
    auto* single = Opened<ZImmediateCalculation>(spring);
    ASSERT_NE(single, nullptr);
    ZStoredValue value;
    single->GetValue(value);
    EXPECT_EQ(value.GetValue(), 6.0);
}

// The running calculation manager's front end is the current one between the conversion's steps and
// after it: names and transforms of the running calculations are looked up through it.
TEST_F(ImportCalcParserTest, TheManagersParserStaysCurrent)
{
    // Current() is a single global entry. Making, using and destroying a converter with a parser
    // of its own could each displace it, so it is compared after every step, and the label tells
    // which one failed.
    ZCalcParser* running = mManager->GetParser();
    ASSERT_NE(running, nullptr);
    // The old converter is destroyed first. Assigning straight away would build the new one while
    // the old one still existed, and mix the two steps.
    mBase.reset();
    mBase = std::make_unique<QRVExperimentConvertBase>(nullptr, QStringLiteral("3.1"));
    EXPECT_EQ(ZCalcParser::Current(), running) << "made";
    ASSERT_TRUE(mBase->AddDataSourceSymbol(QStringLiteral("Force"), QUuid::createUuid()));
    EXPECT_EQ(ZCalcParser::Current(), running) << "bound";
    Parse("v=2*[Force]");
    EXPECT_EQ(ZCalcParser::Current(), running) << "parsed";
    Container();
    EXPECT_EQ(ZCalcParser::Current(), running) << "written";
    mBase.reset();
    EXPECT_EQ(ZCalcParser::Current(), running) << "gone";
}

} // namespace
