#include "ZCalcGrammar.h"

#include "ZCalcGrammarHost.h"
#include "ZCalcNode.h"
#include "ZCalcSymbol.h"
#include "ZCalcTrace.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace {

struct Token
{
    std::int32_t mCode = kTokenEnd;
    ZCalcTokenValue mValue;
    ZCalcTokenLocation mLocation;
};

// A built subtree and its height (a single node has height 1). Heights are kept beside the nodes, so
// checking them never reads a node the host may already have freed.
struct Subtree
{
    ZCalcNode* mNode = nullptr;
    int mHeight = 0;
};

bool IsTermStart(std::int32_t code)
{
    switch (code) {
    case kTokenNumber:
    case kTokenDegreeNumber:
    case kTokenName:
    case kTokenFunctionName:
    case kTokenUserFunctionName:
    case kTokenBracketName:
    case kTokenLParen:
    case kTokenUnaryMinus:
        return true;
    default:
        return false;
    }
}

bool IsSeparator(std::int32_t code)
{
    return code == kTokenComma || code == kTokenSemicolon;
}

bool IsComparisonKind(std::int32_t kind)
{
    return kind >= static_cast<std::int32_t>(kNodeGreater) &&
           kind <= static_cast<std::int32_t>(kNodeLessEqual);
}

// "line.column", then the last column (end column - 1) when the token reaches past its first column.
std::string LocationText(const ZCalcTokenLocation& location)
{
    std::string text = std::to_string(location.mBeginLine) + "." + std::to_string(location.mBeginColumn);
    const std::int32_t lastColumn = location.mEndColumn - 1;
    if (location.mEndLine > location.mBeginLine)
        text += "-" + std::to_string(location.mEndLine) + "." + std::to_string(lastColumn);
    else if (lastColumn > location.mBeginColumn)
        text += "-" + std::to_string(lastColumn);
    return text;
}

// Height of a small subtree the host built; stops counting past the limit.
int HeightOf(const ZCalcNode* node, int limit)
{
    if (!node)
        return 0;
    if (limit <= 0)
        return 1;
    return 1 + std::max(HeightOf(WalkLeft(node), limit - 1), HeightOf(WalkRight(node), limit - 1));
}

} // namespace

namespace yy {

// The rules of one parse. It also stands between scanner and host: a lexical error or an unbalanced ")"
// reported while scanning makes the host free the nodes built so far, and the parse must not look into
// them afterwards.
class CalculationParser::Rules final : public ZCalcScannerHost
{
public:
    Rules(CalculationParser& parser, ZCalcGrammarHost& host, ZCalcScanner& scanner)
        : mParser(parser), mHost(host), mScanner(scanner), mNodes(host.Nodes())
    {
    }

    int Line();

    bool IsDecimalComma() const override { return mHost.IsDecimalComma(); }
    ZCalcScannerContext& ScannerContext() override { return mHost.ScannerContext(); }
    std::int32_t CurrentScopeKind() const override { return mHost.CurrentScopeKind(); }
    void SetTokenLocation(const ZCalcTokenLocation& location) override { mHost.SetTokenLocation(location); }
    ZCalcSymbol* LookUpName(const std::string& text) override { return mHost.LookUpName(text); }
    ZCalcSymbol* DeclareName(const std::string& text, std::int32_t scopeKind, bool undefined) override
    {
        return mHost.DeclareName(text, scopeKind, undefined);
    }
    ZCalcMeasurementReference* ResolveBracketName(const std::string& text) override
    {
        return mHost.ResolveBracketName(text);
    }
    void OpenParenthesis() override
    {
        ++mParenDepth;
        mHost.OpenParenthesis();
    }
    void CloseParenthesis(std::int32_t beginLine) override
    {
        if (--mParenDepth < 0)
            mNodesReleased = true;
        mHost.CloseParenthesis(beginLine);
    }
    void ReportLexicalError(std::int32_t code, const std::string& text,
                            const ZCalcTokenLocation& location) override
    {
        mNodesReleased = true;
        mHost.ReportLexicalError(code, text, location);
    }
    void ReportListedLexicalError(std::int32_t code, const std::string& text,
                                  const ZCalcTokenLocation& location) override
    {
        mNodesReleased = true;
        mHost.ReportListedLexicalError(code, text, location);
    }
    void RecordListedToken(std::int32_t code, const std::string& text) override
    {
        mHost.RecordListedToken(code, text);
    }

private:
    const Token& Peek(std::size_t ahead = 0);
    std::int32_t PeekCode(std::size_t ahead = 0) { return Peek(ahead).mCode; }
    Token Take();
    bool Expect(std::int32_t code);
    void Fail();
    bool Enter(int ancestors);
    int End();
    int Complete(ZCalcNode* root);

    Subtree Made(ZCalcNode* node, int height);
    Subtree Join(std::uint32_t kind, Subtree left, Subtree right);
    Subtree Negate(Subtree operand);
    bool TakeSeparator();
    int TakeMinusSigns();
    Subtree Negated(Subtree value, int times);
    Subtree Number(const Token& token, bool degrees);
    Subtree SymbolReference(const Token& token);
    Subtree WithSuperscript(Subtree base);

    Subtree Expression(int ancestors);
    Subtree Term(int ancestors);
    Subtree Product(Subtree first, int ancestors);
    Subtree Divisor(int ancestors);
    Subtree SignedOperand(int ancestors);
    Subtree Primary(int ancestors);
    Subtree Arguments(int ancestors);

    Subtree Range();
    Subtree Bound();
    Subtree Step();
    Subtree Quantity();
    Subtree Divided(Subtree value);

    int Assignment();
    int FunctionDefinition();
    void DiscardParameters(const std::vector<ZCalcSymbol*>& parameters);
    bool Statement(int nesting);

    CalculationParser& mParser;
    ZCalcGrammarHost& mHost;
    ZCalcScanner& mScanner;
    ZCalcNodeList* mNodes;
    // Tokens read but not yet used; a deque keeps references to its elements valid while it grows.
    std::deque<Token> mAhead;
    // Moved by the scanner from token to token.
    ZCalcTokenLocation mScanLocation;
    bool mFailed = false;
    bool mNodesReleased = false;
    int mParenDepth = 0;
};

const Token& CalculationParser::Rules::Peek(std::size_t ahead)
{
    while (mAhead.size() <= ahead) {
        Token token;
        token.mCode = mScanner.NextToken(token.mValue, mScanLocation, *this);
        token.mLocation = mScanLocation;
        mAhead.push_back(std::move(token));
    }
    return mAhead[ahead];
}

Token CalculationParser::Rules::Take()
{
    Peek();
    Token token = std::move(mAhead.front());
    mAhead.pop_front();
    return token;
}

bool CalculationParser::Rules::Expect(std::int32_t code)
{
    if (PeekCode() != code) {
        Fail();
        return false;
    }
    Take();
    return true;
}

void CalculationParser::Rules::Fail()
{
    if (mFailed)
        return;
    mFailed = true;
    // The error is placed at the token that could not be used.
    const ZCalcTokenLocation location = Peek().mLocation;
    // Records of bracketed names read ahead go back through the host, which releases them, before the
    // error report frees the nodes of the parse.
    for (Token& token : mAhead) {
        if (token.mValue.mReference)
            mHost.MakeReference(std::exchange(token.mValue.mReference, nullptr));
    }
    mParser.Error(location, "syntax error");
}

// A node that would end up deeper than the tree walkers go is a syntax error; checking the ancestors a
// rule's result will at least have bounds the recursion before anything is built.
bool CalculationParser::Rules::Enter(int ancestors)
{
    if (mFailed)
        return false;
    if (ancestors >= kMaxCalcTreeDepth) {
        Fail();
        return false;
    }
    return true;
}

int CalculationParser::Rules::End()
{
    if (PeekCode() != kTokenEnd) {
        Fail();
        return 1;
    }
    return 0;
}

int CalculationParser::Rules::Complete(ZCalcNode* root)
{
    mHost.CompleteStatement(root);
    return End();
}

Subtree CalculationParser::Rules::Made(ZCalcNode* node, int height)
{
    if (height > kMaxCalcTreeDepth) {
        Fail();
        return {};
    }
    return {node, height};
}

Subtree CalculationParser::Rules::Join(std::uint32_t kind, Subtree left, Subtree right)
{
    if (mFailed)
        return {};
    // A missing entry of an argument list becomes an EmptyParam node.
    const int missing = kind == kNodeArgumentList ? 1 : 0;
    const int height =
        1 + std::max(left.mNode ? left.mHeight : missing, right.mNode ? right.mHeight : missing);
    ZCalcNode* node = IsComparisonKind(static_cast<std::int32_t>(kind))
                          ? MakeNode(kind, left.mNode, right.mNode, mNodes)
                          : MakeOperator(kind, left.mNode, right.mNode, mNodes);
    return Made(node, height);
}

Subtree CalculationParser::Rules::Negate(Subtree operand)
{
    if (mFailed)
        return {};
    // Folding a minus into a literal reads the operand, which the host may have freed by now.
    if (mNodesReleased)
        return Made(MakeNode(kNodeUnaryMinus, operand.mNode, nullptr, mNodes), operand.mHeight + 1);
    ZCalcNode* node = MakeOperator(kNodeUnaryMinus, operand.mNode, nullptr, mNodes);
    return node == operand.mNode ? operand : Made(node, operand.mHeight + 1);
}

// After an entry of a list in parentheses: true when a separator was taken, false at ")" or after a
// syntax error.
bool CalculationParser::Rules::TakeSeparator()
{
    const std::int32_t code = PeekCode();
    if (IsSeparator(code)) {
        Take();
        return true;
    }
    if (code != kTokenRParen)
        Fail();
    return false;
}

// Minus signs in a row are counted rather than recursed into.
int CalculationParser::Rules::TakeMinusSigns()
{
    int count = 0;
    while (PeekCode() == kTokenUnaryMinus) {
        Take();
        ++count;
    }
    return count;
}

Subtree CalculationParser::Rules::Negated(Subtree value, int times)
{
    for (; times > 0 && !mFailed; --times)
        value = Negate(value);
    return mFailed ? Subtree{} : value;
}

Subtree CalculationParser::Rules::Number(const Token& token, bool degrees)
{
    return {mHost.MakeNumberFromText(token.mValue.mText, degrees, false), 1};
}

Subtree CalculationParser::Rules::SymbolReference(const Token& token)
{
    return {mHost.MakeSymbolReference(token.mValue.mSymbol), 1};
}

Subtree CalculationParser::Rules::WithSuperscript(Subtree base)
{
    if (mFailed || PeekCode() != kTokenSuperscript)
        return base;
    const Token exponent = Take();
    return Join(kNodeSuperscriptPower, base,
                {mHost.MakeNumberFromText(exponent.mValue.mText, false, true), 1});
}

int CalculationParser::Rules::Line()
{
    switch (PeekCode()) {
    case kTokenEnd:
        return 0;
    case kTokenNewline:
        Take();
        WriteCalcPrompt();
        return End();
    case kTokenListed:
        while (PeekCode() == kTokenListed)
            Take();
        return Expect(kTokenNewline) ? End() : 1;
    case kTokenLBrace: {
        Take();
        const std::int32_t code = PeekCode();
        if (code == kTokenUserFunctionName || (code == kTokenName && PeekCode(1) == kTokenLParen))
            return FunctionDefinition();
        const Subtree range = Range();
        if (mFailed || !Expect(kTokenRBrace) || !Expect(kTokenNewline))
            return 1;
        return Complete(range.mNode);
    }
    case kTokenName:
        if (PeekCode(1) == kTokenAssign)
            return Assignment();
        break;
    default:
        break;
    }
    const Subtree expression = Expression(0);
    if (mFailed || !Expect(kTokenNewline))
        return 1;
    return Complete(expression.mNode);
}

int CalculationParser::Rules::Assignment()
{
    const Token name = Take();
    Take();
    Subtree value;
    if (PeekCode() == kTokenLBrace) {
        Take();
        value = Range();
        if (mFailed || !Expect(kTokenRBrace))
            return 1;
    } else {
        value = Expression(1);
        if (mFailed)
            return 1;
    }
    // The Assignment node adds one level above the value.
    if (value.mHeight + 1 > kMaxCalcTreeDepth) {
        Fail();
        return 1;
    }
    if (!Expect(kTokenNewline))
        return 1;
    return Complete(mHost.MakeAssignment(name.mValue.mSymbol, value.mNode));
}

int CalculationParser::Rules::FunctionDefinition()
{
    const Token name = Take();
    if (!Expect(kTokenLParen))
        return 1;
    // Names separated by "," or ";", any of them missing (null).
    std::vector<ZCalcSymbol*> parameters;
    if (PeekCode() != kTokenRParen) {
        do {
            parameters.push_back(PeekCode() == kTokenName ? Take().mValue.mSymbol : nullptr);
        } while (TakeSeparator());
        if (mFailed)
            return 1;
    }
    Take();
    DiscardParameters(parameters);
    if (!Expect(kTokenRBrace) || !Expect(kTokenAssign) || !Statement(0) || !Expect(kTokenNewline))
        return 1;
    return Complete(mHost.MakeAssignmentWithoutValue(name.mValue.mSymbol));
}

// The definition is refused, but its parameters become variables as they would in an accepted one; the
// parameter list itself is not kept.
void CalculationParser::Rules::DiscardParameters(const std::vector<ZCalcSymbol*>& parameters)
{
    ZCalcReferenceCell* list = nullptr;
    std::vector<ZCalcSymbol*> empties;
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
        ZCalcSymbol* symbol = *it;
        if (!symbol) {
            symbol = MakeEmptyParameterSymbol();
            empties.push_back(symbol);
        }
        list = MakeParameterCell(symbol, list);
    }
    FreeReferenceList(list);
    for (ZCalcSymbol* empty : empties)
        DeleteSymbol(empty);
}

// An expression and ";", or statements in braces; the nodes stay in the host's list and are not used.
bool CalculationParser::Rules::Statement(int nesting)
{
    if (!Enter(nesting))
        return false;
    if (PeekCode() == kTokenLBrace) {
        Take();
        while (!mFailed && (IsTermStart(PeekCode()) || PeekCode() == kTokenLBrace))
            Statement(nesting + 1);
        return !mFailed && Expect(kTokenRBrace);
    }
    Expression(0);
    return !mFailed && Expect(kTokenSemicolon);
}

Subtree CalculationParser::Rules::Expression(int ancestors)
{
    if (!Enter(ancestors))
        return {};
    Subtree value = Term(ancestors);
    while (!mFailed) {
        const Token& next = Peek();
        std::uint32_t kind = kNodeInvalid;
        if (next.mCode == kTokenPlus) {
            kind = kNodeAdd;
        } else if (next.mCode == kTokenMinus) {
            kind = kNodeSubtract;
        } else if (next.mCode == kTokenCompare && IsComparisonKind(next.mValue.mInteger)) {
            kind = static_cast<std::uint32_t>(next.mValue.mInteger);
        } else {
            break;
        }
        Take();
        const Subtree right = Term(ancestors + 1);
        value = Join(kind, value, right);
    }
    return mFailed ? Subtree{} : value;
}

Subtree CalculationParser::Rules::Term(int ancestors)
{
    if (!Enter(ancestors))
        return {};
    const int minusSigns = TakeMinusSigns();
    Subtree value = Primary(ancestors);
    if (mFailed)
        return {};
    if (IsTermStart(PeekCode())) {
        const Subtree rest = Term(ancestors + 1);
        value = Join(kNodeImpliedMultiply, value, rest);
    } else {
        value = Product(value, ancestors);
    }
    return Negated(value, minusSigns);
}

Subtree CalculationParser::Rules::Product(Subtree first, int ancestors)
{
    Subtree value = first;
    bool powered = false;
    if (PeekCode() == kTokenPower) {
        Take();
        const Subtree exponent = SignedOperand(ancestors + 1);
        value = Join(kNodePower, value, exponent);
        powered = true;
    } else if (PeekCode() == kTokenSuperscript) {
        value = WithSuperscript(value);
        powered = true;
    }
    if (mFailed)
        return {};
    // After a power, juxtaposition takes the whole rest of the expression: "x^2 y + 1" is x^2 (y + 1).
    if (powered && IsTermStart(PeekCode())) {
        const Subtree rest = Expression(ancestors + 1);
        return Join(kNodeMultiply, value, rest);
    }
    while (!mFailed) {
        const std::int32_t code = PeekCode();
        if (code == kTokenTimes) {
            Take();
            const Subtree rest = Term(ancestors + 1);
            return Join(kNodeMultiply, value, rest);
        }
        if (code != kTokenDivide)
            return value;
        Take();
        const Subtree divisor = Divisor(ancestors + 1);
        value = Join(kNodeDivide, value, divisor);
        if (!mFailed && IsTermStart(PeekCode())) {
            const Subtree rest = Term(ancestors + 1);
            return Join(kNodeMultiply, value, rest);
        }
    }
    return {};
}

// In a divisor the minus sign binds before the power: "a/-x^2" divides by (-x)^2.
Subtree CalculationParser::Rules::Divisor(int ancestors)
{
    const Subtree value = SignedOperand(ancestors);
    if (mFailed)
        return {};
    if (PeekCode() == kTokenPower) {
        Take();
        const Subtree exponent = SignedOperand(ancestors + 1);
        return Join(kNodePower, value, exponent);
    }
    return WithSuperscript(value);
}

Subtree CalculationParser::Rules::SignedOperand(int ancestors)
{
    if (!Enter(ancestors))
        return {};
    const int minusSigns = TakeMinusSigns();
    return Negated(Primary(ancestors), minusSigns);
}

Subtree CalculationParser::Rules::Primary(int ancestors)
{
    if (!Enter(ancestors))
        return {};
    switch (PeekCode()) {
    case kTokenNumber:
        return WithSuperscript(Number(Take(), false));
    case kTokenDegreeNumber:
        return Number(Take(), true);
    case kTokenName:
        return WithSuperscript(SymbolReference(Take()));
    case kTokenBracketName: {
        Token name = Take();
        ZCalcNode* node = mHost.MakeReference(std::exchange(name.mValue.mReference, nullptr));
        return WithSuperscript(Made(node, HeightOf(node, kMaxCalcTreeDepth)));
    }
    case kTokenFunctionName:
    case kTokenUserFunctionName: {
        const Token name = Take();
        if (!Expect(kTokenLParen))
            return {};
        const Subtree arguments = Arguments(ancestors + 1);
        if (mFailed || !Expect(kTokenRParen))
            return {};
        const Subtree call =
            Made(MakeCall(name.mValue.mSymbol, arguments.mNode, mNodes), arguments.mHeight + 1);
        return WithSuperscript(call);
    }
    case kTokenLParen: {
        Take();
        const Subtree inner = Expression(ancestors + 1);
        if (mFailed || !Expect(kTokenRParen))
            return {};
        return Made(MakeParentheses(inner.mNode, mNodes), inner.mHeight + 1);
    }
    default:
        Fail();
        return {};
    }
}

// Nothing, one expression, or entries separated by "," or ";" (any of them missing) that nest to the
// right: f(a, b, c) is ArgumentList(a, ArgumentList(b, c)). The entries are collected in a loop and the
// list is built from its end.
Subtree CalculationParser::Rules::Arguments(int ancestors)
{
    if (PeekCode() == kTokenRParen)
        return {};
    std::vector<Subtree> entries;
    do {
        // Entry k lies below at least k list cells.
        const int entryAncestors = ancestors + static_cast<int>(entries.size());
        if (!Enter(entryAncestors))
            return {};
        Subtree entry;
        const std::int32_t code = PeekCode();
        const bool missing = IsSeparator(code) || (code == kTokenRParen && !entries.empty());
        if (!missing) {
            entry = Expression(entryAncestors);
            if (mFailed)
                return {};
        }
        entries.push_back(entry);
    } while (TakeSeparator());
    if (mFailed)
        return {};
    Subtree rest = entries.back();
    for (auto it = entries.rbegin() + 1; it != entries.rend() && !mFailed; ++it)
        rest = Join(kNodeArgumentList, *it, rest);
    return mFailed ? Subtree{} : rest;
}

// bound ".." bound ";" (step or the reals sign); the braces are read by the line.
Subtree CalculationParser::Rules::Range()
{
    const Subtree from = Bound();
    if (mFailed || !Expect(kTokenDots))
        return {};
    const Subtree to = Bound();
    if (mFailed || !Expect(kTokenSemicolon))
        return {};
    Subtree step;
    if (PeekCode() == kTokenReals) {
        Take();
    } else {
        step = Step();
        if (mFailed)
            return {};
    }
    const int height = 1 + std::max(1 + std::max(from.mHeight, to.mHeight), step.mHeight);
    return Made(MakeModelRange(from.mNode, to.mNode, step.mNode, mNodes), height);
}

Subtree CalculationParser::Rules::Bound()
{
    const std::int32_t code = PeekCode();
    if (code == kTokenInfinity) {
        const Token infinity = Take();
        return {MakeInfinity(infinity.mValue.mText.c_str(), mNodes), 1};
    }
    if (code == kTokenUnaryMinus) {
        Take();
        return Negate(Quantity());
    }
    return Quantity();
}

Subtree CalculationParser::Rules::Step()
{
    const std::int32_t code = PeekCode();
    if (code == kTokenUnaryMinus) {
        Take();
        return Negate(Quantity());
    }
    if (code == kTokenUnaryPlus) {
        Take();
        return Join(kNodeUnaryPlus, Quantity(), {});
    }
    return Quantity();
}

// A number, a degree number, or a quantity: NAME, NUMBER NAME, either followed by "/" NUMBER. A number
// directly followed by a name always starts a quantity.
Subtree CalculationParser::Rules::Quantity()
{
    switch (PeekCode()) {
    case kTokenDegreeNumber:
        return Number(Take(), true);
    case kTokenNumber: {
        const Subtree number = Number(Take(), false);
        if (PeekCode() != kTokenName)
            return number;
        return Divided(Join(kNodeImpliedMultiply, number, SymbolReference(Take())));
    }
    case kTokenName:
        return Divided(SymbolReference(Take()));
    default:
        Fail();
        return {};
    }
}

Subtree CalculationParser::Rules::Divided(Subtree value)
{
    if (mFailed || PeekCode() != kTokenDivide)
        return value;
    Take();
    if (PeekCode() != kTokenNumber) {
        Fail();
        return {};
    }
    return Join(kNodeDivide, value, Number(Take(), false));
}

CalculationParser::CalculationParser(ZCalcGrammarHost& host, ZCalcScanner& scanner)
    : mHost(host), mScanner(scanner)
{
}

CalculationParser::~CalculationParser() = default;

int CalculationParser::Parse()
{
    Rules rules(*this, mHost, mScanner);
    return rules.Line();
}

void CalculationParser::Error(const ZCalcTokenLocation& location, const std::string& message)
{
    WriteCalcTrace("error at " + mHost.LocationFileName() + ":" + LocationText(location) + ": " + message);
    mHost.ReportError(location.mBeginLine, location.mBeginColumn, location.mEndLine, location.mEndColumn);
}

} // namespace yy
