/*
 * Gives tests calculated data sources that log the calls made on them, and fixtures that make a
 * real repository create those sources. CalcRepositoryFixture registers a maker for each
 * calculation kind, so the repository's own create functions return the fakes, and the Add
 * functions then put them into the repository. A test drives the code, then reads and empties a
 * source's log with Take. CalcExpressionFixture builds on this with a sensor named A, so that a
 * formula can be parsed, analysed and asked for its inputs. The base SetUp has to run first,
 * because the makers must replace the classes it registers.
 */
#pragma once

#include "calc/CalcParserSetup.h"
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/measurements/ZDataMeasurementBinding.h"
#include "data/repository/RepositoryFixture.h"
#include "data/sources/ZSingleValueBinding.h"
#include "support/FakeSensorMeasurement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// Calculated sources that note what the calculations ask of them, and a repository that makes them.

using CalcSourceLog = std::vector<std::string>;

// Uses QUuid's default text form, with braces, which is how ids appear in the log lines.
inline std::string IdText(const QUuid& id)
{
    return id.toString().toStdString();
}

// The calculation face of the fake sources: it notes every call in the order made.
template <class Binding> class RecordingCalculation : public Binding
{
public:
    using Binding::Binding;

    // The source borrows the expression: it keeps the raw pointer and does not delete it. The
    // flags are logged as digits, so a formula with updateNow true and keepSubscriptions false
    // gives SetExpression(formula,1,0).
    void SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool updateNow,
                       bool keepSubscriptions) override
    {
        // The hook runs before the pointer is replaced, so GetExpression still returns the
        // previous formula inside it. Calling an empty std::function would throw, hence the test.
        if (mOnSetExpression)
            mOnSetExpression(expression);
        mExpression = expression;
        Note("SetExpression(" + std::string(expression ? "formula" : "none") + "," +
             std::to_string(updateNow) + "," + std::to_string(keepSubscriptions) + ")");
    }
    ZCalculationSupport::ICalculationExpression* GetExpression() const override { return mExpression; }
    // Logs the request and agrees to it; returning true here does not change the type the fake
    // reports.
    bool RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType) override
    {
        Note("TypeChanging(" + IdText(sourceId) + "," + std::to_string(newType) + ")");
        return true;
    }
    void RaiseExpressionChanged() override { Note("ExpressionChanged"); }
    // Stored without a log line, so a change of marker is seen through GetSourceMarker and not
    // through Take.
    void SetSourceMarker(bool marker) override { mMarker = marker; }
    bool GetSourceMarker() const override { return mMarker; }

    // The answers every fake calculation source shares.
    int32_t GetDataType() const override { return DataSourceDataType::Numbers; }
    bool IsPlainCalculation() const override { return true; }
    // Returns false and leaves the output argument as the caller set it.
    bool GetStoredNamesPreference(bool&) const override { return false; }
    // One flag answers this and the next two questions, so clearing mAccepts makes the source
    // refuse custom units, generic type changes and base unit changes together.
    bool AcceptsCustomUnit() const override { return mAccepts; }
    bool AcceptsGenericTypeChange(int32_t, UnitType, bool) const override { return mAccepts; }
    bool AcceptsBaseUnitChange() const override { return mAccepts; }
    bool IsSampledSource() const override { return false; }
    bool IsRunParameter() const override { return false; }
    bool GetDataSetsTrackRuns() const override { return mTracksRuns; }
    bool IsCalculated() const override { return true; }
    double GetResolution() const override { return 1e-8; }

    void Note(const std::string& line) { mLog.push_back(line); }
    // Swapping with an empty log hands over the lines and clears the member in one step, so the
    // next Take returns just the calls made since this one.
    CalcSourceLog Take()
    {
        CalcSourceLog log;
        log.swap(mLog);
        return log;
    }

    ZCalculationSupport::ICalculationExpression* mExpression = nullptr;
    // Called with the formula a call hands over, before the source takes it (null: it lets go).
    std::function<void(ZCalculationSupport::ICalculationExpression*)> mOnSetExpression;
    CalcSourceLog mLog;
    bool mAccepts = true;
    bool mTracksRuns = false;
    bool mMarker = false;
};

// A measurement computed from a formula, of the kind it is made for; real data sets, no computing.
template <class Interface>
class FakeCalcMeasurement : public RecordingCalculation<ZDataMeasurementBinding<Interface>>
{
    using Base = RecordingCalculation<ZDataMeasurementBinding<Interface>>;

public:
    FakeCalcMeasurement(int32_t kind, const QUuid& id) : Base(id), mKind(kind) {}
    // The data sets are deleted here, not left to a base destructor, because virtual calls made
    // from a base destructor no longer reach the overrides of this class. The deferring flag is
    // cleared before that. Both names need this-> since the base depends on a template parameter
    // and is not searched for plain names.
    ~FakeCalcMeasurement() override
    {
        this->mDeferringEvents = false;
        this->DeleteAllDataSets();
    }

    // The kind comes from the constructor, so one class can stand for several registered kinds.
    int32_t GetDataSourceType() const override { return mKind; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Measurement; }
    bool HoldsSeries() const override { return true; }
    int32_t GetStorageKind(int32_t) const override { return 1; }

    int32_t mKind;
};

class FakeCalculationMeasurement : public FakeCalcMeasurement<ZData::ICalculationMeasurement>
{
public:
    using FakeCalcMeasurement::FakeCalcMeasurement;
    // The flag is written as a digit: a restart logs Recalculate(1), otherwise Recalculate(0).
    void Recalculate(bool restart) override { Note("Recalculate(" + std::to_string(restart) + ")"); }
    bool StopCalculations() override
    {
        Note("StopCalculations");
        return true;
    }
    // std::to_string writes a double with six decimals, so 2.5 is logged as TesterValue(2.500000).
    void ForwardTesterValue(double value) override { Note("TesterValue(" + std::to_string(value) + ")"); }
    // Reports success without touching the token list.
    bool CollectDataTokens(bool, bool, QList<ZDataToken>&) override { return true; }
    void UpdateCalculation() override { Note("UpdateCalculation"); }
    // Holds leave no trace in the log and are not counted; EndHold answers 0 however many were
    // begun.
    void BeginHold() override {}
    int32_t EndHold() override { return 0; }
    void DescribeBundle(ZData::IDebugTreeWriter*) const override {}
};

// Logs which way of setting the range was used but drops the values, and no range is computed.
class FakeModelRange : public FakeCalcMeasurement<ZData::IModelRangeMeasurement>
{
public:
    using FakeCalcMeasurement::FakeCalcMeasurement;
    void SetRangeByCount(double, double, uint32_t) override { Note("SetRangeByCount"); }
    void SetRangeByIncrement(double, double, double) override { Note("SetRangeByIncrement"); }
    void SetRangeEndpoints(double, double) override { Note("SetRangeEndpoints"); }
    void RefreshRange() override { Note("RefreshRange"); }
};

// An immediate calculation refuses values from outside, as the real one does, but notes the offer.
class FakeImmediate : public RecordingCalculation<ZSingleValueBinding<ZData::IImmediateCalculation>>
{
public:
    explicit FakeImmediate(const QUuid& id) : RecordingCalculation(id) {}

    // The offered value is logged and then dropped: the read-only code is returned and nothing is
    // stored.
    int32_t SetValue(const ZStoredValue& value) override
    {
        Note("SetValue(" + std::to_string(value.GetValue()) + ")");
        return DataErrorCode::DataIsReadOnly;
    }
    int32_t GetDataSourceType() const override { return DataMeasSourceType::ImmediateCalculation; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::SingleValue; }
    bool HoldsSeries() const override { return false; }
};

// Builds the pair of functions the repository needs for one kind: one makes the source, the other
// hands it out as its interface.
template <class Source, class Interface> SourceClassMaker MakerFor(int32_t kind)
{
    SourceClassMaker maker;
    // The kind is captured by value because the maker is stored and called long after this
    // function has returned. FakeImmediate has a constructor without a kind, and if constexpr
    // keeps the two-argument call from being compiled for it.
    maker.mCreate = [kind](const SourceMakeArgs& args) -> ZDataSource* {
        if constexpr (std::is_same_v<Source, FakeImmediate>)
            return new FakeImmediate(args.mID);
        else
            return new Source(kind, args.mID);
    };
    // The pointer has to be cast to Interface before it becomes a void*, since the receiver can
    // only cast it back to that same type and a base may lie at a different address within the
    // object. A source of another class gives null, which stays null through the second cast.
    maker.mHandOut = [](ZDataSource* source) -> void* {
        return static_cast<Interface*>(dynamic_cast<Source*>(source));
    };
    return maker;
}

// A repository of its own whose calculation kinds are made by the fakes above, a calculation manager
// for the providers, and a parser set up as the manager sets up its own.
class CalcRepositoryFixture : public RepositoryTest
{
protected:
    CalcRepositoryFixture() : mParser(&mCatalogue)
    {
        // Tracing is turned off before the parser is set up and stays off for the life of the
        // fixture. The destructor turns it on whatever the setting was before.
        SetCalcTraceEnabled(false);
        PrepareCalcParser(mParser);
    }
    ~CalcRepositoryFixture() override { SetCalcTraceEnabled(true); }

    void SetUp() override
    {
        // The fakes replace the classes the repository registers when it starts.
        RepositoryTest::SetUp();
        using Kind = DataMeasSourceType;
        // Three kinds share one fake class; each gets its own maker, which passes its kind to the
        // constructor.
        for (int32_t kind :
             {Kind::Calculation, Kind::RunParameterCalculation, Kind::TrialParameterCalculation})
            Register(kind, MakerFor<FakeCalculationMeasurement, ZData::ICalculationMeasurement>(kind));
        Register(Kind::ModelRange, MakerFor<FakeModelRange, ZData::IModelRangeMeasurement>(Kind::ModelRange));
        Register(Kind::ImmediateCalculation,
                 MakerFor<FakeImmediate, ZData::IImmediateCalculation>(Kind::ImmediateCalculation));
        ZCalcManager::CreateInstance();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, so that the manager goes while the repository is still
        // there.
        ZCalcManager::DestroyInstance();
        RepositoryTest::TearDown();
    }

    void Register(int32_t kind, SourceClassMaker maker)
    {
        // Keep comes first, while the kind still has its earlier registration; the next line
        // replaces that.
        mKeeper.Keep(kind);
        ZDataRepository::RegisterSourceClass(kind, std::move(maker));
    }

    // A registered calculation measurement of that kind with data sets of run numbers 1..runs.
    FakeCalculationMeasurement* AddCalculation(const QString& name, int runs = 0,
                                               int32_t kind = DataMeasSourceType::Calculation)
    {
        // The cast shows that the repository really used the registered maker: a source of another
        // class would give null.
        auto* made = dynamic_cast<FakeCalculationMeasurement*>(
            mRepository->CreateCalculationMeasurement(name, kind, QUuid()));
        EXPECT_NE(made, nullptr);
        mRepository->AddDataSource(made);
        AddRuns(*made, runs);
        return made;
    }
    FakeModelRange* AddModelRange(const QString& name)
    {
        auto* made = dynamic_cast<FakeModelRange*>(mRepository->CreateModelRangeMeasurement(name, 0, 1, 5));
        EXPECT_NE(made, nullptr);
        mRepository->AddDataSource(made);
        return made;
    }
    FakeImmediate* AddImmediate(const QString& name)
    {
        auto* made = dynamic_cast<FakeImmediate*>(mRepository->CreateImmediateCalculation(name));
        EXPECT_NE(made, nullptr);
        mRepository->AddDataSource(made);
        return made;
    }
    FakeSensorMeasurement* AddSensor(const QString& name, int runs)
    {
        // Sensors need no registered maker, so this one is made directly and then given to the
        // repository. The returned pointer is for use by the test, not for deleting.
        auto* sensor = new FakeSensorMeasurement(QUuid::createUuid());
        sensor->SetLongName(name);
        mRepository->AddDataSource(sensor);
        AddRuns(*sensor, runs);
        return sensor;
    }
    // Run data sets 1..runs; the ids are handed back in order when asked.
    static void AddRuns(ZData::IDataMeasurement& measurement, int runs, std::vector<QUuid>* ids = nullptr)
    {
        // Run numbers start at 1, so 2 makes runs 1 and 2, and 0 makes none. Ids are appended
        // without clearing the vector, so run 1 is at index 0 only if the vector came in empty.
        for (int run = 1; run <= runs; ++run) {
            QUuid id = QUuid::createUuid();
            EXPECT_NE(measurement.GetOrCreateDataSet(1, run, id), nullptr);
            if (ids != nullptr)
                ids->push_back(id);
        }
    }

    // The expression of a formula parsed with the repository's analysis answers; owned by the caller.
    std::unique_ptr<ZCalcExpression> Parse(const std::string& formula)
    {
        // The parser keeps the result until TakeExpression hands it over, so each parse is
        // followed at once by its take.
        mParser.ParseUtf8(formula, false);
        return std::unique_ptr<ZCalcExpression>(mParser.TakeExpression());
    }

    SourceClassKeeper mKeeper;
    // Members are built in the order declared and destroyed in reverse. The catalogue has to stay
    // before the parser, which is given its address in the constructor.
    ZCalcFunctionTable mCatalogue;
    ZCalcParser mParser;
};

// Formulas parsed against a repository with a sensor measurement [A] of two runs, analysed and bound as
// a scope binds them.
class CalcExpressionFixture : public CalcRepositoryFixture
{
protected:
    void SetUp() override
    {
        CalcRepositoryFixture::SetUp();
        mSensor = AddSensor(QStringLiteral("A"), 2);
        // The sensor has to exist first, as the name is bound to its id. Formulas parsed after
        // this can then find A.
        mParser.GetDataSourceManager()->BindDataSourceSymbol(QStringLiteral("A"), mSensor->GetEUID(),
                                                             kSymbolSensorMeasurement);
    }

    // The formula analysed with evaluation; the caller owns it.
    std::unique_ptr<ZCalcExpression> Analysed(const std::string& formula, bool degrees = false)
    {
        std::unique_ptr<ZCalcExpression> parsed = Parse(formula);
        EXPECT_NE(parsed, nullptr) << formula;
        ZCalcExpressionSettings settings;
        settings.mUsesDegrees = degrees;
        // The parsed expression is used just for its tree and status. A second expression takes
        // the same tree with the settings asked for, such as degrees.
        auto expression = std::make_unique<ZCalcExpression>(settings, parsed->GetTree(), parsed->GetStatus());
        // Until this line two expressions hold the same tree. Making the parsed one let go leaves
        // a single owner, so the tree is not freed twice when parsed is destroyed at the end of
        // the function.
        parsed->ReplaceTree(nullptr);
        ZCalcSemanticChecker checker;
        // The checker has to be prepared before Analyse uses it, and it lives just for this call.
        PrepareChecker(checker);
        expression->Analyse(checker, nullptr, true);
        return expression;
    }
    // Gives the source ids in input order, so position i belongs to data input i. A source read by
    // two inputs appears twice, and an expression without inputs gives an empty vector.
    std::vector<QUuid> InputSources(const ZCalcBaseExpression& expression) const
    {
        std::vector<QUuid> ids;
        for (int i = 0; i < expression.GetDataInputCount(); ++i) {
            ZCalcDataInput input;
            expression.GetDataInput(i, input);
            ids.push_back(input.mSourceId);
        }
        return ids;
    }

    // Null until SetUp has run. The repository is given the sensor there, and the fixture just
    // keeps a pointer to it.
    FakeSensorMeasurement* mSensor = nullptr;
};
