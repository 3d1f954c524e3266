/*
 * Turns calculation text into an expression that can then be stored in a scope, retargeted,
 * rendered or queried. A parse resets the state, quotes or trims the assigned name where needed
 * and runs the grammar over the parser; CompleteStatement then wraps the finished tree in an
 * expression and has it analysed. If the grammar fails, one retry with a quoted name may follow,
 * and failing that an error expression keeps the text. Nodes under construction sit in mNodes
 * until an expression takes the tree, and mOwnsExpression tells whether the parser still has to
 * free that expression. Scopes can be attached only after CreateScopeRegistry.
 */
#include "calc/language/ZCalcParser.h"

#include "calc/language/ICalcParserServices.h"
#include "calc/language/ZCalcExpressionSettings.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcGrammar.h"
#include "calc/language/ZCalcMeasurementReference.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/language/ZCalcTreeView.h"
#include "core/locale/ZLocaleSettings.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <thread>

namespace {

std::atomic<ZCalcParser*> gCurrent{nullptr};
// The thread that made gCurrent current; calculation threads compare against it and never touch gCurrent.
std::atomic<std::thread::id> gCurrentOwner;

// Looks the parser up at call time, so one registered function serves whichever parser is current.
// With no current parser, no name counts as known.
bool IsKnownToCurrentParser(const std::string& name)
{
    ZCalcParser* parser = gCurrent.load();
    return parser != nullptr && parser->IsKnownFunctionName(name);
}

// Everything but the two window sizes that a reset keeps.
void ResetStatus(ZCalcExpressionStatus& status)
{
    status.mFlags = 0;
    status.mTypeFlags = 0;
    status.mMaxA = 0;
    // A reset status is not a good one: 0 is what CompleteStatement needs to build an expression,
    // so Parse sets 0 itself before it runs the grammar.
    status.mValidity = 3;
    status.mResultType = 0;
    status.mValue = 0.0;
    status.mText.clear();
}
} // namespace

ZCalcParser::ZCalcParser(const ZCalcFunctionTable* catalogue) : mCatalogue(catalogue)
{
    Reset(true);
    // Replaces the 3 left by Reset with 4, the code Parse also gives to empty text, as nothing has
    // been parsed yet.
    mStatus.mValidity = 4;
    MakeCurrent();
    SetCalcNameLookup(&IsKnownToCurrentParser);
}

ZCalcParser::~ZCalcParser()
{
    // Runs while the registry and the symbols still exist, and frees the owned expression, the
    // private target copy and any leftover nodes.
    Reset(true);
    mScopeRegistry.reset();
    mTypedSpellings.clear();
    mDisabledFunctionIds.clear();
    mSymbols.Clear();
    mNodes.ClearAndDeleteNodes();
    mUndefinedSymbols.Clear();
    ZCalcParser* self = this;
    // Clears the global only if it still points here. If parser A is destroyed after B became
    // current, the exchange fails and B stays. The exchange overwrites its first argument on
    // failure, hence the local copy of this.
    if (gCurrent.compare_exchange_strong(self, nullptr))
        gCurrentOwner.store(std::thread::id());
}

ZCalcParser* ZCalcParser::Current()
{
    return gCurrent.load();
}

// Null on a thread other than the one that last called MakeCurrent, even while a parser is current
// elsewhere.
ZCalcParser* ZCalcParser::CurrentOnCallingThread()
{
    return gCurrentOwner.load() == std::this_thread::get_id() ? gCurrent.load() : nullptr;
}

void ZCalcParser::MakeCurrent()
{
    // The owner is stored before the pointer. In the other order the previous owner thread would
    // still pass the test in CurrentOnCallingThread while the pointer already named this parser.
    gCurrentOwner.store(std::this_thread::get_id());
    gCurrent.store(this);
}

// Writes three fields and leaves the rest of settings as the caller set them. The return value
// repeats mUsesTM.
bool ZCalcParser::GetOptions(ZCalcExpressionSettings& settings) const
{
    settings.mUsesDegrees = mAngleInDegrees;
    settings.mUsesDecimalComma = mDecimalComma;
    settings.mUsesTM = mTMOption;
    return mTMOption;
}

// ---- Names ----

// ---- Scanner-facing state ----

void ZCalcParser::SetTokenLocation(const ZCalcTokenLocation& location)
{
    // Once an error is seen the location is frozen, so the tokens scanned after it cannot move the
    // reported span.
    if (mErrorSeen)
        return;
    mErrorLocation[0] = location.mBeginLine - 1;
    mErrorLocation[1] = location.mBeginColumn - 1;
    mErrorLocation[2] = location.mEndLine - 1;
    mErrorLocation[3] = location.mEndColumn - 1;
}

// Tracks nesting by counting down. For "(a))" the depth goes 1, 0, -1, and the second closing
// parenthesis is the one reported. An unknown character found earlier keeps its own error.
void ZCalcParser::CloseParenthesis(std::int32_t position)
{
    --mParenDepth;
    if (mParenDepth >= 0 || (mStatus.mValidity == kLexicalUnknownCharacter && mUnknownCharLength > 0))
        return;
    ReportError(0, position, 0, position + 1);
    // Set after ReportError, so that 35 is the code that remains and Parse can recognise this
    // failure.
    mStatus.mValidity = 35;
}

// ---- Node builders ----

ZCalcNode* ZCalcParser::MakeNumberFromText(const std::string& text, bool degrees, bool keepText)
{
    ZCalcNode* node = CreateNode(degrees ? kNodeDegreeNumber : kNodeNumber, &mNodes);
    // The value comes from the typed text, so the respelling below changes only what is displayed.
    node->mNumber = ParseNumber(text);
    node->mText = text;
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const QString digits = locale.GetNativeDigits();
    // The digit string is indexed by 0 to 9 further down, so any length but ten leaves the text as
    // typed.
    if (keepText || locale.GetUseWesternDigits() || digits.size() != 10)
        return node;
    const QString point = locale.GetDecimalPoint();
    const QString typed = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // True as soon as one character is neither a native digit nor the native decimal point. A
    // number already typed wholly in native form is left alone.
    const bool foreign = std::any_of(typed.begin(), typed.end(),
                                     [&](QChar c) { return !digits.contains(c) && !point.contains(c); });
    if (!foreign)
        return node;
    // The same number in the language's digits and decimal point.
    QString native;
    for (QChar c : typed) {
        if (c >= QChar('0') && c <= QChar('9'))
            native += digits[c.unicode() - '0'];
        else if (c == QChar('.') || (mDecimalComma && c == QChar(',')))
            native += point;
        else
            native += c;
    }
    if (native != typed)
        node->mText = native.toStdString();
    return node;
}

// Accepts a null symbol and still returns a node. An undefined symbol is recorded once, however
// often the statement uses it.
ZCalcNode* ZCalcParser::MakeSymbolReference(ZCalcSymbol* symbol)
{
    ZCalcNode* node = MakeSymbolNode(symbol, &mNodes);
    if (symbol != nullptr && symbol->mKind == kSymbolUndefined)
        mUndefinedSymbols.AppendUnique(symbol);
    return node;
}

// Consumes the record: it leaves mReferenceRecords and is deleted here, so the caller must not use
// it again. The result is a symbol node whose right child may be a run selector, whose own right
// child may be a data-set node.
ZCalcNode* ZCalcParser::MakeReference(ZCalcMeasurementReference* record)
{
    if (record == nullptr)
        return CreateNode(kNodeInvalid, &mNodes);
    // Taken out of the list before the delete below; otherwise FreeReferenceRecords would later
    // meet a dangling pointer.
    const auto owned = std::find(mReferenceRecords.begin(), mReferenceRecords.end(), record);
    if (owned != mReferenceRecords.end())
        mReferenceRecords.erase(owned);
    ZCalcNode* node = nullptr;
    if (record->mSymbol == nullptr) {
        node = CreateNode(kNodeReference, &mNodes);
        node->mText = record->mText;
    } else {
        node = MakeSymbolReference(record->mSymbol);
        // A unit code of -1 stands for no unit. A record with only a data-set id still gets a
        // selector, holding -1, because the data-set node hangs below it.
        if (record->mUnitCode != -1 || !record->mDataSetId.isNull()) {
            ZCalcNode* selector = CreateNode(kNodeRunSelector, &mNodes);
            selector->mInteger = record->mUnitCode;
            node->mRight = selector;
            std::int32_t group = 0;
            std::int32_t number = 0;
            const ZCalcDataSourceManager* manager = GetDataSourceManager();
            // When the id cannot be resolved to a group and number, the selector stays without a
            // data-set node and the reference itself is kept.
            if (manager != nullptr && !record->mDataSetId.isNull() &&
                CalcParserServices().DataSetGroupOfSource(*manager, true, record->mSymbol->mSourceId,
                                                          record->mDataSetId, group, number)) {
                ZCalcNode* dataSet = CreateNode(kNodeDataSetId, &mNodes);
                dataSet->mInteger = group;
                dataSet->mInteger2 = number;
                selector->mRight = dataSet;
            }
        }
    }
    delete record;
    return node;
}

ZCalcNode* ZCalcParser::MakeAssignment(ZCalcSymbol* target, ZCalcNode* value)
{
    ZCalcNode* node = MakeNode(kNodeAssignment, nullptr, value, &mNodes);
    node->SetSymbol(target);
    // Remembers a target that had no definition before this statement. CompleteStatement updates
    // this pointer if it moves the assignment to another symbol.
    if (target != nullptr && target->mKind == kSymbolUndefined)
        mNewTarget = target;
    return node;
}

namespace {

// Keeps raw text in a node together with the column and length of the part in error.
ZCalcNode* MakeExpressionString(const std::string& text, std::int32_t beginColumn, std::int32_t length,
                                ZCalcNodeList* list)
{
    ZCalcNode* node = CreateNode(kNodeExpressionString, list);
    node->mText = text;
    node->mInteger = beginColumn;
    // The length has to fit one byte, so it is clamped: 300 is stored as 255 and -2 as 0.
    node->mGap[3] = static_cast<std::uint8_t>(std::clamp(length, 0, 255));
    return node;
}

} // namespace

// Holds the failed right side as text, with the current error span: columns 4 to 9 give start 4
// and length 5.
ZCalcNode* ZCalcParser::MakeBadAssignment(ZCalcSymbol* target, const std::string& text)
{
    ZCalcNode* node = CreateNode(kNodeBadAssignment, &mNodes);
    node->SetSymbol(target);
    node->mRight =
        MakeExpressionString(text, mErrorLocation[1], mErrorLocation[3] - mErrorLocation[1], &mNodes);
    return node;
}

// Reports the error itself and uses an empty string as the right side, so the tree has the same
// shape as other bad assignments.
ZCalcNode* ZCalcParser::MakeAssignmentWithoutValue(ZCalcSymbol* target)
{
    ReportError(0, 0, 0, 1);
    ZCalcNode* node = CreateNode(kNodeBadAssignment, &mNodes);
    node->SetSymbol(target);
    node->mRight = MakeExpressionString(std::string(), 0, 0, &mNodes);
    return node;
}

// ---- Statements and expressions ----

ZCalcExpression* ZCalcParser::NewExpression(ZCalcNode* root) const
{
    ZCalcExpressionSettings settings;
    GetOptions(settings);
    // Passes mStatus along, so validity and flags must be set before this call.
    return CalcParserServices().NewParsedExpression(settings, root, mStatus);
}

// Besides storing the analysis result, adds the undefined symbols that the checker finds to those
// noted while the nodes were built. The list only grows here; Reset and FinishStatement take
// entries out.
void ZCalcParser::AnalyseExpression(ZCalcExpression* expression)
{
    ZCalcSemanticChecker checker;
    CalcParserServices().ReadyChecker(checker);
    checker.mAllowMeasurementReferences = mAllowDataReferences;
    checker.mCheckLinkedTarget = mPrivateTarget;
    ZCalcSymbolList undefined;
    // A parse only checks: the scope that stores the expression binds and evaluates it.
    mAnalysisResult =
        CalcParserServices().AnalyseParsedExpression(*expression, checker, &undefined, false) ? 1 : 0;
    for (int i = 0; i < undefined.Count(); ++i)
        mUndefinedSymbols.AppendUnique(undefined.At(i));
}

// Builds an expression only when the validity is still 0. Otherwise it frees the nodes and leaves
// mExpression as it is, and Parse makes the error expression.
void ZCalcParser::CompleteStatement(ZCalcNode* root)
{
    if (mStatus.mValidity != 0) {
        mNodes.ClearAndDeleteNodes();
        return;
    }
    bool moved = false;
    if (root != nullptr && root->mKind == kNodeAssignment && root->GetSymbol() != nullptr) {
        ZCalcSymbol* target = root->GetSymbol();
        // An assignment to a symbol found in another scope is redirected to a symbol of the same
        // name in the current scope, so that the other scope's definition is not replaced. Targets
        // of scope kind 2 are left as they are.
        if (target->mScopeKind != mScopeKind && mScopeRegistry != nullptr) {
            const bool dataSource = target->mScopeKind == 4;
            ZCalcSymbol* replacement = target->mScopeKind != 2 ? LocalSymbolOf(target) : nullptr;
            // Redirecting a data-source symbol (kind 4) does not count as a move, so the
            // expression gets no kFlagTargetMoved for it.
            moved = replacement != nullptr && !dataSource;
            if (replacement != nullptr) {
                // Keeps mNewTarget on the symbol that the tree really assigns to.
                if (mNewTarget == target)
                    mNewTarget = replacement;
                root->SetSymbol(replacement);
            }
        }
    }
    FinishStatement(root, moved ? kFlagTargetMoved : 0);
}

// Wraps the tree in an expression, analyses it and reads the resulting status back into mStatus.
// With a private target, the root points to a copy during analysis, and the original is reached
// through the copy's mLink until CommitPrivateTarget.
void ZCalcParser::FinishStatement(ZCalcNode* root, std::uint32_t flags)
{
    ZCalcSymbol* original = nullptr;
    if (root != nullptr && root->mKind == kNodeAssignment && root->GetSymbol() != nullptr) {
        original = root->GetSymbol();
        if (mPrivateTarget) {
            if (mPrivateTargetCopy != nullptr) {
                // Detached before the deletion because the tree belongs to an expression, not to
                // the copy.
                mPrivateTargetCopy->mBody = nullptr;
                DeleteSymbol(mPrivateTargetCopy);
            }
            ZCalcSymbol* copy = CreateSymbol(original->mName.c_str());
            copy->mScopeKind = original->mScopeKind;
            copy->mQuoteClass = original->mQuoteClass;
            copy->mLink = original;
            root->SetSymbol(copy);
            mPrivateTargetCopy = copy;
        }
    }
    // The previous expression is freed only while the parser owns it; one already stored in a
    // scope is just forgotten.
    if (mOwnsExpression)
        CalcParserServices().DeleteParsedExpression(mExpression);
    mExpression = NewExpression(root);
    mOwnsExpression = true;
    AnalyseExpression(mExpression);
    if (flags != 0)
        CalcParserServices().AddStatusFlags(*mExpression, flags, 0);
    mStatus = CalcParserServices().StatusOfExpression(*mExpression);
    // The statement itself defines its target, so the target must not be listed as undefined, even
    // when the right side uses it as in "x = x + 1".
    if (!mUndefinedSymbols.IsEmpty() && original != nullptr)
        mUndefinedSymbols.Remove(original);
    if (mStatus.mValidity == 1)
        mAnalysisResult = 0;
    // Empties the list without freeing, because the tree now belongs to the expression. Deleting
    // here would leave the expression with dangling nodes.
    mNodes.Clear();
}

ZCalcSymbol* ZCalcParser::LocalSymbolOf(const ZCalcSymbol* symbol)
{
    if (mScopeRegistry == nullptr)
        return nullptr;
    // A data-source symbol's name is the measurement's name in brackets.
    const bool dataSource = symbol->mScopeKind == 4 && symbol->mName.size() >= 2;
    // Drops the first and last character of a data-source name: "[Speed]" has 7 characters, and
    // substr(1, 5) gives "Speed". The size test above keeps the subtraction from wrapping below
    // zero.
    const std::string name = dataSource ? symbol->mName.substr(1, symbol->mName.size() - 2) : symbol->mName;
    return CalcParserServices().SymbolInScopeOrNew(*mScopeRegistry, name, mScopeKind);
}

// Returns the parser to the state before a parse. Registry, catalogue, options and current scope
// kind survive. Pass false to keep mTokens, which Parse needs for its retry and for the error
// expression that may follow.
void ZCalcParser::Reset(bool clearTokens)
{
    ResetStatus(mStatus);
    mErrorSeen = false;
    mPrivateTarget = false;
    mAnalysisResult = 0;
    mScannerContext.Reset();
    // After a successful store the flag is false and the scope's expression is only let go.
    if (mOwnsExpression)
        CalcParserServices().DeleteParsedExpression(mExpression);
    mExpression = nullptr;
    mOwnsExpression = true;
    mNewTarget = nullptr;
    if (mPrivateTargetCopy != nullptr) {
        // The copy never owns the tree it may define: that belongs to an expression.
        mPrivateTargetCopy->mBody = nullptr;
        DeleteSymbol(mPrivateTargetCopy);
        mPrivateTargetCopy = nullptr;
    }
    mParenDepth = 0;
    mUnknownCharLength = 0;
    mUndefinedSymbols.Clear();
    mScanText.clear();
    if (clearTokens)
        mTokens.clear();
    mTypedSpellings.clear();
    FreeReferenceRecords();
    // Nodes of a statement that never completed.
    mNodes.ClearAndDeleteNodes();
}

void ZCalcParser::CreateScopeRegistry()
{
    mScopeRegistry.reset(CalcParserServices().NewScopeRegistry(this));
}

// The registry is made and destroyed through the services, so the smart pointer needs this deleter
// instead of a plain delete.
void ZCalcParser::ScopeRegistryDeleter::operator()(ZCalcScopeRegistry* registry) const
{
    CalcParserServices().DeleteScopeRegistry(registry);
}

ZCalcDataSourceManager* ZCalcParser::GetDataSourceManager() const
{
    return mScopeRegistry != nullptr ? CalcParserServices().SourceNamesOf(*mScopeRegistry) : nullptr;
}

// Hands the expression to the caller, who then has to free it. The parser forgets the pointer, so
// a later Reset cannot free it again.
ZCalcExpression* ZCalcParser::TakeExpression()
{
    ZCalcExpression* expression = mExpression;
    mExpression = nullptr;
    mOwnsExpression = true;
    return expression;
}

// ---- Parse driver ----

int ZCalcParser::ParseText(const QString& text, bool privateTarget)
{
    // The returned 0 says nothing about the outcome; read GetExpressionStatus for that.
    Parse(text.toStdString(), privateTarget);
    return 0;
}

int ZCalcParser::ParseUtf8(const std::string& text, bool privateTarget)
{
    Parse(text, privateTarget);
    return 0;
}

// Leaves an expression even for empty or faulty text, so callers have to look at its status rather
// than test for null. ParseText and ParseUtf8 both end up here.
void ZCalcParser::Parse(const std::string& text, bool privateTarget)
{
    // Has to come before mPrivateTarget is set, because Reset clears that flag.
    Reset(true);
    MakeCurrent();
    mPrivateTarget = privateTarget;
    if (text.empty()) {
        mStatus.mValidity = 4;
        mExpression = NewExpression(nullptr);
        mOwnsExpression = true;
        return;
    }

    // A name left of "=" that needs quotes gets them; one with blanks around it loses the blanks.
    std::string source = text;
    int equals = 0;
    bool trimmed = false;
    int nameStart = 0;
    int nameEnd = 0;
    const std::uint32_t quoteClass = AnalyseAssignment(text, equals, trimmed, nameStart, nameEnd);
    if (equals > 0 && quoteClass != 0)
        source = QuoteAssignmentName(text, equals, nameStart, nameEnd, false);
    else if (equals > 0 && trimmed)
        source = TrimAssignmentName(text, equals, nameStart, nameEnd, false);

    mStatus.mValidity = 0;
    RunGrammar(source);

    std::int32_t lexical = 0;
    int equalsToken = -1;
    // Validity codes count only after a reported error. Codes outside the list below skip the
    // token pass, so equalsToken stays -1 and there is no retry.
    const std::int32_t failed = mErrorSeen ? mStatus.mValidity : 0;
    if (failed == 3 || failed == kLexicalUnterminatedQuote || failed == kLexicalUnterminatedBracket ||
        failed == kLexicalUnknownCharacter || failed == 35) {
        lexical = failed == 3 ? 0 : failed;
        Tokenize(source);
        const ZCalcTokenDiagnosis diagnosis = DiagnoseTokenList();
        equalsToken = diagnosis.mFirstAssignment;
        const int tokenCount = static_cast<int>(mTokens.size());
        // Two cases qualify: one function name directly before the equals sign, or several tokens
        // before it.
        const bool retry = (equalsToken == 1 && diagnosis.mFunctionNameBeforeAssignment) ||
                           (equalsToken > 1 && tokenCount > equalsToken);
        if (retry) {
            // A function name or a name of several words before "=" becomes one quoted name.
            const ZCalcToken& last = mTokens[static_cast<std::size_t>(equalsToken - 1)];
            // Cuts just after the last token before the equals sign. In "a b = 3" the equals sign
            // is token 2, so the last name token is "b" at offset 2; the cut is 3 and the result
            // is "\"a b\" = 3".
            const std::size_t cut = std::min(
                source.size(), static_cast<std::size_t>(std::max(0, last.mOffset)) + last.mText.size());
            const std::string quoted = "\"" + source.substr(0, cut) + "\"" + source.substr(cut);
            // Status, location and unknown length are saved because the second run overwrites
            // them.
            const ZCalcExpressionStatus firstStatus = mStatus;
            std::int32_t firstLocation[4];
            std::copy(mErrorLocation, mErrorLocation + 4, firstLocation);
            const std::int32_t firstUnknownLength = mUnknownCharLength;
            // Keeps the tokens of the typed text, since MakeErrorExpression reads them if the
            // retry fails as well.
            Reset(false);
            mPrivateTarget = privateTarget;
            mStatus.mValidity = 0;
            RunGrammar(quoted);
            if (mErrorSeen) {
                // The quoted text failed too: what the first parse found describes the typed text.
                mStatus = firstStatus;
                std::copy(firstLocation, firstLocation + 4, mErrorLocation);
                mUnknownCharLength = firstUnknownLength;
            } else
                source = quoted;
        }
    }

    if (mErrorSeen) {
        // Widens the span to the whole run of unknown characters: start 3 and length 2 give end 5.
        if (lexical == kLexicalUnknownCharacter && mUnknownCharLength > 0)
            mErrorLocation[3] = mErrorLocation[1] + mUnknownCharLength;
        MakeErrorExpression(source, equalsToken, lexical);
    } else if (mExpression == nullptr) {
        // Blanks only: no statement came out.
        ZCalcNode* root = MakeExpressionString(source, 0, 0, &mNodes);
        root->mState = 4;
        mStatus.mValidity = 3;
        mExpression = NewExpression(root);
        mOwnsExpression = true;
        mNodes.Clear();
    }
    // Compares the tree with the text that was really parsed, which is why source takes the quoted
    // form after a successful retry.
    if (mExpression != nullptr && CalcParserServices().TreeOfExpression(*mExpression) != nullptr)
        MatchTextLayout(CalcParserServices().TreeOfExpression(*mExpression), source, mTypedSpellings);
}

void ZCalcParser::RunGrammar(const std::string& text)
{
    MakeCurrent();
    mScannerContext.Reset();
    // The added line feed gives the last statement an end even when the typed text has none.
    ZCalcScanner scanner(text + "\n");
    yy::CalculationParser grammar(*this, scanner);
    grammar.Parse();
    FlushUnknownCharacter();
    // Nodes of a statement the grammar gave up on.
    if (mErrorSeen)
        mNodes.ClearAndDeleteNodes();
}

// Keeps faulty text in an expression. If the first token is a name followed by the equals sign,
// the result is a bad assignment to that name with the rest as text; otherwise the whole text
// becomes one string node.
void ZCalcParser::MakeErrorExpression(const std::string& text, int equalsToken, std::int32_t lexicalCode)
{
    const std::int32_t begin = mErrorLocation[1];
    const std::int32_t length = mErrorLocation[3] - mErrorLocation[1];
    ZCalcNode* root = nullptr;
    ZCalcSymbol* target =
        equalsToken == 1 && mTokens.size() >= 2 ? DeclareName(mTokens[0].mText, mScopeKind, true) : nullptr;
    if (target != nullptr && target->mScopeKind != mScopeKind && mScopeRegistry != nullptr) {
        // The name is kept in the current scope, not in the one it was found in.
        if (ZCalcSymbol* local = LocalSymbolOf(target)) {
            target = local;
            mStatus.mFlags |= kFlagTargetMoved;
        }
    }
    if (target != nullptr) {
        // Start of the right side: the third token, or one past the equals sign if nothing
        // follows. "x = 3 +" gives offset 4 and the text "3 +"; "x =" gives 3, the end of the
        // text.
        const std::size_t offset =
            std::min(text.size(), static_cast<std::size_t>(std::max(
                                      0, mTokens.size() > 2 ? mTokens[2].mOffset : mTokens[1].mOffset + 1)));
        root = CreateNode(kNodeBadAssignment, &mNodes);
        root->SetSymbol(target);
        // The error column is made relative to the stored part: column 6 with offset 4 is stored
        // as 2.
        root->mRight = MakeExpressionString(text.substr(offset), begin - static_cast<std::int32_t>(offset),
                                            length, &mNodes);
        target->mKind = kSymbolUndefined;
        root->mState = 4;
        // Only the name and the equals sign were typed, so this is an assignment without a value,
        // with state and validity 2 as in MakeDataAssignment.
        if (mTokens.size() == 2) {
            root->mState = 2;
            mStatus.mValidity = 2;
        }
    } else {
        root = MakeExpressionString(text, begin, length, &mNodes);
        root->mState = 4;
    }
    // Comes after the branches, so a lexical code also replaces the 2 set there.
    if (lexicalCode != 0)
        mStatus.mValidity = lexicalCode;
    if (mOwnsExpression)
        CalcParserServices().DeleteParsedExpression(mExpression);
    mExpression = NewExpression(root);
    mOwnsExpression = true;
    // Must follow NewExpression, which is given the error status. From here on mStatus holds the
    // reset values, and the error has to be asked of the expression.
    ResetStatus(mStatus);
    mNodes.Clear();
}

// ---- Interface operations ----

bool ZCalcParser::BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId)
{
    return mScopeRegistry != nullptr &&
           CalcParserServices().BindSourceName(*mScopeRegistry, displayName, sourceId);
}

ZCalcSymbol* ZCalcParser::FindDataSourceSymbol(const std::string& name)
{
    return mScopeRegistry != nullptr ? CalcParserServices().SourceSymbolOfBracketedName(*mScopeRegistry, name)
                                     : nullptr;
}

// Rewrites text with the name quoted or trimmed and returns that name apart. Without an assignment
// it returns true and leaves all three arguments alone. It returns false for a name containing a
// bracket, but the arguments have been updated by then.
bool ZCalcParser::SplitAssignment(QString& text, QString& name, std::uint32_t& quoteClass)
{
    std::string source = text.toStdString();
    // Line breaks are replaced one for one, so the offsets found below fit the text.
    std::replace_if(
        source.begin(), source.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    int equals = 0;
    bool trimmed = false;
    int nameStart = 0;
    int nameEnd = 0;
    const std::uint32_t needsQuotes = AnalyseAssignment(source, equals, trimmed, nameStart, nameEnd);
    if (equals <= 0)
        return true;
    quoteClass = 0;
    std::string found;
    if (needsQuotes != 0) {
        // Copied out before source is rewritten, as nameStart and nameEnd refer to the old text.
        found = "\"" + source.substr(nameStart, nameEnd - nameStart) + "\"";
        source = QuoteAssignmentName(source, equals, nameStart, nameEnd, false);
        quoteClass = needsQuotes;
    } else if (trimmed) {
        found = source.substr(nameStart, nameEnd - nameStart);
        source = TrimAssignmentName(source, equals, nameStart, nameEnd, false);
        if (!found.empty() && found.front() == '"')
            quoteClass = ClassifyName(found);
    } else {
        found = source.substr(0, equals);
        if (!found.empty() && found.front() == '"' && !ContainsUnderscore(found))
            quoteClass = ClassifyName(found);
    }
    text = QString::fromStdString(source);
    name = QString::fromStdString(found);
    return found.find_first_of("[]") == std::string::npos;
}

// Makes the result of a private parse count for the real symbol. Kind, value and quote class are
// copied only on request, but the tree is pointed back to the original either way. The copy itself
// lives until the next Reset or private statement.
void ZCalcParser::CommitPrivateTarget(bool copyValues)
{
    if (mPrivateTargetCopy == nullptr)
        return;
    ZCalcSymbol* original = mPrivateTargetCopy->mLink;
    if (original == nullptr)
        return;
    if (copyValues) {
        original->mKind = mPrivateTargetCopy->mKind;
        original->mValue = mPrivateTargetCopy->mValue;
        original->mQuoteClass = mPrivateTargetCopy->mQuoteClass;
    }
    ZCalcNode* root = mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    if (root != nullptr && root->mKind == kNodeAssignment && root->GetSymbol() == mPrivateTargetCopy)
        root->SetSymbol(original);
}

// Makes an assignment to name with no value yet. It returns false, with the previous expression
// already gone, when the name cannot be declared.
bool ZCalcParser::MakeDataAssignment(const QString& name, bool mark)
{
    // Never the data-source symbol of that name: the line names it, it does not redefine it.
    ZCalcSymbol* symbol = DeclareName(name.toStdString(), mScopeKind, false);
    Reset(true);
    if (symbol == nullptr)
        return false;
    symbol->mKind = kSymbolUndefined;
    ZCalcNode* root = CreateNode(kNodeBadAssignment, &mNodes);
    root->SetSymbol(symbol);
    root->mRight = MakeExpressionString(std::string(), 0, 0, &mNodes);
    root->mState = 2;
    mStatus.mValidity = 2;
    // The flag has to be in mStatus before NewExpression receives it.
    if (mark)
        mStatus.mFlags |= kFlagDataAssignment;
    mExpression = NewExpression(root);
    mOwnsExpression = true;
    mNodes.Clear();
    return true;
}

// Lists the undefined symbols that no line of the given scope uses. Without such a scope every
// undefined symbol is listed.
bool ZCalcParser::ListUndefinedSymbols(QStringList& names, int scopeKind)
{
    names.clear();
    const ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    for (int i = 0; i < mUndefinedSymbols.Count(); ++i) {
        const ZCalcSymbol* symbol = mUndefinedSymbols.At(i);
        if (container == nullptr ||
            CalcParserServices().LineUsingSymbolInScope(*container, symbol, false) < 0)
            names.append(QString::fromStdString(symbol->mName));
    }
    return !names.isEmpty();
}

bool ZCalcParser::IsUndefinedSymbol(const ZCalcSymbol* symbol) const
{
    return symbol != nullptr && mUndefinedSymbols.Contains(symbol);
}

bool ZCalcParser::RewriteNegCalls()
{
    ZCalcNode* root = mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    // The scope operator picks the free function that works on the tree; inside the class the
    // plain name would find this member. The analysis is repeated only when the tree changed.
    if (root == nullptr || !::RewriteNegCalls(root))
        return false;
    AnalyseExpression(mExpression);
    mStatus = CalcParserServices().StatusOfExpression(*mExpression);
    return true;
}

ZCalcScopeContainer* ZCalcParser::GetScopeContainer(int scopeKind) const
{
    return mScopeRegistry != nullptr ? CalcParserServices().ScopeOfKind(*mScopeRegistry, scopeKind) : nullptr;
}

// A null container removes the scope of that kind instead of adding one.
bool ZCalcParser::SetScopeContainer(int scopeKind, ZCalcScopeContainer* container)
{
    if (mScopeRegistry == nullptr)
        return false;
    if (container != nullptr)
        CalcParserServices().AddScope(*mScopeRegistry, container);
    else
        CalcParserServices().RemoveScopeOfKind(*mScopeRegistry, scopeKind);
    return true;
}

// Offers the current expression to a scope line. On result 0 the scope owns it and the parser
// keeps a mere pointer for queries; on failure the parser still owns it. Returns -1 without a
// scope or an expression.
int ZCalcParser::StoreExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                 ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    if (container == nullptr || mExpression == nullptr)
        return -1;
    int lineIndex = -1;
    if (CalcParserServices().SetScopeLine(*container, line, mExpression, allowDuplicate, sourceId,
                                          transaction, &lineIndex) == 0)
        mOwnsExpression = false;
    return lineIndex;
}

int ZCalcParser::StoreExpressionInCurrentScope(int line, bool allowDuplicate, const QUuid& sourceId,
                                               ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return StoreExpression(mScopeKind, line, allowDuplicate, sourceId, transaction);
}

// Uses the same handover as StoreExpression, but through the insert operation of the scope.
int ZCalcParser::InsertExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                  ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    if (container == nullptr || mExpression == nullptr)
        return -1;
    int lineIndex = -1;
    if (CalcParserServices().InsertScopeLine(*container, line, mExpression, allowDuplicate, sourceId,
                                             transaction, &lineIndex) == 0)
        mOwnsExpression = false;
    return lineIndex;
}

int ZCalcParser::AppendExpression(int scopeKind)
{
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    if (container == nullptr || mExpression == nullptr)
        return -1;
    int lineIndex = -1;
    // Ownership passes only on 0; otherwise the next Reset still frees the expression.
    if (CalcParserServices().AppendScopeLine(*container, mExpression, &lineIndex) == 0)
        mOwnsExpression = false;
    return lineIndex;
}

// A failed parse does not stop the store, because Parse leaves an error expression that goes into
// the line like any other.
int ZCalcParser::ParseAndStoreExpression(const QString& text, int scopeKind, int line, bool allowDuplicate,
                                         const QUuid& sourceId,
                                         ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    Reset(true);
    ParseText(text, false);
    return StoreExpression(scopeKind, line, allowDuplicate, sourceId, transaction);
}

std::uint32_t ZCalcParser::GetRootKind() const
{
    return mExpression != nullptr && CalcParserServices().TreeOfExpression(*mExpression) != nullptr
               ? CalcParserServices().TreeOfExpression(*mExpression)->mKind
               : 0;
}

// Asks the expression instead of mStatus, which MakeErrorExpression resets. With no expression the
// caller gets a default status.
void ZCalcParser::GetExpressionStatus(ZCalcExpressionStatus& status) const
{
    if (mExpression != nullptr)
        status = CalcParserServices().StatusOfExpression(*mExpression);
    else
        status = ZCalcExpressionStatus();
}

// For a private parse the root names the copy; pass true to get the symbol behind it. Bad
// assignments have a target too, whereas other trees except function definitions give null.
ZCalcSymbol* ZCalcParser::GetAssignedSymbol(bool original) const
{
    const ZCalcNode* root =
        mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    if (root == nullptr)
        return nullptr;
    if (root->mKind == kNodeFunctionDefinition)
        return root->GetSymbol();
    if (root->mKind != kNodeAssignment && root->mKind != kNodeBadAssignment)
        return nullptr;
    ZCalcSymbol* target = root->GetSymbol();
    if (original && target != nullptr && target == mPrivateTargetCopy && target->mLink != nullptr)
        return target->mLink;
    return target;
}

// On false, neither output is written. Otherwise defined tells whether the symbol has a body.
bool ZCalcParser::GetAssignedSourceId(QUuid& sourceId, bool& defined) const
{
    if ((mStatus.mFlags & 0x4) == 0)
        return false;
    const ZCalcNode* root =
        mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    const ZCalcSymbol* target = root != nullptr ? root->GetSymbol() : nullptr;
    if (target == nullptr)
        return false;
    sourceId = target->mSourceId;
    defined = target->mBody != nullptr;
    return true;
}

// An existing assignment, good or bad, only changes its symbol. Any other tree becomes the right
// side of a new assignment, so "a + 1" retargeted to b reads "b = a + 1". The expression is then
// analysed again.
bool ZCalcParser::RetargetAssignment(const QString& name, int scopeKind)
{
    ZCalcNode* root = mExpression != nullptr ? CalcParserServices().TreeOfExpression(*mExpression) : nullptr;
    ZCalcScopeContainer* container = GetScopeContainer(scopeKind);
    if (root == nullptr || container == nullptr)
        return false;
    ZCalcSymbol* target = CalcParserServices().SymbolOfScopeOrNew(*container, name.toUtf8().constData());
    if (target == nullptr)
        return false;
    if (root->mKind == kNodeAssignment || root->mKind == kNodeBadAssignment)
        root->SetSymbol(target);
    else {
        CalcParserServices().SwapTreeOfExpression(*mExpression, MakeAssignment(target, root));
        // The new root now belongs to the expression, so it must leave the list before a Reset
        // could delete it.
        mNodes.Clear();
    }
    AnalyseExpression(mExpression);
    mStatus = CalcParserServices().StatusOfExpression(*mExpression);
    return true;
}

void ZCalcParser::MarkDataAssignment()
{
    if (mExpression != nullptr)
        CalcParserServices().AddStatusFlags(*mExpression, kFlagDataAssignment, 0);
}

// The two callbacks hold the plain manager pointer, so the context must not be used after that
// manager is gone. Without a manager they stay unset.
void ZCalcParser::FillRenderContext(ZCalcRenderContext& context, const ZCalcExpressionStatus& status) const
{
    context.mCatalogue = mCatalogue;
    context.mDecimalComma = mDecimalComma;
    context.mValidity = status.mValidity;
    context.mResultType = status.mResultType;
    context.mValue = status.mValue;
    if (const ZCalcDataSourceManager* sources = GetDataSourceManager()) {
        context.mUnitName = [sources](const ZCalcSymbol* symbol, std::int32_t unitCode) {
            return CalcParserServices().UnitNameOfSource(*sources, symbol, unitCode);
        };
        context.mDataSetName = [sources](const ZCalcSymbol* symbol, std::int32_t group, std::int32_t number) {
            return CalcParserServices().DataSetNameOfSource(*sources, symbol, group, number);
        };
    }
}

// Returns -1 when there is no expression. An expression without a tree gives 0 and empty text.
int ZCalcParser::RenderInfix(QString& text) const
{
    text.clear();
    if (mExpression == nullptr)
        return -1;
    ZCalcRenderContext context;
    FillRenderContext(context, CalcParserServices().StatusOfExpression(*mExpression));
    if (CalcParserServices().TreeOfExpression(*mExpression) != nullptr) {
        ZCalcRenderer renderer(context, CalcParserServices().TreeOfExpression(*mExpression), false, false,
                               false, false, false);
        renderer.RenderText(text);
    }
    return 0;
}

namespace {

// The tree of a scope line, or of the current expression for a negative line.
const ZCalcNode* TreeOf(const ZCalcExpression* current, const ZCalcScopeContainer* container, int line)
{
    if (line < 0)
        return current != nullptr ? CalcParserServices().TreeOfExpression(*current) : nullptr;
    return container != nullptr ? CalcParserServices().TreeOfScopeLine(*container, line) : nullptr;
}

} // namespace

// A negative line selects the current expression, for which no scope is needed.
bool ZCalcParser::ShowExpressionTree(ICalcTreeSink* sink, int scopeKind, int line) const
{
    const ZCalcNode* tree = TreeOf(mExpression, GetScopeContainer(scopeKind), line);
    if (tree == nullptr || sink == nullptr)
        return false;
    ShowTree(sink, tree);
    return true;
}

// Prints as UTF-8 with a context that lacks status and source-name callbacks, unlike RenderInfix.
bool ZCalcParser::DumpExpression(std::FILE* stream, int scopeKind, int line) const
{
    const ZCalcNode* tree = TreeOf(mExpression, GetScopeContainer(scopeKind), line);
    if (tree == nullptr || stream == nullptr)
        return false;
    ZCalcRenderContext context;
    context.mCatalogue = mCatalogue;
    context.mDecimalComma = mDecimalComma;
    ZCalcRenderer renderer(context, tree, false, false, false, false, false);
    QString text;
    renderer.RenderText(text);
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
    return true;
}

bool ZCalcParser::DumpScope(int scopeKind) const
{
    return GetScopeContainer(scopeKind) != nullptr;
}

void ZCalcParser::DumpDataSourceSymbols(int detailed) const
{
    if (const ZCalcDataSourceManager* manager = GetDataSourceManager())
        CalcParserServices().PrintSourceNames(*manager, detailed != 0);
}
