#include "calc/CalcSourceFakes.h"
#include "calc/ZCalcManager.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "data/api/ICalculationExpression.h"
#include "data/api/ICommonCalculationSource.h"

#include <QDomDocument>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The calculations of an experiment as the engine keeps them: the manager's main scope over a
// repository with the typed-in data [Temp], lines that depend on each other and on the sensor.
class CalculationScopes : public CalcRepositoryFixture
{
protected:
    void SetUp() override
    {
        CalcRepositoryFixture::SetUp();
        mManager = ZCalcManager::GetInstance();
        ASSERT_NE(mManager, nullptr);
        mManager->Reset();
        mTemp = Source(MakeUserEntered(QStringLiteral("Temp")));
        ASSERT_NE(mTemp, nullptr);
        if (mTemp->GetLongName() != QStringLiteral("Temp"))
            mTemp->SetLongName(QStringLiteral("Temp"));
        for (const char* line : {"k=2", "m=k*3", "F=k*[Temp]", "G=F+m"})
            Store(QString::fromUtf8(line), -1);
    }

    ZCalcScopeContainer* Main() const { return mManager->GetScopeContainer(1); }
    void Store(const QString& text, int line, int scopeKind = 1)
    {
        EXPECT_GE(
            mManager->GetParser()->ParseAndStoreExpression(text, scopeKind, line, false, QUuid(), nullptr), 0)
            << text.toStdString();
    }
    ZCalcParserLib::ICalculationExpressionAccess* Line(const char* symbol) const
    {
        return mManager->FindAssigningExpression(Main()->FindLocalSymbol(symbol));
    }
    // The formulas of the main scope's lines without direction marks and blanks.
    QStringList Texts() const
    {
        QStringList texts;
        for (int i = 0; i < Main()->GetExpressionCount(); ++i) {
            if (!Main()->IsBlankLine(i))
                texts << Main()
                             ->GetExpressionAccess(i)
                             ->GetText(0)
                             .remove(QChar(0x200E))
                             .remove(QLatin1Char(' '));
        }
        return texts;
    }
    // The value of the line that assigns symbol; NaN without one.
    double Value(const char* symbol) const
    {
        const ZCalcParserLib::ICalculationExpressionAccess* line = Line(symbol);
        return line != nullptr ? line->GetValue() : std::nan("");
    }
    QList<QUuid> InputsOf(const char* symbol) const
    {
        QList<ZCalcDataInput*> inputs;
        Line(symbol)->GetExpression()->GetDataInputs(inputs);
        QList<QUuid> ids;
        for (const ZCalcDataInput* input : inputs)
            ids << input->mSourceId;
        qDeleteAll(inputs);
        return ids;
    }

    ZCalcManager* mManager = nullptr;
    ZData::IDataSource* mTemp = nullptr;
};

TEST_F(CalculationScopes, LinesFollowEditsRenamesAndTheDeletionAndReturnOfTheirSource)
{
    ASSERT_EQ(Texts(), (QStringList{"k=2", "m=k*3", "F=k*[Temp]", "G=F+m"}));
    EXPECT_EQ(InputsOf("F"), (QList<QUuid>{mTemp->GetEUID()}));

    // F's results are a calculated source whose symbol knows the line that assigns it.
    const QUuid f = Line("F")->GetDataSourceId();
    ASSERT_NE(mRepository->GetDataSource(f), nullptr);
    EXPECT_EQ(mRepository->GetDataSource(f)->GetDataSourceType(), DataMeasSourceType::Calculation);
    const ZCalcSymbol* source = mManager->GetParser()->GetDataSourceManager()->FindBySourceId(f);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->mLink, Main()->FindLocalSymbol("F"));
    EXPECT_EQ(mManager->GetExpressionOfDataSource(f), Line("F"));

    Store(QStringLiteral("k=5"), 0);
    EXPECT_EQ(Line("F")->GetDataSourceId(), f) << "an edit elsewhere keeps the line's source";

    mTemp->SetLongName(QStringLiteral("Temperature"));
    EXPECT_EQ(Texts(), (QStringList{"k=5", "m=k*3", "F=k*[Temperature]", "G=F+m"}));

    ASSERT_TRUE(mRepository->DeleteDataSource(mTemp->GetEUID(), true));
    EXPECT_GE(Line("F")->GetValidity(), 2) << "a formula over a deleted source is not usable";
    ASSERT_TRUE(mRepository->UndeleteDataSource(mTemp->GetEUID()));
    EXPECT_EQ(Texts(), (QStringList{"k=5", "m=k*3", "F=k*[Temperature]", "G=F+m"}));
    EXPECT_LT(Line("F")->GetValidity(), 2);
    EXPECT_EQ(InputsOf("F"), (QList<QUuid>{mTemp->GetEUID()}));
}

TEST_F(CalculationScopes, AnEditScopeIsACopyThatReachesTheScopeOnlyWhenCommitted)
{
    QList<QUuid> ids;
    for (int i = 0; i < Main()->GetExpressionCount(); ++i)
        ids << (Main()->IsBlankLine(i) ? QUuid() : Main()->GetExpressionAccess(i)->GetDataSourceId());
    ZCalcSymbol* k = Main()->FindLocalSymbol("k");
    const QUuid f = Line("F")->GetDataSourceId();

    // A cancelled edit leaves the scope as it was.
    ASSERT_TRUE(mManager->BeginTransaction(1, true, 0));
    Store(QStringLiteral("k=9"), 0, 5);
    EXPECT_TRUE(mManager->CancelTransaction());
    EXPECT_EQ(Texts(), (QStringList{"k=2", "m=k*3", "F=k*[Temp]", "G=F+m"}));

    ASSERT_TRUE(mManager->BeginTransaction(1, true, 0));
    ZCalcScopeContainer* edit = mManager->GetScopeContainer(5);
    ASSERT_NE(edit, nullptr);
    QStringList copied;
    for (int i = 0; i < edit->GetExpressionCount(); ++i) {
        if (!edit->IsBlankLine(i))
            copied << QString::fromStdString(edit->GetExpressionAccess(i)->GetAssignedSymbol()->mName);
    }
    EXPECT_EQ(copied, (QStringList{"k", "m", "F", "G"}));
    Store(QStringLiteral("k=7"), 0, 5);
    EXPECT_EQ(Texts().first(), QStringLiteral("k=2")) << "the edit is not in the scope yet";
    QMap<int, QUuid> created;
    ASSERT_TRUE(mManager->CommitTransaction(ids, created));
    EXPECT_EQ(mManager->GetScopeContainer(5), nullptr);
    EXPECT_EQ(Texts(), (QStringList{"k=7", "m=k*3", "F=k*[Temp]", "G=F+m"}));
    EXPECT_EQ(Main()->FindLocalSymbol("k"), k);
    ASSERT_NE(Line("F"), nullptr);
    EXPECT_EQ(Line("F")->GetDataSourceId(), f);

    // What was committed is what comes back from the saved experiment.
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Calculations"));
    document.appendChild(saved);
    ASSERT_TRUE(mManager->Save(saved));
    mManager->Reset();
    ASSERT_TRUE(mManager->Open(saved));
    EXPECT_DOUBLE_EQ(Value("k"), 7.0);
    EXPECT_DOUBLE_EQ(Value("m"), 21.0);
}

// Values come from the lines as they are typed, not only from a reopened experiment.
TEST_F(CalculationScopes, TypedLinesHaveTheirValuesAtOnceAndPassChangesOn)
{
    EXPECT_DOUBLE_EQ(Value("k"), 2.0);
    EXPECT_DOUBLE_EQ(Value("m"), 6.0);
    Store(QStringLiteral("k=5"), 0);
    EXPECT_DOUBLE_EQ(Value("k"), 5.0);
    EXPECT_DOUBLE_EQ(Value("m"), 15.0);
    // A line that uses a constant typed after it computes once the constant arrives.
    Store(QStringLiteral("h=n*2"), -1);
    Store(QStringLiteral("n=4"), -1);
    EXPECT_DOUBLE_EQ(Value("n"), 4.0);
    EXPECT_DOUBLE_EQ(Value("h"), 8.0);
}

// A constant that becomes a data formula turns the lines that use it into data formulas too.
TEST_F(CalculationScopes, AConstantThatBecomesDataTakesItsUsersAlong)
{
    Store(QStringLiteral("a=1"), -1);
    Store(QStringLiteral("b=a*2"), -1);
    EXPECT_DOUBLE_EQ(Value("b"), 2.0);
    EXPECT_TRUE(InputsOf("b").isEmpty());
    Store(QStringLiteral("a=2*[Temp]"), 4);
    ASSERT_NE(Line("a"), nullptr);
    const QUuid a = Line("a")->GetDataSourceId();
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(InputsOf("a"), (QList<QUuid>{mTemp->GetEUID()}));
    EXPECT_LT(Line("b")->GetValidity(), 2);
    EXPECT_EQ(InputsOf("b"), (QList<QUuid>{a}));
}

TEST_F(CalculationScopes, AScopeSurvivesSaveAndOpenWithItsSymbolsBound)
{
    // A line that uses one written after it.
    Store(QStringLiteral("h=n*2"), -1);
    Store(QStringLiteral("n=4"), -1);
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Calculations"));
    document.appendChild(saved);
    ASSERT_TRUE(mManager->Save(saved));
    const QUuid f = Line("F")->GetDataSourceId();

    mManager->Reset();
    ASSERT_TRUE(Texts().isEmpty());
    ASSERT_TRUE(mManager->Open(saved));
    EXPECT_EQ(Texts(), (QStringList{"k=2", "m=k*3", "F=k*[Temp]", "G=F+m", "h=n*2", "n=4"}));
    EXPECT_DOUBLE_EQ(Value("m"), 6.0);
    EXPECT_DOUBLE_EQ(Value("h"), 8.0);
    ASSERT_NE(Line("F"), nullptr);
    EXPECT_EQ(Line("F")->GetDataSourceId(), f);
    EXPECT_EQ(InputsOf("F"), (QList<QUuid>{mTemp->GetEUID()}));
    const ZCalcSymbol* source =
        mManager->GetParser()->GetDataSourceManager()->FindBySourceId(mTemp->GetEUID());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->mKind, kSymbolUserDataMeasurement);
    // G was read after the lines it uses and is bound to them.
    ZCalcSymbol* g = Main()->FindLocalSymbol("G");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(mManager->FindAssigningExpression(g)->GetAssignedSymbol(), g);
    EXPECT_LT(Line("G")->GetValidity(), 2);
}

// The repository is normally reset first; sources that outlive the calculations keep no formula.
TEST_F(CalculationScopes, SourcesThatOutliveAResetOfTheCalculationsKeepNoFormula)
{
    QList<QUuid> ids;
    for (const char* symbol : {"m", "F", "G"})
        ids << Line(symbol)->GetDataSourceId();
    mManager->Reset();
    for (const QUuid& id : ids) {
        const ZData::ICommonCalculationSource* source = ZCalcRepositoryAccess::FindCalculationSource(id);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetExpression(), nullptr);
    }
    // The data-source symbols are made again over the same sources.
    mManager->Reset();
    EXPECT_NE(mManager->GetParser()->GetDataSourceManager()->FindBySourceId(ids[1]), nullptr);
}

// Opening calculations saved before a line was added leaves that line's source without a formula.
TEST_F(CalculationScopes, SourcesOfLinesThatAnOpenedScopeLacksKeepNoFormula)
{
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Calculations"));
    document.appendChild(saved);
    ASSERT_TRUE(mManager->Save(saved));
    Store(QStringLiteral("Z=k*[Temp]"), -1);
    const QUuid z = Line("Z")->GetDataSourceId();
    ASSERT_NE(ZCalcRepositoryAccess::FindCalculationSource(z), nullptr);

    ASSERT_TRUE(mManager->Open(saved));
    EXPECT_EQ(Line("Z"), nullptr);
    const ZData::ICommonCalculationSource* source = ZCalcRepositoryAccess::FindCalculationSource(z);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetExpression(), nullptr);
    mManager->Reset();
    EXPECT_NE(mManager->GetParser()->GetDataSourceManager()->FindBySourceId(z), nullptr);
}

} // namespace
