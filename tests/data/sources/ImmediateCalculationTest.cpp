/*
 * Checks a data source that takes its value from a bound formula: binding, following the formula's
 * notices, refusing values from callers, deletion, and saving and reopening. A fake formula stands
 * at one end and announces values; a log stands at the other and turns each event into a line of
 * text, so a test compares both what was raised and in which order. Most sources here come from
 * the repository's factory and are added to it, while the formulas are locals of the test bodies.
 * A test that leaves its source in the repository therefore unbinds the formula before the body
 * ends.
 */
#include "data/FakeFormula.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/ZImmediateCalculation.h"

#include "core/xml/OutsideXml.h"

#include <QDomDocument>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One line per event of an immediate calculation, in the order raised.
class ImmediateLog : public ZEventHandlerHost
{
public:
    // Subscribes from construction on, so what happened to the source earlier leaves no line. A
    // test that wants to ignore the first binding creates its log after SetExpression.
    explicit ImmediateLog(ZData::IImmediateCalculation& source)
    {
        source.SingleValueChanged.AddHandler(MakeDelegate(this, &ImmediateLog::OnValue));
        source.ExpressionChanged.AddHandler(MakeDelegate(this, &ImmediateLog::OnExpression));
        source.CalculationUpdated.AddHandler(MakeDelegate(this, &ImmediateLog::OnUpdated));
        source.ImmediateCalculationChanged.AddHandler(MakeDelegate(this, &ImmediateLog::OnImmediate));
        source.DataSourceTypeChanging.AddHandler(MakeDelegate(this, &ImmediateLog::OnTypeChanging));
        source.NumberFormatterChanged.AddHandler(MakeDelegate(this, &ImmediateLog::OnFormatter));
    }
    // Swapping hands the lines out and leaves the log empty, so each call returns just the events
    // since the previous one. An unexpected event shows up in the next comparison.
    QStringList Take()
    {
        QStringList lines;
        lines.swap(mLines);
        return lines;
    }

private:
    // Whole numbers print without a decimal point: a change from 2.5 to 4.0 is logged as "Value
    // 2.5>4", and a first value of 2.5 as "Value none>2.5".
    static QString Text(const ZStoredValue& v)
    {
        return v.IsEmpty() ? QStringLiteral("none") : QString::number(v.GetValue());
    }
    void OnValue(ZData::ISingleValueDataSource&, ZData::ZSingleValueChangedEventArgs& args)
    {
        mLines << QStringLiteral("Value %1>%2").arg(Text(args.mOldValue), Text(args.mNewValue));
    }
    void OnExpression(ZData::ICommonCalculationSource&) { mLines << QStringLiteral("Expression"); }
    void OnUpdated(ZData::ICommonCalculationSource&) { mLines << QStringLiteral("Updated"); }
    void OnImmediate(ZData::IImmediateCalculation&) { mLines << QStringLiteral("Immediate"); }
    void OnTypeChanging(ZData::IDataSource&, ZData::ZDataSourceTypeChangingArgs& args)
    {
        mLines << QStringLiteral("TypeChanging %1").arg(args.mNewType);
    }
    // No test here expects this line. It is logged so that a format change raised during a binding
    // would break the comparison of the lines.
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs&)
    {
        mLines << QStringLiteral("Formatter");
    }

    QStringList mLines;
};

class ImmediateCalculationTest : public RepositoryWithClassTest
{
protected:
    void SetUp() override
    {
        SetUpWithClass(DataMeasSourceType::ImmediateCalculation, &ZImmediateCalculation::RegisterSourceClass);
    }

    // Made by the repository's factory and registered, as the calculation manager does.
    ZData::IImmediateCalculation* Make(const QString& name)
    {
        ZData::IImmediateCalculation* made = mRepository->CreateImmediateCalculation(name);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed creation
        // is recorded here and null is returned. Each caller then stops its own test with
        // ASSERT_NE.
        EXPECT_NE(made, nullptr);
        if (made != nullptr) {
            mRepository->AddDataSource(made);
        }
        return made;
    }
    // The result code is dropped. Callers judge the value itself, and a source that was never
    // given a number shows up as an empty one.
    static ZStoredValue ValueOf(const ZData::ISingleValueDataSource& source)
    {
        ZStoredValue value;
        source.GetValue(value);
        return value;
    }
};

TEST_F(ImmediateCalculationTest, TheValueIsTheBoundFormulasAndFollowsItsNotices)
{
    ZData::IImmediateCalculation* k = Make(QStringLiteral("k"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->GetDataSourceType(), DataMeasSourceType::ImmediateCalculation);
    EXPECT_EQ(k->GetLongName(), QStringLiteral("k"));
    EXPECT_EQ(k->GetDataGroup(), DataGroup::ImmediateCalculation);
    EXPECT_TRUE(ValueOf(*k).IsEmpty());
    ImmediateLog log(*k);

    FakeFormula formula;
    formula.mSingleValue = ZStoredValue(2.5);
    formula.mFormat = ZNumberFormatter(0.0, ZNumberFormatter::kFixedDecimals, 3);
    // Binding pulls the formula's present value at once, without waiting for an announcement. The
    // order is fixed: the value changes first, then the expression notice, then the immediate one.
    k->SetExpression(&formula, true, false);
    EXPECT_EQ(k->GetExpression(), &formula);
    EXPECT_DOUBLE_EQ(ValueOf(*k).GetValue(), 2.5);
    // The formula's number format is taken without a notice.
    EXPECT_EQ(k->GetNumberFormatter().GetFixedDecimals(), 3);
    EXPECT_EQ(log.Take(), (QStringList{"Value none>2.5", "Expression", "Immediate"}));

    formula.Announce(ZStoredValue(4.0));
    EXPECT_EQ(log.Take(), (QStringList{"Value 2.5>4"}));
    // Evaluations without a number keep the last one.
    formula.Announce(ZStoredValue(std::numeric_limits<double>::quiet_NaN()));
    formula.Announce(ZStoredValue());
    EXPECT_TRUE(log.Take().isEmpty());
    EXPECT_DOUBLE_EQ(ValueOf(*k).GetValue(), 4.0);

    // Binding the same formula again, at the value held: one subscription, no value notice.
    formula.mSingleValue = ZStoredValue(4.0);
    // The source holds 4 from the last usable announcement and the formula now reports 4 too, so
    // the expression and immediate notices come without a value line.
    k->SetExpression(&formula, true, true);
    EXPECT_EQ(log.Take(), (QStringList{"Expression", "Immediate"}));
    formula.Announce(ZStoredValue(5.0));
    EXPECT_EQ(log.Take(), (QStringList{"Value 4>5"}));

    // Unbound: the last value stays and the formula's notices no longer reach the source.
    k->SetExpression(nullptr, true, false);
    EXPECT_EQ(k->GetExpression(), nullptr);
    // The formula was bound twice and is unbound once. A second subscription left over from the
    // rebinding would still be found here.
    EXPECT_FALSE(formula.ImmediateCalculationValueChanged.HasHandlers());
    EXPECT_EQ(log.Take(), (QStringList{"Expression", "Immediate"}));
    formula.Announce(ZStoredValue(6.0));
    EXPECT_TRUE(log.Take().isEmpty());
    EXPECT_DOUBLE_EQ(ValueOf(*k).GetValue(), 5.0);
}

TEST_F(ImmediateCalculationTest, ValuesFromOutsideAreRefused)
{
    ZData::IImmediateCalculation* k = Make(QStringLiteral("k"));
    ASSERT_NE(k, nullptr);
    FakeFormula formula;
    formula.mSingleValue = ZStoredValue(1.5);
    k->SetExpression(&formula, true, false);
    ImmediateLog log(*k);

    // Through the interface and through the single-value base that the repository and adapters use.
    ZSingleValueDataSource* base = ZSingleValueDataSource::FromDataSource(k);
    ASSERT_NE(base, nullptr);
    // The source's own base unit is used, so a refusal cannot be put down to a unit that does not
    // fit.
    const UnitType unit = k->GetBaseUnit();
    const int32_t answers[] = {k->SetValue(ZStoredValue(5.0)),
                               k->SetValueInCurrentUnit(ZStoredValue(5.0)),
                               k->SetValueInUnit(ZStoredValue(5.0), unit),
                               base->SetValue(ZStoredValue(5.0)),
                               base->SetValueInCurrentUnit(ZStoredValue(5.0)),
                               base->SetValueInUnit(ZStoredValue(5.0), unit)};
    for (int32_t answer : answers) {
        EXPECT_EQ(answer, DataErrorCode::DataIsReadOnly);
    }
    EXPECT_DOUBLE_EQ(ValueOf(*k).GetValue(), 1.5);
    EXPECT_TRUE(log.Take().isEmpty());
    // The formula is a local of this body and the source is not deleted here, so the binding has
    // to end before the formula goes out of scope.
    k->SetExpression(nullptr, true, false);
}

TEST_F(ImmediateCalculationTest, NoticesAboutOtherSourcesAndRecomputation)
{
    ZData::IImmediateCalculation* k = Make(QStringLiteral("k"));
    ASSERT_NE(k, nullptr);
    const ZDataToken other = MakeConstant(QStringLiteral("c"), 3.0);
    ImmediateLog log(*k);

    // An id that the repository knows is answered with true and one notice; a random id gets false
    // and no notice. That is why two calls leave a single TypeChanging line, carrying the number
    // of the new type.
    EXPECT_TRUE(k->RaiseSourceTypeChanging(other.GetDataSourceID(), DataMeasSourceType::Calculation));
    EXPECT_FALSE(k->RaiseSourceTypeChanging(QUuid::createUuid(), DataMeasSourceType::Calculation));
    // Raises the CalculationUpdated event, logged as "Updated", and not the ExpressionChanged
    // event that a new binding raises.
    k->RaiseExpressionChanged();
    EXPECT_EQ(log.Take(), (QStringList{"TypeChanging 1007", "Updated"}));

    EXPECT_FALSE(k->GetSourceMarker());
    k->SetSourceMarker(true);
    EXPECT_TRUE(k->GetSourceMarker());
}

// Deleted while its formula lives on: the formula's later notices find no subscriber, and watchers hear
// of the deletion while the source's events still exist.
TEST_F(ImmediateCalculationTest, ADestroyedSourceLetsGoOfItsFormula)
{
    // Built directly and never added to the repository, so the test owns it and may delete it
    // itself.
    auto* k = new ZImmediateCalculation(QUuid::createUuid());
    FakeFormula formula;
    formula.mSingleValue = ZStoredValue(1.0);
    k->SetExpression(&formula, true, false);
    // Without a subscription at this point, finding none after the deletion would prove nothing.
    ASSERT_TRUE(formula.ImmediateCalculationValueChanged.HasHandlers());
    struct Watcher : ZEventHandlerHost
    {
        void OnDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs& args)
        {
            deleted = args.mSource;
            undoable = args.mUndoable;
        }
        ZData::IDataSource* deleted = nullptr;
        // Starts as the opposite of the expected answer, so false at the end must have come from
        // the event.
        bool undoable = true;
    } watcher;
    // The interface pointer is taken while the object exists; after the delete it serves just as
    // an address to compare with the one the event carried.
    ZData::IDataSource* face = k;
    k->DataSourceDeleted.AddHandler(MakeDelegate(&watcher, &Watcher::OnDeleted));

    delete k;
    EXPECT_EQ(watcher.deleted, face);
    EXPECT_FALSE(watcher.undoable);
    EXPECT_FALSE(formula.ImmediateCalculationValueChanged.HasHandlers());
    // A subscription that had survived would make this call reach into the deleted source.
    formula.Announce(ZStoredValue(2.0));
}

TEST_F(ImmediateCalculationTest, ComesBackFromTheExperimentWithItsValueAndNoFormula)
{
    ZData::IImmediateCalculation* k = Make(QStringLiteral("k"));
    ASSERT_NE(k, nullptr);
    FakeFormula formula;
    formula.mSingleValue = ZStoredValue(7.25);
    k->SetExpression(&formula, true, false);
    ZDataSymbol symbol;
    symbol.SetShape(3);
    k->SetSymbol(symbol);
    // The source is found again by this id after the restart; the old pointer is not used any
    // more.
    const QUuid id = k->GetEUID();

    QDomDocument document;
    QDomElement section = document.createElement(QStringLiteral("DataRepository"));
    document.appendChild(section);
    ASSERT_TRUE(mRepository->Save(section));
    const QString saved = document.toString();
    // Comes after the save, so the text was written while the formula was bound. The missing
    // expression at the end thus shows that opening does not bring a binding back.
    k->SetExpression(nullptr, true, false);
    Restart();

    QDomDocument reread;
    ASSERT_TRUE(ReadOutsideXml(saved.toUtf8(), reread));
    ASSERT_TRUE(mRepository->Open(reread.documentElement()));
    // Gives null both when the id is not found and when the reopened source is of another kind, so
    // the check below covers both.
    auto* opened = dynamic_cast<ZData::IImmediateCalculation*>(mRepository->GetDataSource(id));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetLongName(), QStringLiteral("k"));
    const ZStoredValue value = ValueOf(*opened);
    EXPECT_EQ(value.GetState(), ZStoredValue::StateValid);
    EXPECT_DOUBLE_EQ(value.GetValue(), 7.25);
    EXPECT_EQ(opened->GetSymbol().GetShape(), 3);
    EXPECT_EQ(opened->GetExpression(), nullptr);
}

} // namespace
