/*
 * Runs the calculation manager against a real repository, from its start and reset through edits,
 * saving, name lookup, providers, language names, events, smoothing and curve-fit expressions.
 * Formula lines go in through the manager's parser, land in numbered scopes and are then reached
 * through symbols and access objects. Manager, locale and resource path are shared by the whole
 * process, so the fixture rebuilds the first for each test and the tests restore the other two.
 * Symbols found before a reset are looked up again after it, because the reset makes them anew.
 */
#include "calc/ICalculationProvider.h"
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "data/api/ICalculationExpression.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZUserCurveFitExpression.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/ZDataToken.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/resources/ZResourceManager.h"
#include "core/settings/ApplicationPaths.h"
#include "data/repository/RepositoryFixture.h"
#include "support/FakeSensorMeasurement.h"

#include <QDir>
#include <QFile>
#include <QDomDocument>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The Greek letter pi in UTF-8, which is the name the constant is stored under.
constexpr const char* kPi = "\xCF\x80";

// A provider with a list of function names and the one source it knows; notes what it was asked.
class NamesProvider : public ICalculationProvider
{
public:
    // The log is held by reference and may be shared by several providers, which is how a test
    // sees the order of calls across them. It has to outlive the provider.
    NamesProvider(std::string name, std::vector<std::string>& log) : mName(std::move(name)), mLog(log) {}

    bool GetSourceType(const QUuid& id, int& type) override
    {
        // Noted before the id is checked, so a question that gets refused shows up in the log as
        // well.
        mLog.push_back(mName + ".GetSourceType");
        if (id != mId)
            return false;
        type = mType;
        return true;
    }
    bool FindUnitByName(const QUuid&, const QString&, int&) override { return false; }
    bool FindDataSetIdByName(const QUuid&, const QString&, QUuid&) override { return false; }
    bool GetDataSetGroup(const QUuid&, const QUuid&, int&, int&) override { return false; }
    bool GetDataSetIdByGroup(const QUuid&, int, int, QUuid&) override { return false; }
    bool GetRunInfo(const QUuid&, int& runCount, bool& flag) override
    {
        // Answers for whatever id it is given; that the right provider was asked can be told just
        // from the log.
        mLog.push_back(mName + ".GetRunInfo");
        runCount = mRuns;
        flag = true;
        return true;
    }
    bool GetFunctionNames(QList<ZCalcFunctionName>& names) override
    {
        names = mNames;
        return !mNames.isEmpty();
    }
    bool RecalculateSource(const QUuid& id) override
    {
        mLog.push_back(mName + ".RecalculateSource");
        // Knowing the source is not enough: the request is declined until a test sets mTakesOver.
        return id == mId && mTakesOver;
    }

    std::string mName;
    std::vector<std::string>& mLog;
    QList<ZCalcFunctionName> mNames;
    // Random, so two providers share a source just when a test copies the id from one to the
    // other.
    QUuid mId = QUuid::createUuid();
    int mType = 1007;
    int mRuns = 0;
    bool mTakesOver = false;
};

// Keeps a copy of the arguments of each event, so they can be examined after the raising call has
// returned.
class RestoredWatcher : public ZEventHandlerHost
{
public:
    void OnRestored(ZCalcParserLib::ICalculationManager&, ZExpressionRestoredEventArgs& args)
    {
        mSeen.push_back(args);
    }
    std::vector<ZExpressionRestoredEventArgs> mSeen;
};

// The manager as the engine starts it: created after the repository, then reset.
class CalcManagerTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        ZCalcManager::CreateInstance();
        mManager = ZCalcManager::GetInstance();
        // A fatal failure leaves SetUp here, before the reset would go through a null pointer.
        ASSERT_NE(mManager, nullptr);
        mManager->Reset();
    }
    void TearDown() override
    {
        // The manager goes first because its services are registered with the repository as
        // observer, and destroying it clears that entry.
        ZCalcManager::DestroyInstance();
        RepositoryTest::TearDown();
    }

    ZCalcParser* Parser() const { return mManager->GetParser(); }
    ZCalcScopeRegistry* Registry() const { return Parser()->GetScopeRegistry(); }
    // Looks in scope 2, which holds the built-in constants. Null means that either the scope or
    // the name is absent.
    ZCalcSymbol* Outer(const char* name) const
    {
        ZCalcScopeContainer* outer = mManager->GetScopeContainer(2);
        return outer != nullptr ? outer->FindLocalSymbol(name) : nullptr;
    }
    ZData::IDataSource* AddSensor(const QString& name)
    {
        auto* sensor = new FakeSensorMeasurement(QUuid::createUuid());
        sensor->SetLongName(name);
        // The sensor is handed over as a raw pointer, and no test deletes it.
        mRepository->AddDataSource(sensor);
        return sensor;
    }
    // Parses text into the next line of the main scope.
    void AddLine(const QString& text)
    {
        // A result below 0 means the text was not stored. The assertion leaves just this helper,
        // so the calling test still carries on after a failure.
        ASSERT_GE(Parser()->ParseAndStoreExpression(text, 1, -1, false, QUuid(), nullptr), 0)
            << text.toStdString();
    }

    ZCalcManager* mManager = nullptr;
};

TEST_F(CalcManagerTest, TheEngineStartAndResetsBuildTheParserScopesAndConstants)
{
    EXPECT_EQ(mRepository->GetRepositoryObserver(), mManager->GetCalculationServices());
    // The cast picks the interface part of the manager, the same type that the service getter
    // returns, so that the two addresses can be compared.
    EXPECT_EQ(mManager->GetCalculationServices()->GetUserCurveFitExpressionService(),
              static_cast<ZCalculationSupport::IUserCurveFitExpressionService*>(mManager));
    EXPECT_NE(Parser()->LookUpName("sin"), nullptr);
    EXPECT_EQ(Parser()->LookUpName("neg"), nullptr) << "neg is for rewriting trees only";
    // Scope 1 takes the ordinary lines, 2 holds the constants and 5 exists just while an edit is
    // open; there is no scope 0.
    EXPECT_EQ(Parser()->GetScopeKind(), 1);
    EXPECT_NE(mManager->GetScopeContainer(1), nullptr);
    EXPECT_EQ(mManager->GetScopeContainer(0), nullptr);
    EXPECT_EQ(mManager->GetScopeContainer(5), nullptr);

    ZCalcSymbol* pi = Outer(kPi);
    ZCalcSymbol* e = Outer("e");
    ASSERT_NE(pi, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pi->mKind, kSymbolConstant);
    EXPECT_DOUBLE_EQ(pi->mValue, 3.141592653589793);
    EXPECT_DOUBLE_EQ(e->mValue, 2.718281828459045);
    EXPECT_FALSE(pi->mSourceId.isNull());
    EXPECT_NE(pi->mSourceId, e->mSourceId);

    // A reset discards the lines and the open edit and makes the constants anew.
    const QUuid oldPi = pi->mSourceId;
    AddLine(QStringLiteral("x=4"));
    // Left open on purpose, so that the reset has an edit to discard.
    ASSERT_TRUE(mManager->BeginTransaction(1, false, 0));
    mManager->Reset();
    EXPECT_EQ(mManager->GetScopeContainer(1)->FindLocalSymbol("x"), nullptr);
    ASSERT_NE(Outer(kPi), nullptr);
    // Fetched again by name, since pi and e still point to the symbols from before the reset. Just
    // the copied id is compared.
    EXPECT_NE(Outer(kPi)->mSourceId, oldPi);
    EXPECT_NE(Parser()->LookUpName("sin"), nullptr);
    EXPECT_EQ(Parser()->LookUpName("neg"), nullptr);
    // With the edit gone there is nothing to cancel, and the next one is accepted at once.
    EXPECT_FALSE(mManager->CancelTransaction());
    EXPECT_TRUE(mManager->BeginTransaction(1, false, 0));

    // Runs with an edit still open. TearDown calls it once more, so destroying must also work when
    // no instance is left.
    ZCalcManager::DestroyInstance();
    EXPECT_EQ(ZCalcManager::GetInstance(), nullptr);
    EXPECT_EQ(mRepository->GetRepositoryObserver(), nullptr);
}

TEST_F(CalcManagerTest, OneTransactionAtATimeAndAFailedCommitStillClosesIt)
{
    // Cancel and commit both refuse while no edit is open.
    EXPECT_FALSE(mManager->CancelTransaction());
    QMap<int, QUuid> created;
    EXPECT_FALSE(mManager->CommitTransaction({}, created));
    EXPECT_FALSE(mManager->BeginTransaction(3, false, 0)) << "no scope of that kind";
    EXPECT_EQ(mManager->GetScopeContainer(5), nullptr);

    ASSERT_TRUE(mManager->BeginTransaction(1, false, 0));
    ZCalcScopeContainer* edit = mManager->GetScopeContainer(5);
    ASSERT_NE(edit, nullptr);
    // The parser works in the edit's scope as long as the edit is open and returns to scope 1 when
    // it ends, whether by cancel or by a failed commit.
    EXPECT_EQ(Parser()->GetScopeKind(), 5);
    // Refused although it names another scope, and the first edit keeps its container.
    EXPECT_FALSE(mManager->BeginTransaction(2, false, 0));
    EXPECT_EQ(mManager->GetScopeContainer(5), edit);
    EXPECT_TRUE(mManager->CancelTransaction());
    EXPECT_EQ(mManager->GetScopeContainer(5), nullptr);
    EXPECT_EQ(Parser()->GetScopeKind(), 1);

    // The target goes while the edit is open: the commit fails, yet the next edit is accepted.
    ASSERT_TRUE(mManager->BeginTransaction(1, false, 0));
    // Scope 1 is what the commit would write to, so deleting it is what makes the commit fail.
    Registry()->DeleteContainer(1);
    EXPECT_FALSE(mManager->CommitTransaction({}, created));
    EXPECT_EQ(mManager->GetScopeContainer(5), nullptr);
    EXPECT_EQ(Parser()->GetScopeKind(), 1);
    // Scope 2 serves as the target because scope 1 no longer exists.
    EXPECT_TRUE(mManager->BeginTransaction(2, false, 0));
    EXPECT_TRUE(mManager->CancelTransaction());
}

TEST_F(CalcManagerTest, SaveWritesOneContainerPerScopeAndOpenReadsTheKnownOnes)
{
    AddLine(QStringLiteral("x=4"));
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Calculations"));
    document.appendChild(saved);
    ASSERT_TRUE(mManager->Save(saved));
    QStringList scopes;
    // Notes tag and scope in document order, so the comparison below also fixes that the outer
    // scope is written before the main one.
    for (QDomElement child = saved.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        scopes << child.tagName() + QLatin1Char(':') + child.attribute(QStringLiteral("Scope"));
    EXPECT_EQ(scopes, (QStringList{QStringLiteral("Container:2"), QStringLiteral("Container:1")}));

    // A container without a scope is skipped; the outer scope gets its constants anew.
    QDomElement unnamed = document.createElement(QStringLiteral("Container"));
    // Put in front of the others, so that opening meets it first and has to carry on past it.
    saved.insertBefore(unnamed, saved.firstChild());
    const QUuid oldE = Outer("e")->mSourceId;
    // Clears the line as well; the x found further down can then have come just from the saved
    // element.
    mManager->Reset();
    // An outer scope made again in the registry is the one that gets the constants.
    Registry()->DeleteContainer(2);
    // Takes the freed place, so the new one is elsewhere.
    const auto placeholder = std::make_unique<ZCalcScopeContainer>(2, false);
    // The constants must follow this new container. A pointer kept to the deleted one would miss
    // it, and with the old address occupied the two cannot coincide.
    ASSERT_NE(Registry()->GetOrCreateContainer(2, true), nullptr);
    ASSERT_TRUE(mManager->Open(saved));
    ASSERT_NE(Outer("e"), nullptr);
    // The value is the same as before but the id is new, so ids of constants do not survive a save
    // and open.
    EXPECT_NE(Outer("e")->mSourceId, oldE);
    EXPECT_DOUBLE_EQ(Outer("e")->mValue, 2.718281828459045);
    ZCalcSymbol* x = mManager->GetScopeContainer(1)->FindLocalSymbol("x");
    ASSERT_NE(x, nullptr);
    ZCalcParserLib::ICalculationExpressionAccess* line = mManager->FindAssigningExpression(x);
    ASSERT_NE(line, nullptr);
    // The text can carry left-to-right marks (U+200E), which are dropped so that just the visible
    // characters are compared.
    EXPECT_EQ(line->GetText(8).remove(QChar(0x200E)), QStringLiteral("x=4"));
}

TEST_F(CalcManagerTest, SymbolsAreFoundAsDataSourcesOrAsNamesOfTheParser)
{
    const QUuid sensor = AddSensor(QStringLiteral("Temperature"))->GetEUID();
    const ZCalcFunctionTable& functions = mManager->GetFunctionCatalogue();
    struct Case
    {
        const char* name;
        int result;
        QUuid id;
        int functionId;
    };
    // The result is 1 for a data source, 4 for a function name and 0 for no match. Each kind fills
    // just its own output: "Temperature" sets the id and leaves the function id at -1, and "sin"
    // does the reverse.
    const Case cases[] = {
        {"Temperature", 1, sensor, -1},
        {"sin", 4, QUuid(), static_cast<int>(functions.FindIdByName("sin"))},
        {"nothing", 0, QUuid(), -1},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a value from the previous row cannot pass for an answer.
        QUuid id;
        int functionId = -1;
        EXPECT_EQ(mManager->FindSymbol(QString::fromUtf8(c.name), id, functionId), c.result) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(functionId, c.functionId) << c.name;
    }
}

TEST_F(CalcManagerTest, SeparatorSettingsFollowTheLocale)
{
    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    // The locale object is shared, so its two settings are kept here and put back at the end. The
    // checks in between are non-fatal, which lets the test reach that point.
    const QString point = locale.GetDecimalPoint();
    const QString separator = locale.GetFunctionArgumentSeparator();
    struct Case
    {
        const char* point;
        const char* separator;
        bool decimalComma;
        bool argumentComma;
    };
    for (const Case& c : {Case{",", ";", true, false}, Case{".", ",", false, true}}) {
        locale.SetDecimalPoint(QString::fromLatin1(c.point));
        locale.SetFunctionArgumentSeparator(QString::fromLatin1(c.separator));
        // Starts as the opposite of what is expected, so an output that is never written fails.
        bool decimalComma = !c.decimalComma;
        bool argumentComma = !c.argumentComma;
        EXPECT_TRUE(mManager->GetSeparatorSettings(decimalComma, argumentComma));
        EXPECT_EQ(decimalComma, c.decimalComma) << c.point;
        EXPECT_EQ(argumentComma, c.argumentComma) << c.separator;
    }
    locale.SetDecimalPoint(point);
    locale.SetFunctionArgumentSeparator(separator);
}

TEST_F(CalcManagerTest, ProvidersAddNamesAndAnswerForTheirSourcesInOrder)
{
    const ZCalcFunctionTable& functions = mManager->GetFunctionCatalogue();
    const int sine = static_cast<int>(functions.FindIdByName("sin"));
    const int cosine = static_cast<int>(functions.FindIdByName("cos"));
    const int tangent = static_cast<int>(functions.FindIdByName("tan"));
    std::vector<std::string> log;
    NamesProvider first("first", log);
    // "sinus" is a new name, while "cos" repeats a built-in one for the same function. Of the
    // second provider's names, "e" collides with a constant.
    first.mNames = {{QStringLiteral("sinus"), sine, 7}, {QStringLiteral("cos"), cosine, 7}};
    NamesProvider second("second", log);
    second.mNames = {{QStringLiteral("tangens"), tangent, 7}, {QStringLiteral("e"), sine, 7}};

    // The result is 1 when the provider and its names were entered, 0 when it was there already
    // and -1 when a name was refused. Even with -1 the provider joins the list, as the check of
    // both pointers shows.
    EXPECT_EQ(mManager->AddCalculationProvider(&first), 1);
    const ZCalcSymbol* sinus = Parser()->LookUpName("sinus");
    ASSERT_NE(sinus, nullptr);
    EXPECT_EQ(sinus->mFunctionId, sine);
    // The name brings just a function id; the argument count is that of the catalogue entry for
    // the id.
    EXPECT_EQ(sinus->mArgumentCount, static_cast<int>(functions.GetArgCountById(sine)));
    EXPECT_EQ(mManager->AddCalculationProvider(&first), 0) << "a provider is entered once";
    EXPECT_EQ(mManager->AddCalculationProvider(&second), -1) << "the constant e keeps its name";
    ASSERT_EQ(mManager->GetCalculationProviders(), (std::vector<ICalculationProvider*>{&first, &second}));

    // Sources the repository does not hold: the first provider that knows one answers.
    second.mId = first.mId;
    second.mRuns = 5;
    first.mId = QUuid::createUuid();
    int type = 0;
    int runs = 0;
    bool flag = false;
    EXPECT_TRUE(mManager->GetExternalSourceInfo(second.mId, type, runs, flag));
    EXPECT_EQ(type, 1007);
    EXPECT_EQ(runs, 5);
    EXPECT_TRUE(flag);
    // Three entries and no more: the first provider is asked for the type alone, and the run info
    // comes from the one that knew the source.
    EXPECT_EQ(log,
              (std::vector<std::string>{"first.GetSourceType", "second.GetSourceType", "second.GetRunInfo"}));
    log.clear();
    // Knowing the source is not taken as consent, so the request fails until the provider agrees
    // to take it over.
    EXPECT_FALSE(mManager->RequestExternalRecalculation(second.mId));
    second.mTakesOver = true;
    EXPECT_TRUE(mManager->RequestExternalRecalculation(second.mId));
    EXPECT_FALSE(mManager->GetExternalSourceInfo(QUuid::createUuid(), type, runs, flag));

    // Mirrors the adding: 1 when the provider was removed and 0 when it is no longer in the list.
    EXPECT_EQ(mManager->RemoveCalculationProvider(&second), 1);
    EXPECT_EQ(Parser()->LookUpName("tangens"), nullptr);
    EXPECT_EQ(mManager->RemoveCalculationProvider(&second), 0);
    EXPECT_EQ(mManager->GetCalculationProviders(), (std::vector<ICalculationProvider*>{&first}));
    // A built-in name the provider offered again stays when the provider goes.
    EXPECT_EQ(mManager->RemoveCalculationProvider(&first), 1);
    EXPECT_EQ(Parser()->LookUpName("sinus"), nullptr);
    ASSERT_NE(Parser()->LookUpName("cos"), nullptr);
    EXPECT_EQ(Parser()->LookUpName("cos")->mFunctionId, cosine);
}

// A calculator token table with English and German names (sinus for sin, mittelwert for avg) and the
// German alias betrag of abs, loaded once into the program's resources.
bool LoadCalculatorTokens()
{
    // The folder is deleted when this function returns, so the tokens have to be read from it
    // before then.
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("Strings"));
    QFile file(folder.filePath(QStringLiteral("Strings/Calc_calc_tokens.txt")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Fields are separated by tabs, and the header names the language of the third and fourth. The
    // alias row leaves its English field empty and has just the German word.
    file.write("LanguagePairs\t09,01\t07,01\n"
               "STR_CALCULATOR_FUNCTION_TOKEN_SIN\t1\tsin\tsinus\n"
               "STR_CALCULATOR_FUNCTION_TOKEN_AVG\t2\tavg\tmittelwert\n"
               "STR_CALCULATOR_FUNCTION_TOKEN_ABS\t3\tabs\tabs\n"
               "STR_QV17_CALCULATOR_FUNCTION_TOKEN_ABS\t3\t\tbetrag\n");
    // Closing writes out what is still buffered; the loader opens the file by itself and could
    // otherwise find it incomplete.
    file.close();
    // The resource path applies to the whole program, so it points to the temporary folder just
    // during the load and is put back whether or not the load worked.
    const QDir resources = GetResourcePath();
    SetResourcePath(QDir(folder.path()));
    const bool loaded = ZResourceManager::GetInstance()->LoadCalculatorTokens(QStringLiteral("Calc"));
    SetResourcePath(resources);
    return loaded;
}

TEST_F(CalcManagerTest, FunctionNamesOfEveryLanguageAreAddedAndTakenAway)
{
    // A static local, so the table is loaded once even when the test is repeated within one
    // process.
    static const bool loaded = LoadCalculatorTokens();
    ASSERT_TRUE(loaded);
    const ZCalcFunctionTable& functions = mManager->GetFunctionCatalogue();
    // Makes the first language column the current one: "avg" is then a name of the current
    // language and "mittelwert" one of another.
    mManager->GetFunctionCatalogue().mLanguageId = ZCalcFunctionTable::MakeLanguageId(9, 1);
    const int sine = static_cast<int>(functions.FindIdByName("sin"));
    const int mean = static_cast<int>(functions.FindIdByName("avg"));
    const int abs = static_cast<int>(functions.FindIdByName("abs"));
    // Gives -1 for a name the parser does not know, which is how the rows below mark an absent
    // name.
    const auto functionOf = [&](const char* name) {
        const ZCalcSymbol* symbol = Parser()->LookUpName(name);
        return symbol != nullptr ? symbol->mFunctionId : -1;
    };
    struct Case
    {
        bool on;
        bool withAliases;
        int sinus;
        int mittelwert;
        int betrag;
    };
    // The rows run in order on one manager, and each builds on the state left by the one before.
    // In the second the names are on already, so asking for aliases has no effect; the fourth gets
    // them because the third switched the names off.
    const Case cases[] = {
        {true, false, sine, mean, -1},
        {true, true, sine, mean, -1}, // already on: nothing changes
        {false, true, -1, -1, -1},
        {true, true, sine, mean, abs},
        {false, true, -1, -1, -1},
        // Without the aliases flag the aliases are neither added nor taken away.
        {true, true, sine, mean, abs},
        {false, false, -1, -1, abs},
        {true, false, sine, mean, abs},
        {false, true, -1, -1, -1},
    };
    for (const Case& c : cases) {
        mManager->SetAllLanguageFunctionNames(c.on, c.withAliases);
        EXPECT_EQ(functionOf("sinus"), c.sinus) << c.on << c.withAliases;
        EXPECT_EQ(functionOf("mittelwert"), c.mittelwert) << c.on << c.withAliases;
        EXPECT_EQ(functionOf("betrag"), c.betrag) << c.on << c.withAliases;
        EXPECT_EQ(functionOf("avg"), mean) << "the names of the current language stay";
    }
}

TEST_F(CalcManagerTest, LinesAreFoundDeletedAndAnnouncedThroughTheirAccessFace)
{
    AddLine(QStringLiteral("x=3"));
    AddLine(QStringLiteral("y=2*x"));
    ZCalcSymbol* y = mManager->GetScopeContainer(1)->FindLocalSymbol("y");
    ASSERT_NE(y, nullptr);
    ZCalcParserLib::ICalculationExpressionAccess* line = mManager->FindAssigningExpression(y);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetAssignedSymbol(), y);
    // The way from an access object to its expression and back ends at the same object, and null
    // gives null.
    EXPECT_EQ(mManager->GetExpressionAccess(line->GetExpression()), line);
    EXPECT_EQ(mManager->GetExpressionAccess(nullptr), nullptr);

    RestoredWatcher watcher;
    // No handler is attached yet, so this call leaves no trace in the watcher.
    mManager->RaiseExpressionRestored(line, 1);
    mManager->ExpressionRestored.AddHandler(MakeDelegate(&watcher, &RestoredWatcher::OnRestored));
    mManager->RaiseExpressionRestored(nullptr, 1);
    mManager->RaiseExpressionRestored(line, 1);
    // Of the three calls, just the one with a line and a handler is recorded. The assertion is
    // fatal because the next lines read the first entry.
    ASSERT_EQ(watcher.mSeen.size(), 1u);
    EXPECT_EQ(watcher.mSeen[0].mExpression, line);
    EXPECT_EQ(watcher.mSeen[0].mDataSourceId, line->GetDataSourceId());
    EXPECT_EQ(watcher.mSeen[0].mScopeKind, 1);
    // The watcher is a local object, so it has to be detached before it goes out of scope; an
    // equal delegate made anew is enough to find the entry.
    mManager->ExpressionRestored.RemoveHandler(MakeDelegate(&watcher, &RestoredWatcher::OnRestored));

    EXPECT_FALSE(mManager->DeleteExpression(nullptr, false));
    EXPECT_TRUE(mManager->DeleteExpression(line, false));
    // The access object is not used again after the delete; the symbol serves to ask whether a
    // line still assigns it.
    EXPECT_EQ(mManager->FindAssigningExpression(y), nullptr);
    EXPECT_EQ(mManager->FindAssigningExpression(nullptr), nullptr);
}

TEST_F(CalcManagerTest, SmoothedExpressionsAreMadeWidenedAndRemoved)
{
    ZData::IDataSource* sensor = AddSensor(QStringLiteral("Light"));
    // Names the sensor by its id and type, with a null second id and -1 cast to the unit type.
    const ZDataToken token(sensor->GetEUID(), QUuid(), static_cast<uint32_t>(sensor->GetDataSourceType()),
                           static_cast<UnitType>(-1));
    // A token without a data source yields no expression.
    EXPECT_EQ(mManager->CreateSmoothedExpression(5, ZDataToken(), QUuid::createUuid()), nullptr);
    const QUuid id = QUuid::createUuid();
    ZCalcParserLib::ICalculationExpressionAccess* smoothed = mManager->CreateSmoothedExpression(5, token, id);
    ASSERT_NE(smoothed, nullptr);
    // The caller chooses the id, and the new expression is known as a data source under it.
    EXPECT_EQ(smoothed->GetDataSourceId(), id);
    EXPECT_EQ(smoothed->GetText(0), QStringLiteral("smooth(5,[Light])"));
    int width = 0;
    EXPECT_TRUE(smoothed->GetExpression()->GetSmoothingWidth(width));
    EXPECT_EQ(width, 5);

    // Changes the width in place: the same access object reports 9 where it had 5, and the sensor
    // in the text stays.
    mManager->UpdateSmoothedExpression(smoothed, 9);
    EXPECT_EQ(smoothed->GetText(0), QStringLiteral("smooth(9,[Light])"));
    // Empties the expression but leaves the access object in being, since its text is read once
    // more below.
    mManager->RemoveSmoothedExpression(smoothed);
    EXPECT_EQ(smoothed->GetText(0), QString());
}

TEST_F(CalcManagerTest, OnlyExpressionsOfTheServiceAreDeletedByIt)
{
    ZCalculationSupport::IUserCurveFitExpressionService* service =
        mManager->GetUserCurveFitExpressionService();
    ZCalculationSupport::IUserCurveFitExpression* made = service->CreateUserCurveFitExpression();
    ASSERT_NE(made, nullptr);
    ASSERT_NE(mManager->GetUserCurveFitExpressionAccess(made), nullptr);
    // Gives the expression content that can be checked again after the refused deletes.
    mManager->GetUserCurveFitExpressionAccess(made)->SetExpressionText(QStringLiteral("a*x"));
    // Deleting one made elsewhere would free memory the service never owned.
    ZUserCurveFitExpression elsewhere;
    service->DeleteUserCurveFitExpression(&elsewhere);
    service->DeleteUserCurveFitExpression(nullptr);
    // Still answering with the two parameters of "a*x" shows that neither refused call touched
    // this expression.
    EXPECT_EQ(made->GetParameterCount(true), 2);
    service->DeleteUserCurveFitExpression(made);
    // The reset deletes what is left.
    service->CreateUserCurveFitExpression();
    mManager->Reset();
}

} // namespace
