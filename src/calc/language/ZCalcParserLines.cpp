/*
 * Builds formulas and scope lines from trees instead of typed text. One part pulls the argument of
 * a function call out of the current expression and returns it as formula text, leaving the tree
 * as it was. The other adds a line for a data source, either bare or with a function applied to a
 * data set, and falls back to the bare line when the function's name is not found. Both kinds of
 * line get their target from DataSourceLineTarget and return the line index, or -1 when nothing
 * was stored.
 */
#include "calc/language/ZCalcParser.h"

#include "calc/language/ICalcParserServices.h"
#include "calc/language/ZCalcExpressionSettings.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"

namespace {

// A line that names a data source or applies a function to one: a data-assignment line of its own.
constexpr std::uint32_t kDataSourceLineFlags = ZCalcParser::kFlagDataAssignment | 0x01;

// Infix text of a subtree; empty when it cannot be written.
std::string InfixText(const ZCalcNode* node, const ZCalcFunctionTable* catalogue, bool decimalComma)
{
    ZCalcRenderContext context;
    context.mCatalogue = catalogue;
    context.mDecimalComma = decimalComma;
    ZCalcRenderer renderer(context, node, false, false, false, false, false);
    QString text;
    renderer.RenderText(text);
    return text.toStdString();
}

} // namespace

// The result tells the cases apart: 0 no catalogue or not a one-argument function, 1 no tree, 2 no
// such call, 3 several calls, 4 to 6 success. With the name n, "f(x)" gives formula "n=x" (5),
// "y=f(x)" gives "y=x" (4), and "y=2*f(x)" gives "y=2*n" with definition "n=x" (6), apart from the
// renderer's spacing. Only case 6 writes definition, and codes below 4 leave both strings
// untouched.
int ZCalcParser::ExtractFunctionArgument(int functionId, const QString& name, QString& formula,
                                         QString& definition)
{
    if (mCatalogue == nullptr || functionId < 0 ||
        mCatalogue->GetArgCountById(static_cast<std::uint32_t>(functionId)) != 1)
        return 0;
    ZCalcNode* root = mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    if (root == nullptr)
        return 1;
    ZCalcNodeList calls;
    CollectNodesOfKind(root, kNodeFunctionCall, kNodeKindCount, calls);
    ZCalcNode* call = nullptr;
    int found = 0;
    for (int i = 0; i < calls.Count(); ++i) {
        const ZCalcSymbol* function = calls.At(i)->GetSymbol();
        // Compared by id, so a call counts whichever registered name of the function it was
        // written with.
        if (function != nullptr && function->mFunctionId == functionId) {
            call = calls.At(i);
            ++found;
        }
    }
    if (found == 0)
        return 2;
    if (found > 1)
        return 3;

    const std::string argument = InfixText(call->mRight, mCatalogue, mDecimalComma);
    const std::string newName = name.toStdString();
    if (call == root) {
        formula = QString::fromStdString(newName + "=" + argument);
        return 5;
    }
    if (root->mKind == kNodeAssignment && root->mRight == call && root->GetSymbol() != nullptr) {
        formula = QString::fromStdString(root->GetSymbol()->mName + "=" + argument);
        return 4;
    }
    // The call stands in the tree as a reference to the new name just long enough to write the tree.
    ZCalcNode saved;
    // The copy holds the only pointers to the argument subtree while the call is altered. No
    // return may come before the node is copied back, or the expression would lose its argument.
    CopyNode(&saved, call);
    ZCalcSymbol* symbol = DeclareName(newName, mScopeKind, true);
    call->mKind = kNodeReference;
    call->mLeft = nullptr;
    call->mRight = nullptr;
    call->mBinding = nullptr;
    call->SetSymbol(symbol);
    // Without a symbol the node carries the new name as its own text, so there is still a name to
    // write.
    call->mText = symbol == nullptr ? std::optional<std::string>(newName) : std::nullopt;
    const std::string rewritten = InfixText(root, mCatalogue, mDecimalComma);
    CopyNode(call, &saved);
    formula = QString::fromStdString(rewritten);
    definition = QString::fromStdString(newName + "=" + argument);
    return 6;
}

ZCalcSymbol* ZCalcParser::DataSourceLineTarget(ZCalcSymbol* sourceSymbol, int scopeKind, bool privateTarget,
                                               bool shareSourceId)
{
    if (sourceSymbol == nullptr || !privateTarget)
        return sourceSymbol;
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    const std::string& bracketed = sourceSymbol->mName;
    // Two brackets and at least one character between them: "[Run1]" gives the name "Run1", while
    // "[]" gives no target.
    if (container == nullptr || bracketed.size() < 3)
        return nullptr;
    const std::string name = bracketed.substr(1, bracketed.size() - 2);
    ZCalcSymbol* symbol = CalcParserServices().SymbolOfScopeOrNew(*container, name.c_str());
    if (symbol == nullptr)
        return nullptr;
    symbol->mQuoteClass = ClassifyName(name);
    // A source symbol holds one link, so a later private target for the same source takes the
    // place of the earlier one.
    symbol->mLink = sourceSymbol;
    sourceSymbol->mLink = symbol;
    if (shareSourceId)
        symbol->mSourceId = sourceSymbol->mSourceId;
    return symbol;
}

int ZCalcParser::AddDataSourceLine(const QUuid& sourceId, int scopeKind, bool privateTarget)
{
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    if (container == nullptr)
        return -1;
    ZCalcSymbol* target = DataSourceLineTarget(
        CalcParserServices().SourceSymbolOfId(*mScopeRegistry, sourceId), scopeKind, privateTarget, false);
    if (target == nullptr)
        return -1;

    ZCalcNode* text = CreateNode(kNodeExpressionString, &mNodes);
    text->mText = std::string();
    // The length of the name and its "=": 5 for a target called "Run1".
    text->mInteger = static_cast<std::int32_t>(target->mName.size()) + 1;
    ZCalcNode* root = CreateNode(kNodeBadAssignment, &mNodes);
    root->SetSymbol(target);
    root->mRight = text;
    root->mState = 4;
    // The expression made below takes over the tree, so the list is emptied without deleting.
    // Nodes still listed would be freed by the next ReportError.
    mNodes.Clear();

    // This line is not analysed: its flags and validity are set by hand in a local status, and the
    // state of the last parse in mStatus is not touched.
    ZCalcExpressionStatus status;
    status.mFlags = kDataSourceLineFlags;
    status.mValidity = 21;
    ZCalcExpressionSettings settings;
    GetOptions(settings);
    ZCalcExpression* expression =
        CalcParserServices().NewSourceLineExpression(settings, root, status, sourceId);
    int line = -1;
    // The container takes the expression only when it reports 0; otherwise it is still ours to
    // delete.
    if (CalcParserServices().AddSourceLineToScope(*container, expression, &line) != 0) {
        CalcParserServices().DeleteParsedExpression(expression);
        return -1;
    }
    return line;
}

int ZCalcParser::AddFunctionOfDataSource(const QUuid& sourceId, const QUuid& dataSetSourceId,
                                         std::int32_t dataSetUnitCode, int functionId, int scopeKind,
                                         bool privateTarget)
{
    const std::string functionName =
        mCatalogue != nullptr && functionId >= 0
            ? mCatalogue->GetNameById(static_cast<std::uint32_t>(functionId)).toStdString()
            : std::string();
    ZCalcSymbol* function = LookUpName(functionName);
    if (function == nullptr)
        return AddDataSourceLine(sourceId, scopeKind, privateTarget);

    // Drops the expression and errors of the previous parse, so that mExpression below can only
    // come from this statement.
    Reset(true);
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    ZCalcSymbol* data = mScopeRegistry != nullptr
                            ? CalcParserServices().SourceSymbolOfId(*mScopeRegistry, dataSetSourceId)
                            : nullptr;
    // The target is looked up only once container and data set are known, since a private target
    // may create a symbol in the scope.
    ZCalcSymbol* target =
        container != nullptr && data != nullptr
            ? DataSourceLineTarget(CalcParserServices().SourceSymbolOfId(*mScopeRegistry, sourceId),
                                   scopeKind, privateTarget, true)
            : nullptr;
    if (target == nullptr)
        return -1;

    ZCalcNode* argument = MakeSymbolNode(data, &mNodes);
    // -1 stands for no unit; any other code, 0 included, hangs a run selector on the right of the
    // data reference.
    if (dataSetUnitCode != -1) {
        ZCalcNode* selector = CreateNode(kNodeRunSelector, &mNodes);
        selector->mInteger = dataSetUnitCode;
        argument->mRight = selector;
    }
    ZCalcNode* root = MakeAssignment(target, MakeCall(function, argument, &mNodes));
    FinishStatement(root, kDataSourceLineFlags);

    int line = -1;
    // Ownership has to be given up before the final Reset, which must not treat an expression now
    // held by the scope as the front end's own. If storing fails, the front end keeps it, and
    // whatever was written to line is replaced by -1.
    if (CalcParserServices().SetScopeLine(*container, CalcParserServices().FirstEmptyLineOfScope(*container),
                                          mExpression, false, sourceId, nullptr, &line) == 0)
        mOwnsExpression = false;
    else
        line = -1;
    Reset(true);
    return line;
}
