#include "calc/CalcSourceFakes.h"
#include "calc/DataSetValues.h"
#include "calc/ZCalcManager.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataRead.h"
#include "data/measurements/ZModelRangeMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ZImmediateCalculation.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Lines of the manager's main scope over a repository whose immediate calculations and model ranges
// are the real classes: each line's source follows the line.
class CalculatedLineSources : public CalcRepositoryFixture
{
protected:
    void SetUp() override
    {
        CalcRepositoryFixture::SetUp();
        // In place of the fakes; the fixture's keeper puts the earlier makers back.
        ZImmediateCalculation::RegisterSourceClass();
        ZModelRangeMeasurement::RegisterSourceClass();
        mManager = ZCalcManager::GetInstance();
        ASSERT_NE(mManager, nullptr);
        mManager->Reset();
    }

    ZCalcScopeContainer* Main() const { return mManager->GetScopeContainer(1); }
    void Store(const char* text, int line)
    {
        EXPECT_GE(mManager->GetParser()->ParseAndStoreExpression(QString::fromUtf8(text), 1, line, false,
                                                                 QUuid(), nullptr),
                  0)
            << text;
    }
    QUuid SourceOf(const char* symbol) const
    {
        const ZCalcParserLib::ICalculationExpressionAccess* line =
            mManager->FindAssigningExpression(Main()->FindLocalSymbol(symbol));
        return line != nullptr ? line->GetDataSourceId() : QUuid();
    }
    ZData::IImmediateCalculation* Immediate(const char* symbol) const
    {
        return dynamic_cast<ZImmediateCalculation*>(mRepository->GetDataSource(SourceOf(symbol)));
    }
    ZModelRangeMeasurement* Range(const char* symbol) const
    {
        return dynamic_cast<ZModelRangeMeasurement*>(mRepository->GetDataSource(SourceOf(symbol)));
    }
    // The value of the line's immediate calculation; NaN without one or without a value.
    double ValueOf(const char* symbol) const
    {
        const ZData::IImmediateCalculation* source = Immediate(symbol);
        ZStoredValue value;
        if (source != nullptr)
            source->GetValue(value);
        return value.IsEmpty() ? std::nan("") : value.GetRealOrNaN();
    }
    std::vector<double> RangeOf(const char* symbol) const
    {
        const ZModelRangeMeasurement* range = Range(symbol);
        return DataSetValues(range != nullptr ? range->GetDataSet(range->GetRangeDataSetID()) : nullptr);
    }

    ZCalcManager* mManager = nullptr;
};

// A line with a single value that uses other lines has an immediate calculation of its own (a line of
// numbers alone keeps its value in its symbol).
TEST_F(CalculatedLineSources, AnImmediateCalculationFollowsItsLineAndTheLinesItUses)
{
    Store("k=2*3", -1);
    Store("m=k+1", -1);
    EXPECT_TRUE(SourceOf("k").isNull());
    ZData::IImmediateCalculation* m = Immediate("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetLongName(), QStringLiteral("m"));
    EXPECT_NE(m->GetExpression(), nullptr);
    EXPECT_DOUBLE_EQ(ValueOf("m"), 7.0);
    Store("k=5", 0);
    EXPECT_DOUBLE_EQ(ValueOf("m"), 6.0);
    Store("m=k*10", 1);
    EXPECT_EQ(Immediate("m"), m) << "the edited line keeps its source";
    EXPECT_DOUBLE_EQ(ValueOf("m"), 50.0);

    // What the page types in is refused: the value is the line's.
    EXPECT_EQ(m->SetValue(ZStoredValue(9.0)), DataErrorCode::DataIsReadOnly);
    EXPECT_DOUBLE_EQ(ValueOf("m"), 50.0);
}

TEST_F(CalculatedLineSources, AModelRangeFollowsItsLine)
{
    Store("x={0 .. 10; 5}", -1);
    ZModelRangeMeasurement* x = Range("x");
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x->GetExpression(), nullptr);
    EXPECT_EQ(RangeOf("x"), (std::vector<double>{0, 2, 4, 6, 8, 10}));

    Store("x={0 .. 1; +0.25}", 0);
    EXPECT_EQ(RangeOf("x"), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_TRUE(Range("x")->IsRangeByIncrement());
}

// Saved with the experiment and opened again, the sources come back from the repository and the lines
// bind them again.
TEST_F(CalculatedLineSources, ReopenedLinesBindTheirSourcesAgain)
{
    Store("k=2*3", -1);
    Store("m=k+1", -1);
    Store("x={0 .. 4; 2}", -1);
    const QUuid m = SourceOf("m");
    const QUuid x = SourceOf("x");

    QDomDocument document;
    QDomElement repository = document.createElement(QStringLiteral("DataRepository"));
    QDomElement calculations = document.createElement(QStringLiteral("Calculations"));
    document.appendChild(document.createElement(QStringLiteral("Experiment")));
    document.documentElement().appendChild(repository);
    document.documentElement().appendChild(calculations);
    ASSERT_TRUE(mRepository->Save(repository));
    ASSERT_TRUE(mManager->Save(calculations));
    mManager->Reset();
    Restart();

    ASSERT_TRUE(mRepository->Open(repository));
    auto* opened = dynamic_cast<ZImmediateCalculation*>(mRepository->GetDataSource(m));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetExpression(), nullptr) << "no line yet";
    ASSERT_TRUE(mManager->Open(calculations));
    EXPECT_EQ(SourceOf("m"), m);
    EXPECT_EQ(SourceOf("x"), x);
    EXPECT_NE(opened->GetExpression(), nullptr);
    EXPECT_DOUBLE_EQ(ValueOf("m"), 7.0);
    Store("k=1", 0);
    EXPECT_DOUBLE_EQ(ValueOf("m"), 2.0);
    EXPECT_EQ(RangeOf("x"), (std::vector<double>{0, 2, 4}));
}

} // namespace
