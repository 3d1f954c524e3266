/*
 * Runs the single calculation manager, which owns the parser, a separate smoothing scope and the
 * user curve-fit expressions, and reaches the other scopes by kind through the parser's registry.
 * Initialise builds this state and ClearAll tears it down; construction, Reset and destruction are
 * combinations of the two. Edits are made in scope 5, one at a time, between BeginTransaction and
 * CommitTransaction or CancelTransaction. Code below the manager comes in through ManagerServices,
 * which looks the instance up at each call and so copes with its absence.
 */
#include "calc/ZCalcManager.h"

#include "calc/ICalcManagerServices.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/IUserCurveFitExpressionAccess.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"
#include "calc/manager/ZUserCurveFitExpression.h"
#include "core/ids/ZDataToken.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/resources/ZResourceManager.h"
#include "data/api/ICommonCalculationSource.h"
#include "data/api/IDataInfo.h"
#include "data/api/IRepository.h"

#include <QDebug>
#include <QDomDocument>

#include <algorithm>
#include <atomic>

namespace {

// Stays null until the constructor has returned, because CreateInstance stores the pointer
// afterwards; Initialise relies on this to recognise the first construction.
std::atomic<ZCalcManager*> gManager{nullptr};

bool LocaleUsesDecimalComma()
{
    return ZLocaleSettings::GetInstance().GetDecimalPoint() == QLatin1String(",");
}

// The calculation library below the manager reaches the running manager through these answers.
class ManagerServices final : public ICalcManagerServices
{
public:
    std::vector<ICalculationProvider*> ProvidersOfManager() const override
    {
        const ZCalcManager* manager = ZCalcManager::GetInstance();
        // Returned by value, so a caller can walk its own list while providers are added to or
        // removed from the manager's.
        return manager != nullptr ? manager->GetCalculationProviders() : std::vector<ICalculationProvider*>();
    }
    ZCalcParser* ParserOfManager() const override
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        return manager != nullptr ? manager->GetParser() : nullptr;
    }
    bool ManagerUsesDecimalComma() const override
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        // The parser is its own configuration, so this is also null while a manager exists without
        // a parser.
        const ZCalcParserLib::ICalculationParserConfiguration* configuration =
            manager != nullptr ? manager->GetParserConfiguration() : nullptr;
        return configuration != nullptr && configuration->IsDecimalComma();
    }
    const ZCalcFunctionTable* CatalogueOfManager() const override
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        return manager != nullptr ? &manager->GetFunctionCatalogue() : nullptr;
    }
    ZCalcSymbol* LocalizedFunctionSymbolOf(std::int32_t functionId, ZCalcSymbol* current) const override
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        return manager != nullptr ? manager->GetLocalizedFunctionSymbol(functionId, current) : current;
    }
    ZCalcParserLib::ICalculationExpressionAccess*
    AccessFaceOf(ZCalculationSupport::ICalculationExpression* expression) const override
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        return manager != nullptr ? manager->GetExpressionAccess(expression) : nullptr;
    }
    void AnnounceExpressionRestored(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                    int scopeKind) const override
    {
        if (ZCalcManager* manager = ZCalcManager::GetInstance())
            manager->RaiseExpressionRestored(expression, scopeKind);
    }
};

// Installed while the program starts and never destroyed: what is torn down while the program ends still
// reaches it.
[[maybe_unused]] const bool gManagerServicesInstalled =
    (InstallCalcManagerServices(new ManagerServices), true);

} // namespace

ZCalcManager* ZCalcManager::GetInstance()
{
    return gManager.load();
}

void ZCalcManager::CreateInstance()
{
    if (gManager.load() != nullptr)
        return;
    gManager.store(new ZCalcManager);
    qDebug() << "ZCalcManager created";
}

void ZCalcManager::DestroyInstance()
{
    // Taking the pointer out before deleting means that whatever asks for the manager during the
    // destructor gets null, and a second call finds nothing to delete.
    ZCalcManager* manager = gManager.exchange(nullptr);
    if (manager == nullptr)
        return;
    delete manager;
    qDebug() << "ZCalcManager destroyed";
}

ZCalcManager::ZCalcManager()
{
    Initialise();
    // Done after Initialise, so the repository receives an observer whose parser and scopes
    // already exist.
    if (ZData::IRepository* repository = ZData::GetRepository())
        repository->SetRepositoryObserver(this);
}

ZCalcManager::~ZCalcManager()
{
    ZData::IRepository* repository = ZData::GetRepository();
    // The repository must let go of this object before its scopes and parser are torn down below.
    if (repository != nullptr)
        repository->ClearRepositoryObserver();
    ClearAll(true);
}

// Fetched through the parser at each call and not cached, so it becomes null together with the
// parser in ClearAll.
ZCalcScopeRegistry* ZCalcManager::Registry() const
{
    return mParser != nullptr ? mParser->GetScopeRegistry() : nullptr;
}

// Builds a new parser with its registry and the standing scopes. The old pointers are overwritten,
// not freed, so this may run only on a new object or straight after ClearAll.
void ZCalcManager::Initialise()
{
    mAllLanguageNames = false;
    mOuterScope = nullptr;
    mMainScope = nullptr;
    // The parser works with the manager's own function table; the destructor deletes the parser
    // through ClearAll before that member goes.
    mParser = new ZCalcParser(&mFunctionTable);
    mParser->CreateScopeRegistry();
    mParser->SetDecimalComma(LocaleUsesDecimalComma());
    mParser->SetAngleInDegrees(false);
    // The first construction runs before the engine has written the localized names into the table;
    // the engine's Reset that follows registers them.
    if (gManager.load() == this) {
        mParser->RegisterBuiltInFunctions();
        // "neg" exists for rewriting trees only; typed, it reads as an ordinary name.
        mParser->SetFunctionDisabled(CalcFunctionId::Neg, true);
    }
    if (ZCalcScopeRegistry* registry = Registry()) {
        mOuterScope = registry->GetOrCreateContainer(2, true);
        mMainScope = registry->GetOrCreateContainer(1, true);
        AddConstants(2);
    }
    // Scope 1 is the working scope outside an edit; BeginTransaction saves the kind set here and
    // the end of the edit puts it back.
    mParser->SetScopeKind(1);
    mSmoothingScope = nullptr;
    mEditScope = nullptr;
    // With no edit open there is no target, marked by -1; the test for an open edit is mEditScope,
    // not this value.
    mEditTargetKind = -1;
    mSavedScopeKind = -1;
}

// Puts pi (its name is the two UTF-8 bytes of the Greek letter) and e into scope 2. For another
// kind it does nothing, so Open can call it for each container it restores.
void ZCalcManager::AddConstants(int scopeKind)
{
    // The registry's container of the kind: the one made at start may have been replaced since.
    ZCalcScopeContainer* outer = scopeKind == 2 ? GetScopeContainer(2) : nullptr;
    if (outer == nullptr)
        return;
    mOuterScope = outer;
    const struct
    {
        const char* name;
        double value;
    } constants[] = {{"\xCF\x80", 3.141592653589793}, {"e", 2.718281828459045}};
    for (const auto& constant : constants) {
        // An existing symbol of that name is reused, so a repeated call resets the constant
        // instead of adding a second one; its id is new each time.
        ZCalcSymbol* symbol = outer->FindOrCreateSymbol(constant.name);
        if (symbol == nullptr)
            continue;
        symbol->mKind = kSymbolConstant;
        symbol->mValue = constant.value;
        symbol->mSourceId = ZExperimentUIDManager::GetInstance()->CreateUID();
    }
}

namespace {

// Sources that outlive the scope's lines must not keep pointing to them.
void DetachDataSources(const ZCalcScopeContainer* container)
{
    // A null container ends the loop before its first pass, so callers can hand in scopes that may
    // not exist.
    for (int i = 0; container != nullptr && i < container->GetExpressionCount(); ++i) {
        ZCalcScopedExpression* line = container->GetLine(i);
        ZData::ICommonCalculationSource* calculation =
            line != nullptr ? ZCalcRepositoryAccess::FindCalculationSource(line->GetDataSourceId()) : nullptr;
        // Only a source still bound to this very line is cut loose; one that has since received
        // another expression keeps it.
        if (calculation != nullptr && calculation->GetExpression() == line)
            calculation->SetExpression(nullptr, false, false);
    }
}

} // namespace

// Tears down what Initialise and later calls built, but keeps the list of providers. The order
// matters: sources are detached while the lines they point to still exist, and the registry's
// scopes are deleted while the parser that leads to the registry is still there.
void ZCalcManager::ClearAll(bool unbind)
{
    ZCalcScopeRegistry* registry = Registry();
    DetachDataSources(mSmoothingScope);
    if (registry != nullptr) {
        DetachDataSources(registry->GetContainer(1));
        DetachDataSources(registry->GetContainer(2));
    }
    if (unbind && registry != nullptr && registry->GetDataSourceManager() != nullptr)
        registry->GetDataSourceManager()->ClearAll();
    if (registry != nullptr) {
        // These containers belong to the registry, so they are deleted through it by kind, and the
        // two cached pointers are only set to null.
        registry->DeleteContainer(1);
        registry->DeleteContainer(2);
    }
    mOuterScope = nullptr;
    mMainScope = nullptr;
    // This scope was made with new in CreateSmoothedExpression, so it is deleted directly, and
    // before the parser it was given.
    delete mSmoothingScope;
    mSmoothingScope = nullptr;
    while (!mUserCurveFitExpressions.isEmpty())
        delete mUserCurveFitExpressions.takeFirst();
    delete mParser;
    mParser = nullptr;
    // The recorded names were registered in the parser just deleted, so the record would be stale.
    mRegisteredNames.clear();
}

// Pointers to scopes, lines, curve-fit expressions or the parser obtained earlier are dead after
// this call. As gManager already holds this object, Initialise now also registers the built-in
// functions, which it leaves out during construction.
void ZCalcManager::Reset()
{
    ClearAll(true);
    Initialise();
    qDebug() << "ZCalcManager::Reset";
}

bool ZCalcManager::Save(QDomElement& element)
{
    if (mParser == nullptr || element.isNull())
        return false;
    QDomDocument document = element.ownerDocument();
    // Open reads the children in document order, so scope 2 with the constants is restored before
    // scopes 1 and 0.
    for (int kind : {2, 1, 0}) {
        ZCalcScopeContainer* container = mParser->GetScopeContainer(kind);
        if (container == nullptr)
            continue;
        QDomElement child = document.createElement(QStringLiteral("Container"));
        container->Save(child);
        element.appendChild(child);
    }
    return true;
}

// Replaces only the scopes that have a Container child in the element; a scope without one keeps
// its lines.
bool ZCalcManager::Open(const QDomElement& element)
{
    if (mParser == nullptr)
        return false;
    if (ZCalcDataSourceManager* sources = mParser->GetDataSourceManager())
        sources->Rebuild();
    for (QDomElement child = element.firstChildElement(QStringLiteral("Container")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Container"))) {
        bool ok = false;
        int kind = child.attribute(QStringLiteral("Scope"), QStringLiteral("-1")).toInt(&ok, 10);
        // A failed toInt yields 0, which is a kind that Save writes, so unreadable text must be
        // turned into -1 or it would overwrite scope 0. A missing attribute arrives as -1 by its
        // default.
        if (!ok)
            kind = -1;
        ZCalcScopeContainer* container = mParser->GetScopeContainer(kind);
        if (container == nullptr)
            continue;
        // The sources must let go of the lines before Clear removes them. The constants come back
        // next, for kind 2 only, so they are in place when the saved lines are opened.
        DetachDataSources(container);
        container->Clear(false);
        AddConstants(kind);
        container->Open(child);
    }
    return true;
}

// Configuration, parser and tester are three faces of one object: a setting changed through one
// shows in the others, and Reset invalidates all three.
ZCalcParserLib::ICalculationParserConfiguration* ZCalcManager::GetParserConfiguration()
{
    return mParser;
}

ZCalcParser* ZCalcManager::GetParser()
{
    return mParser;
}

ZCalcParserLib::ICalculationParserTester* ZCalcManager::GetParserTester()
{
    return mParser;
}

ZCalcScopeContainer* ZCalcManager::GetScopeContainer(int scopeKind)
{
    return mParser != nullptr ? mParser->GetScopeContainer(scopeKind) : nullptr;
}

ZCalcParserLib::ICalculationExpressionAccess* ZCalcManager::FindAssigningExpression(const ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return nullptr;
    ZCalcScopeContainer* container = GetScopeContainer(symbol->mScopeKind);
    if (container == nullptr)
        return nullptr;
    // The container was picked by the symbol's own scope kind, so an assignment in a different
    // scope is not found.
    const int index = container->FindAssignment(symbol, false, nullptr);
    ZCalcScopedExpression* line = container->GetLine(index);
    return line;
}

// Goes through the source's calculation instead of searching the scopes. A calculation without an
// expression gives null, since the cast in GetExpressionAccess passes null on.
ZCalcParserLib::ICalculationExpressionAccess*
ZCalcManager::GetExpressionOfDataSource(const QUuid& dataSourceId)
{
    ZData::ICommonCalculationSource* calculation = ZCalcRepositoryAccess::FindCalculationSource(dataSourceId);
    return calculation != nullptr ? GetExpressionAccess(calculation->GetExpression()) : nullptr;
}

// The parser is switched only after the target and the edit scope have both been obtained, so a
// false result leaves it in its former scope. The target is read at most, not changed, until the
// commit.
bool ZCalcManager::BeginTransaction(int targetKind, bool copy, int editDataSourceFlag)
{
    ZCalcScopeRegistry* registry = Registry();
    if (mEditScope != nullptr || registry == nullptr)
        return false;
    ZCalcScopeContainer* target = registry->GetContainer(targetKind);
    if (target == nullptr)
        return false;
    mEditScope = registry->GetOrCreateContainer(5, editDataSourceFlag != 0);
    if (mEditScope == nullptr)
        return false;
    // Must be read before the switch to 5, or commit and cancel would have no scope to return to.
    mSavedScopeKind = mParser->GetScopeKind();
    mParser->SetScopeKind(5);
    mEditTargetKind = targetKind;
    // Without a copy the edit starts empty, because commit and cancel both delete the container of
    // kind 5.
    if (copy)
        mEditScope->CopyFrom(target);
    return true;
}

bool ZCalcManager::CommitTransaction(const QList<QUuid>& ids, QMap<int, QUuid>& createdIds)
{
    if (mEditScope == nullptr)
        return false;
    // The parser returns to the earlier scope before the merge, which is handed both containers
    // and does not depend on the current kind to find them.
    mParser->SetScopeKind(mSavedScopeKind);
    bool committed = false;
    if (ZCalcScopeRegistry* registry = Registry()) {
        ZCalcScopeContainer* target = registry->GetContainer(mEditTargetKind);
        // The target is looked up again by kind; if it has gone since the edit began, nothing is
        // merged and the result stays false.
        committed =
            target != nullptr && ZCalcScopeContainer::CommitEditScope(mEditScope, target, ids, createdIds);
        // Deleted after success and failure alike, so a failed commit cannot be repeated: the
        // caller has to begin a new edit.
        registry->DeleteContainer(5);
    }
    mEditScope = nullptr;
    mEditTargetKind = -1;
    return committed;
}

// The target was not touched during the edit, so dropping scope 5 and restoring the parser's scope
// kind is the whole undo.
bool ZCalcManager::CancelTransaction()
{
    if (mEditScope == nullptr)
        return false;
    if (ZCalcScopeRegistry* registry = Registry())
        registry->DeleteContainer(5);
    mEditScope = nullptr;
    mEditTargetKind = -1;
    if (mParser != nullptr)
        mParser->SetScopeKind(mSavedScopeKind);
    return true;
}

bool ZCalcManager::DeleteExpression(ZCalcParserLib::ICalculationExpressionAccess* expression, bool unbind)
{
    if (expression == nullptr)
        return false;
    int scopeKind = -1;
    // The expression reports its own position and writes its scope kind, which leads to the
    // container; a negative position means there is nothing to remove.
    const int index = expression->GetScopeIndex(scopeKind);
    if (index < 0)
        return false;
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    return container != nullptr && container->RemoveExpression(index, unbind, nullptr);
}

ZCalcParserLib::ICalculationTransactionInfo* ZCalcManager::CreateTransactionInfo(int kind)
{
    return new ZCalcTransactionInfo(kind);
}

int ZCalcManager::FindSymbol(const QString& name, QUuid& dataSourceId, int& functionId)
{
    if (mParser == nullptr)
        return 0;
    const std::string utf8 = name.toStdString();
    if (ZCalcScopeRegistry* registry = Registry()) {
        // Data sources are asked first, so a source whose display name equals a function name
        // wins. Only the output belonging to the result is written: the id for 1, the function id
        // for 4, neither for 0.
        if (const ZCalcSymbol* source = registry->FindDataSourceSymbolByName(utf8)) {
            dataSourceId = source->mSourceId;
            return 1;
        }
    }
    const ZCalcSymbol* symbol = mParser->LookUpName(utf8);
    if (symbol == nullptr)
        return 0;
    functionId = symbol->mFunctionId;
    return 4;
}

// Answers from the locale as it is now, not from the parser, whose decimal comma was set in
// Initialise. With "," as decimal point and ";" between arguments the results are true and false.
bool ZCalcManager::GetSeparatorSettings(bool& decimalComma, bool& argumentComma)
{
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    decimalComma = locale.GetDecimalPoint() == QLatin1String(",");
    argumentComma = locale.GetFunctionArgumentSeparator() == QLatin1String(",");
    return true;
}

// Returns the given symbol when it is already in the program's language; otherwise it looks up the
// table's name for the function. Each step that fails falls back to the given symbol, which may be
// null.
ZCalcSymbol* ZCalcManager::GetLocalizedFunctionSymbol(std::int32_t functionId, ZCalcSymbol* current)
{
    const int language = ZLocaleSettings::GetInstance().GetLanguageId();
    if (current != nullptr && current->mLanguageId == language)
        return current;
    // The sign is tested before the cast, since -1 would turn into 4294967295 as an unsigned id.
    const QByteArray name =
        functionId >= 0 ? mFunctionTable.GetNameById(static_cast<std::uint32_t>(functionId)) : QByteArray();
    if (name.isEmpty() || mParser == nullptr)
        return current;
    ZCalcSymbol* symbol = mParser->LookUpName(name.toStdString());
    if (symbol == nullptr)
        return current;
    // A symbol in some other language is accepted only when there is none to keep. If the program
    // runs in 1031 and the symbol found has 1033, a given symbol stays, while null is replaced by
    // the one found.
    return symbol->mLanguageId == language || current == nullptr ? symbol : current;
}

// Builds the tree of a smoothing call: the argument list holds the width and the source's symbol,
// the run selector hangs on the symbol's right, and an optional data set hangs on the selector's
// right. The caller owns the result and still has to analyse it; null means the function, the
// source or the data set was not found.
ZCalcExpression* ZCalcManager::BuildSmoothExpression(int width, const QUuid& dataSourceId, int number,
                                                     const QUuid& dataSetId)
{
    ZCalcScopeRegistry* registry = Registry();
    const QByteArray name = mFunctionTable.GetNameById(CalcFunctionId::Smooth);
    ZCalcSymbol* function =
        mParser != nullptr && !name.isEmpty() ? mParser->LookUpName(name.toStdString()) : nullptr;
    ZCalcDataSourceManager* sources = registry != nullptr ? registry->GetDataSourceManager() : nullptr;
    ZCalcSymbol* data = sources != nullptr ? sources->FindBySourceId(dataSourceId) : nullptr;
    // Both symbols are checked before the first node is created, so this return has nothing to
    // free.
    if (function == nullptr || data == nullptr)
        return nullptr;
    ZCalcNodeList nodes;
    ZCalcNode* count = CreateNode(kNodeNumber, &nodes);
    count->mNumber = width;
    ZCalcNode* reference = MakeSymbolNode(data, &nodes);
    ZCalcNode* selector = CreateNode(kNodeRunSelector, &nodes);
    selector->mInteger = number;
    reference->mRight = selector;
    if (!dataSetId.isNull()) {
        ZData::IRepository* repository = ZData::GetRepository();
        ZData::IDataMeasurement* measurement =
            repository != nullptr ? repository->GetDataMeasurement(dataSourceId) : nullptr;
        const ZData::IDataInfo* info =
            repository != nullptr ? repository->GetDataInfo(dataSourceId, dataSetId) : nullptr;
        // The measurement is needed only as proof that the source exists; the values used below
        // come from the data set's info.
        if (measurement == nullptr || info == nullptr) {
            // No expression has taken over the nodes yet, so they must be deleted through the list
            // that collected them.
            nodes.ClearAndDeleteNodes();
            return nullptr;
        }
        ZCalcNode* dataSet = CreateNode(kNodeDataSetId, &nodes);
        // The tree refers to the data set by group and number, not by its id, which is why the
        // repository had to be asked.
        dataSet->mInteger = info->GetDataGroup();
        dataSet->mInteger2 = info->GetDataGroupNumber();
        selector->mRight = dataSet;
    }
    // The order of the arguments is fixed: the width comes first, then the data, so a width of 5
    // becomes the call's first argument.
    ZCalcNode* call = MakeCall(function, MakeNode(kNodeArgumentList, count, reference, &nodes), &nodes);
    const ZCalcExpressionSettings settings{};
    return new ZCalcExpression(&settings, call, 3);
}

namespace {

// Analyses a built expression with a fresh checker, evaluating its constant parts.
void AnalyseBuilt(ZCalcExpression* expression)
{
    ZCalcSemanticChecker checker;
    expression->Analyse(checker, nullptr, true);
}

} // namespace

// Two sources are involved: the token names the data to be smoothed, while dataSourceId is the one
// the new line is stored under and later found by.
ZCalcParserLib::ICalculationExpressionAccess*
ZCalcManager::CreateSmoothedExpression(int width, const ZDataToken& token, const QUuid& dataSourceId)
{
    if (token.GetDataSourceID().isNull() || mParser == nullptr)
        return nullptr;
    // Made at first use. ClearAll deletes it, so after a Reset the next call makes a new one and
    // gives it the new parser.
    if (mSmoothingScope == nullptr) {
        mSmoothingScope = new ZCalcScopeContainer(0, true);
        mSmoothingScope->SetParser(mParser);
    }
    ZCalcExpression* expression = BuildSmoothExpression(
        width, token.GetDataSourceID(), static_cast<int>(token.GetUnitType()), token.GetDataSetID());
    if (expression == nullptr)
        return nullptr;
    AnalyseBuilt(expression);
    int index = -1;
    // A position equal to the count appends: with 3 lines present the new one is asked for at
    // position 3, and index receives the place it got.
    if (mSmoothingScope->SetExpression(mSmoothingScope->GetExpressionCount(), expression, false, dataSourceId,
                                       nullptr, &index) != 0) {
        // A result other than 0 means the scope did not take the expression, so it still has to be
        // deleted here.
        delete expression;
        return nullptr;
    }
    return mSmoothingScope->GetLine(index);
}

// Exchanges the expression of an existing line for one with another width. Source, selector and
// data set are recovered from the old expression's first data input, and the line keeps its data
// source id.
void ZCalcManager::UpdateSmoothedExpression(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                            int width)
{
    if (expression == nullptr || mSmoothingScope == nullptr)
        return;
    QList<ZCalcDataInput*> inputs;
    expression->GetExpression()->GetDataInputs(inputs);
    ZCalcExpression* rebuilt = nullptr;
    if (!inputs.isEmpty())
        rebuilt = BuildSmoothExpression(width, inputs[0]->mSourceId, inputs[0]->mUnit, inputs[0]->mDataSetId);
    // BuildSmoothExpression received references into the first input, so the inputs can be deleted
    // only after it has returned.
    qDeleteAll(inputs);
    // Nothing has been changed at this point, so a failed rebuild leaves the old expression in
    // use.
    if (rebuilt == nullptr)
        return;
    const QUuid id = expression->GetDataSourceId();
    const int index = mSmoothingScope->FindExpressionByDataSourceId(id);
    AnalyseBuilt(rebuilt);
    if (mSmoothingScope->SetExpression(index, rebuilt, false, id, nullptr, nullptr) != 0)
        delete rebuilt;
}

void ZCalcManager::RemoveSmoothedExpression(ZCalcParserLib::ICalculationExpressionAccess* expression)
{
    if (expression == nullptr || mSmoothingScope == nullptr)
        return;
    // The search covers the smoothing scope alone; an expression whose id is not found there is
    // left as it is.
    const int index = mSmoothingScope->FindExpressionByDataSourceId(expression->GetDataSourceId());
    if (index >= 0)
        mSmoothingScope->RemoveExpression(index, false, nullptr);
}

int ZCalcManager::AddCalculationProvider(ICalculationProvider* provider)
{
    if (provider == nullptr || std::find(mProviders.begin(), mProviders.end(), provider) != mProviders.end())
        return 0;
    // Listed before its names are requested, so a provider without function names still answers
    // for data sources, and a result of 0 can also mean that it was added.
    mProviders.push_back(provider);
    QList<ZCalcFunctionName> names;
    if (mParser == nullptr || !provider->GetFunctionNames(names))
        return 0;
    int count = 0;
    bool conflict = false;
    for (const ZCalcFunctionName& entry : names) {
        const std::string name = entry.mName.toStdString();
        const ZCalcSymbol* existing = mParser->LookUpName(name);
        // A symbol in the scopes, searched from the parser's current kind, also makes a name count
        // as taken, so a provider cannot claim a name already in use there.
        if (existing == nullptr && Registry() != nullptr)
            existing = Registry()->FindSymbolInScopes(name, mParser->GetScopeKind());
        if (existing == nullptr) {
            // A provider's name is a further name for a catalogue function, so the argument count
            // comes from the table by function id.
            const std::int32_t arguments = static_cast<std::int32_t>(
                mFunctionTable.GetArgCountById(static_cast<std::uint32_t>(entry.mFunctionId)));
            if (mParser->RegisterFunction(name, entry.mFunctionId, arguments, entry.mLanguageId)) {
                // Only names that were really registered are recorded; RemoveCalculationProvider
                // takes back exactly these.
                mRegisteredNames[provider].append(entry);
                ++count;
            }
        } else if (existing->mKind != kSymbolBuiltInFunction || existing->mFunctionId != entry.mFunctionId) {
            conflict = true;
        }
    }
    // The sign carries the conflict: two names added beside one already taken give -2. The names
    // added stay registered.
    return conflict ? -count : count;
}

int ZCalcManager::RemoveCalculationProvider(ICalculationProvider* provider)
{
    const auto it = std::find(mProviders.begin(), mProviders.end(), provider);
    if (it == mProviders.end())
        return 0;
    // Erasing keeps the order of the remaining providers, which is the order in which they are
    // asked.
    mProviders.erase(it);
    // Only the names the provider added go: a name it offered that was already there stays.
    const QList<ZCalcFunctionName> names = mRegisteredNames.take(provider);
    int removed = 0;
    for (const ZCalcFunctionName& entry : names) {
        if (mParser != nullptr && mParser->RemoveFunctionName(entry.mName.toStdString(), entry.mFunctionId))
            ++removed;
    }
    return removed;
}

void ZCalcManager::RegisterBuiltInFunctions()
{
    if (mParser != nullptr)
        mParser->RegisterBuiltInFunctions();
}

void ZCalcManager::SetFunctionDisabled(std::int32_t functionId, bool disabled)
{
    if (mParser != nullptr)
        mParser->SetFunctionDisabled(functionId, disabled);
}

// For each function name in the table's language, adds or removes the names from the other
// languages as aliases. The resource tokens form a grid with one row per entry and one column per
// language, in the order of GetLanguageIds.
void ZCalcManager::SetAllLanguageFunctionNames(bool on, bool withAliases)
{
    // Only a change of the main switch has an effect; calling again with a different withAliases
    // alone does nothing. Initialise clears the flag to match its new parser.
    if (on == mAllLanguageNames)
        return;
    const ZResourceManager* resources = ZResourceManager::GetInstance();
    const QList<std::uint16_t> languages = resources->GetLanguageIds();
    const int column = languages.indexOf(mFunctionTable.mLanguageId);
    // The column is -1 when the table's language is not among the resources, and it must not be
    // used as an index then.
    if (column >= 0 && mParser != nullptr) {
        for (int row = 0; row < resources->GetTokenEntryCount(); ++row) {
            int id = 0;
            const QStringList names = resources->GetTokensAt(row, id);
            // A row can be shorter than the list of languages: for column 3, a row of 3 names ends
            // at index 2.
            if (column >= names.size() || names[column].isEmpty())
                continue;
            const std::string current = names[column].toStdString();
            if (on)
                mParser->RegisterFunctionAliases(current, languages, names);
            else
                mParser->RemoveFunctionAliases(current, names);
        }
        if (withAliases) {
            // These entries each bring their own language, unlike the rows above, where it follows
            // from the column.
            for (int i = 0; i < resources->GetColumnTokenCount(); ++i) {
                QString name;
                std::uint16_t language = 0;
                QString alias;
                if (!resources->GetColumnTokenAt(i, name, language, alias))
                    continue;
                if (on)
                    mParser->RegisterFunctionAliases(name.toStdString(), language, alias.toStdString());
                else
                    mParser->RemoveFunctionAliases(name.toStdString(), alias.toStdString());
            }
        }
    }
    mAllLanguageNames = on;
}

// The cast crosses from one interface to another of the same object, so no ownership changes
// hands; null, or an object without the access face, gives null.
ZCalcParserLib::ICalculationExpressionAccess*
ZCalcManager::GetExpressionAccess(ZCalculationSupport::ICalculationExpression* expression)
{
    return dynamic_cast<ZCalcParserLib::ICalculationExpressionAccess*>(expression);
}

ZCalcParserLib::IUserCurveFitExpressionAccess*
ZCalcManager::GetUserCurveFitExpressionAccess(ZCalculationSupport::IUserCurveFitExpression* expression)
{
    return dynamic_cast<ZCalcParserLib::IUserCurveFitExpressionAccess*>(expression);
}

void ZCalcManager::RaiseExpressionRestored(ZCalcParserLib::ICalculationExpressionAccess* expression,
                                           int scopeKind)
{
    if (expression == nullptr || !ExpressionRestored.HasHandlers())
        return;
    // The arguments live on the stack for the duration of Raise, so a handler must copy what it
    // wants to keep.
    ZExpressionRestoredEventArgs args(expression, expression->GetDataSourceId(), scopeKind);
    ExpressionRestored.Raise(*this, args);
}

// The first provider that knows the source type settles the answer and later ones are not asked.
// The result depends on GetSourceType alone, so a caller should give runCount and flag starting
// values.
bool ZCalcManager::GetExternalSourceInfo(const QUuid& sourceId, int& type, int& runCount, bool& flag)
{
    for (ICalculationProvider* provider : mProviders) {
        if (provider->GetSourceType(sourceId, type)) {
            provider->GetRunInfo(sourceId, runCount, flag);
            return true;
        }
    }
    return false;
}

// Stops at the first provider that takes the recalculation over, so it is not started twice; false
// leaves the work to the caller.
bool ZCalcManager::RequestExternalRecalculation(const QUuid& sourceId)
{
    for (ICalculationProvider* provider : mProviders) {
        if (provider->RecalculateSource(sourceId))
            return true;
    }
    return false;
}

// The manager owns the object through its list: it lives until DeleteUserCurveFitExpression or the
// next ClearAll, and the caller must not delete it.
ZCalculationSupport::IUserCurveFitExpression* ZCalcManager::CreateUserCurveFitExpression()
{
    auto* expression = new ZUserCurveFitExpression;
    mUserCurveFitExpressions.append(expression);
    return expression;
}

void ZCalcManager::DeleteUserCurveFitExpression(ZCalculationSupport::IUserCurveFitExpression* expression)
{
    if (expression == nullptr)
        return;
    for (int i = 0; i < mUserCurveFitExpressions.size(); ++i) {
        // The list holds the concrete class, so each entry is converted to the interface before
        // comparing. A pointer that is not in the list is ignored.
        if (static_cast<ZCalculationSupport::IUserCurveFitExpression*>(mUserCurveFitExpressions[i]) ==
            expression) {
            // Taken out of the list as it is deleted, or ClearAll would delete it a second time.
            delete mUserCurveFitExpressions.takeAt(i);
            return;
        }
    }
}
