/*
 * Acts as the host that the calc scanner and grammar call, and writes down what they ask for as
 * plain strings that tests can compare. Names go through LookUpName first and then DeclareName,
 * and the symbols stay owned by the host. Nodes are built into mNodes, and CompleteStatement
 * either moves them to mKept or, once an error was reported, deletes them. ReportError deletes the
 * unfinished nodes at once, so node pointers from before it must not be used afterwards. The error
 * flag is not reset, so a test that needs a clean state needs a new host.
 */
#include "calc/FakeCalcHost.h"

#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcMeasurementReference.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

std::string CalcTokenCodeName(std::int32_t code)
{
    // Built once on the first call and shared by later ones. A code without an entry prints as a
    // question mark and its number, so an unexpected token still shows up in a failed comparison.
    static const std::map<std::int32_t, std::string> names = {
        {kTokenEnd, "END"},
        {kTokenListed, "LISTED"},
        {kTokenNumber, "NUMBER"},
        {kTokenDegreeNumber, "DEGREE"},
        {kTokenSuperscript, "SUPER"},
        {kTokenInfinity, "INF"},
        {kTokenName, "NAME"},
        {kTokenFunctionName, "FUNC"},
        {kTokenUserFunctionName, "UFUNC"},
        {kTokenBracketName, "BRACKET"},
        {kTokenLParen, "("},
        {kTokenRParen, ")"},
        {kTokenLBrace, "{"},
        {kTokenRBrace, "}"},
        {kTokenNewline, "NL"},
        {kTokenCompare, "CMP"},
        {kTokenAssign, "="},
        {kTokenPlus, "+"},
        {kTokenMinus, "-"},
        {kTokenTimes, "*"},
        {kTokenDivide, "/"},
        {kTokenUnaryPlus, "U+"},
        {kTokenUnaryMinus, "U-"},
        {kTokenPower, "^"},
        {kTokenComma, ","},
        {kTokenSemicolon, ";"},
        {kTokenDots, ".."},
        {kTokenReals, "R"},
    };
    const auto it = names.find(code);
    return it == names.end() ? "?" + std::to_string(code) : it->second;
}

std::string CalcLocationText(const ZCalcTokenLocation& l)
{
    return std::to_string(l.mBeginLine) + ":" + std::to_string(l.mBeginColumn) + "-" +
           std::to_string(l.mEndLine) + ":" + std::to_string(l.mEndColumn);
}

FakeCalcHost::FakeCalcHost()
{
    AddKnown("sin", kSymbolBuiltInFunction);
    AddKnown("max", kSymbolBuiltInFunction);
    AddKnown("f", kSymbolUserFunction);
    mContext.Reset();
}

FakeCalcHost::~FakeCalcHost()
{
    // Nodes let go of their symbols, so they go first.
    mNodes.ClearAndDeleteNodes();
    // No node is in both lists, because CompleteStatement empties mNodes without deleting once it
    // has appended the nodes here. The symbols are members and are destroyed only after this body
    // has run.
    mKept.ClearAndDeleteNodes();
    // What is left in the set are records that never reached MakeReference, so the host still owns
    // them.
    for (ZCalcMeasurementReference* record : mLiveReferences)
        delete record;
}

void FakeCalcHost::AddKnown(const std::string& name, std::uint32_t kind)
{
    auto symbol = std::make_unique<ZCalcSymbol>();
    symbol->mName = name;
    symbol->mKind = kind;
    // Adding a name a second time would destroy the earlier symbol and leave pointers to it
    // dangling.
    mKnown[name] = std::move(symbol);
}

void FakeCalcHost::SetTokenLocation(const ZCalcTokenLocation& location)
{
    // Kept in call order; CompleteStatement uses the length of this list as its count of names
    // read.
    mTokenLocations.push_back(CalcLocationText(location));
}

ZCalcSymbol* FakeCalcHost::LookUpName(const std::string& text)
{
    // Searches only the names set up by the constructor. Declared names give null here too, so a
    // repeated one goes back through DeclareName.
    const auto it = mKnown.find(text);
    return it == mKnown.end() ? nullptr : it->second.get();
}

ZCalcSymbol* FakeCalcHost::DeclareName(const std::string& text, std::int32_t scopeKind, bool undefined)
{
    // The same value that CurrentScopeKind returns, so this checks that the caller passed the
    // scope on unchanged.
    EXPECT_EQ(scopeKind, 2);
    EXPECT_TRUE(undefined);
    // A repeated name gets the same symbol, so tests may compare symbol pointers.
    if (ZCalcSymbol* known = Declared(text))
        return known;
    auto symbol = std::make_unique<ZCalcSymbol>();
    symbol->mName = text;
    mDeclared.push_back(std::move(symbol));
    // The raw pointer stays valid as the vector grows, since growth moves the unique_ptrs and not
    // the symbols they own.
    return mDeclared.back().get();
}

ZCalcSymbol* FakeCalcHost::Declared(const std::string& name) const
{
    for (const auto& symbol : mDeclared) {
        if (symbol->mName == name)
            return symbol.get();
    }
    return nullptr;
}

ZCalcMeasurementReference* FakeCalcHost::ResolveBracketName(const std::string& text)
{
    // Each call makes a new record, even for a text seen before, so every record has to be
    // released on its own.
    auto* record = new ZCalcMeasurementReference;
    record->mText = text;
    mLiveReferences.insert(record);
    return record;
}

void FakeCalcHost::CloseParenthesis(std::int32_t beginLine)
{
    mCloseLines.push_back(beginLine);
    // OpenParenthesis counts up and this counts down. A close with nothing open takes the depth to
    // -1; called with 3, it reports "0.3-0.4".
    if (--mDepth < 0)
        ReportError(0, beginLine, 0, beginLine + 1);
}

void FakeCalcHost::ReportLexicalError(std::int32_t code, const std::string& text,
                                      const ZCalcTokenLocation& location)
{
    // Leaves two traces: the code and text here, and the bare location in mReportedErrors through
    // ReportError, which also drops the nodes built so far.
    mErrors.push_back(std::to_string(code) + ":" + text + "@" + CalcLocationText(location));
    ReportError(location.mBeginLine, location.mBeginColumn, location.mEndLine, location.mEndColumn);
}

void FakeCalcHost::ReportListedLexicalError(std::int32_t code, const std::string& text,
                                            const ZCalcTokenLocation& location)
{
    // The "listed " prefix is what tells these entries from those of ReportLexicalError in the
    // same list.
    mErrors.push_back("listed " + std::to_string(code) + ":" + text + "@" + CalcLocationText(location));
    ReportError(location.mBeginLine, location.mBeginColumn, location.mEndLine, location.mEndColumn);
}

void FakeCalcHost::RecordListedToken(std::int32_t code, const std::string& text)
{
    // Only takes a note; neither the error flag nor the nodes are touched.
    mListed.push_back(CalcTokenCodeName(code) + ":" + text);
}

ZCalcNode* FakeCalcHost::MakeNumberFromText(const std::string& text, bool degrees, bool keepText)
{
    ZCalcNode* node = CreateNode(degrees ? kNodeDegreeNumber : kNodeNumber, &mNodes);
    // strtod stops at the first character that is not part of a number and gives 0 when there is
    // none, so the full spelling is kept in mText.
    node->mNumber = std::strtod(text.c_str(), nullptr);
    node->mText = text;
    // "1.5" with both flags set is logged as "1.5/deg/keep". The keepText flag affects only this
    // log.
    mNumbers.push_back(text + (degrees ? "/deg" : "") + (keepText ? "/keep" : ""));
    return node;
}

ZCalcNode* FakeCalcHost::MakeSymbolReference(ZCalcSymbol* symbol)
{
    // The search keeps each undefined name once, in order of first use. A null symbol skips the
    // bookkeeping but still goes to MakeSymbolNode.
    if (symbol && symbol->mKind == kSymbolUndefined &&
        std::find(mUndefinedNames.begin(), mUndefinedNames.end(), symbol->mName) == mUndefinedNames.end())
        mUndefinedNames.push_back(symbol->mName);
    return MakeSymbolNode(symbol, &mNodes);
}

ZCalcNode* FakeCalcHost::MakeReference(ZCalcMeasurementReference* record)
{
    if (!record)
        return CreateNode(kNodeInvalid, &mNodes);
    // erase returns 1 only while the record is live, so a second release of the same record fails
    // here.
    EXPECT_EQ(mLiveReferences.erase(record), 1u) << "record released twice";
    ZCalcNode* node = CreateNode(kNodeReference, &mNodes);
    node->mText = record->mText;
    delete record;
    return node;
}

ZCalcNode* FakeCalcHost::MakeAssignment(ZCalcSymbol* target, ZCalcNode* value)
{
    ZCalcNode* node = MakeNode(kNodeAssignment, nullptr, value, &mNodes);
    node->SetSymbol(target);
    return node;
}

ZCalcNode* FakeCalcHost::MakeAssignmentWithoutValue(ZCalcSymbol* target)
{
    // Must come before the nodes below are made, because ReportError deletes everything in mNodes
    // and would take them with it.
    ReportError(0, 0, 0, 1);
    ZCalcNode* text = CreateNode(kNodeExpressionString, &mNodes);
    text->mText = std::string();
    ZCalcNode* node = MakeNode(kNodeBadAssignment, nullptr, text, &mNodes);
    node->SetSymbol(target);
    return node;
}

void FakeCalcHost::CompleteStatement(ZCalcNode* root)
{
    // After an error report the earlier nodes are gone; only the refused definition is built afresh.
    if (mErrorSeen) {
        // MakeAssignmentWithoutValue builds its node after reporting, which is why this kind can
        // still be printed.
        const bool fresh = root && root->mKind == kNodeBadAssignment;
        mStatements.push_back(fresh ? CalcTreeText::Print(root) : "dropped");
        mNodes.ClearAndDeleteNodes();
        return;
    }
    mStatements.push_back(CalcTreeText::Print(root));
    mLastRoot = root;
    mNamesReadAtStatement = mTokenLocations.size();
    // Hands the nodes over to mKept, so mLastRoot and its tree stay usable until the host is
    // destroyed. mNodes must then be emptied without deleting, or the kept nodes would dangle.
    for (int i = 0; i < mNodes.Count(); ++i)
        mKept.Append(mNodes.At(i));
    mNodes.Clear();
}

void FakeCalcHost::ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                               std::int32_t endColumn)
{
    mReportedErrors.push_back(std::to_string(beginLine) + "." + std::to_string(beginColumn) + "-" +
                              std::to_string(endLine) + "." + std::to_string(endColumn));
    // Stays set for the rest of the host's life, so later statements also take the error branch of
    // CompleteStatement.
    mErrorSeen = true;
    mNodes.ClearAndDeleteNodes();
}

std::string FakeCalcHost::ValueText(std::int32_t code, const ZCalcTokenValue& value) const
{
    switch (value.mTag) {
    case ZCalcTokenValue::Tag::None:
        return CalcTokenCodeName(code);
    case ZCalcTokenValue::Tag::Text:
        return CalcTokenCodeName(code) + ":" + value.mText;
    case ZCalcTokenValue::Tag::Symbol:
        return CalcTokenCodeName(code) + ":" + (value.mSymbol ? value.mSymbol->mName : "<null>");
    case ZCalcTokenValue::Tag::Reference:
        // Reads the record itself, so this has to run before MakeReference releases it.
        return CalcTokenCodeName(code) + ":" + value.mReference->mText;
    case ZCalcTokenValue::Tag::Integer:
        return CalcTokenCodeName(code) + ":" + std::to_string(value.mInteger);
    }
    return "?";
}

std::vector<std::string> FakeCalcHost::ScanAll(ZCalcScanner& scanner, bool withLocations)
{
    std::vector<std::string> tokens;
    ZCalcTokenLocation location;
    // The limit ends the loop after 200 tokens if the scanner never returns the end token, so a
    // test fails instead of hanging.
    for (int guard = 0; guard < 200; ++guard) {
        // A new value for each token, so a token without a value cannot show the one before it.
        // The end token is not added to the result.
        ZCalcTokenValue value;
        const std::int32_t code = scanner.NextToken(value, location, *this);
        if (code == kTokenEnd)
            break;
        std::string token = ValueText(code, value);
        if (withLocations)
            token += "@" + CalcLocationText(location);
        tokens.push_back(token);
    }
    return tokens;
}
