#pragma once

#include "calc/language/ZCalcGrammarHost.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcScanner.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Short names of token codes for test output ("NAME", "(", "U-", ...).
std::string CalcTokenCodeName(std::int32_t code);
// "beginLine:beginColumn-endLine:endColumn".
std::string CalcLocationText(const ZCalcTokenLocation& location);

// Stands in for the parser front end: knows "sin" and "max" as functions and "f" as a user function,
// declares every other name. Bracketed names become unresolved heap records that only MakeReference
// releases, so a record the grammar drops shows in LiveReferences. Like the front end, an error report
// frees every node of the parse built so far.
class FakeCalcHost : public ZCalcGrammarHost
{
public:
    FakeCalcHost();
    ~FakeCalcHost() override;

    bool IsDecimalComma() const override { return mDecimalComma; }
    ZCalcScannerContext& ScannerContext() override { return mContext; }
    std::int32_t CurrentScopeKind() const override { return 2; }
    void SetTokenLocation(const ZCalcTokenLocation& location) override;
    ZCalcSymbol* LookUpName(const std::string& text) override;
    ZCalcSymbol* DeclareName(const std::string& text, std::int32_t scopeKind, bool undefined) override;
    ZCalcMeasurementReference* ResolveBracketName(const std::string& text) override;
    void OpenParenthesis() override { ++mDepth; }
    void CloseParenthesis(std::int32_t beginLine) override;
    void ReportLexicalError(std::int32_t code, const std::string& text,
                            const ZCalcTokenLocation& location) override;
    void ReportListedLexicalError(std::int32_t code, const std::string& text,
                                  const ZCalcTokenLocation& location) override;
    void RecordListedToken(std::int32_t code, const std::string& text) override;

    ZCalcNodeList* Nodes() override { return &mNodes; }
    ZCalcNode* MakeNumberFromText(const std::string& text, bool degrees, bool keepText) override;
    ZCalcNode* MakeSymbolReference(ZCalcSymbol* symbol) override;
    ZCalcNode* MakeReference(ZCalcMeasurementReference* record) override;
    ZCalcNode* MakeAssignment(ZCalcSymbol* target, ZCalcNode* value) override;
    ZCalcNode* MakeAssignmentWithoutValue(ZCalcSymbol* target) override;
    void CompleteStatement(ZCalcNode* root) override;
    void ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                     std::int32_t endColumn) override;
    std::string LocationFileName() const override { return "stdin"; }

    // The token with its value as "CODE:value".
    std::string ValueText(std::int32_t code, const ZCalcTokenValue& value) const;
    // Scans to the end; each token as "CODE:value" and, when asked, its location.
    std::vector<std::string> ScanAll(ZCalcScanner& scanner, bool withLocations = false);

    // Bracketed-name records handed out and not yet released.
    std::size_t LiveReferences() const { return mLiveReferences.size(); }
    ZCalcSymbol* Declared(const std::string& name) const;

    bool mDecimalComma = false;
    ZCalcScannerContext mContext;
    int mDepth = 0;
    std::vector<std::int32_t> mCloseLines;
    std::vector<std::string> mErrors;
    std::vector<std::string> mListed;
    std::vector<std::string> mTokenLocations;

    // Each completed statement printed compactly ("dropped" when it came after an error report).
    std::vector<std::string> mStatements;
    // Each ReportError as "beginLine.beginColumn-endLine.endColumn".
    std::vector<std::string> mReportedErrors;
    // Undefined names the formula used, once each, in order.
    std::vector<std::string> mUndefinedNames;
    // The root of the last statement completed without an error, and how many names had been scanned then.
    ZCalcNode* mLastRoot = nullptr;
    std::size_t mNamesReadAtStatement = 0;
    // Each number built, "text", with "/deg" or "/keep" for the flags set.
    std::vector<std::string> mNumbers;

private:
    void AddKnown(const std::string& name, std::uint32_t kind);

    std::map<std::string, std::unique_ptr<ZCalcSymbol>> mKnown;
    std::vector<std::unique_ptr<ZCalcSymbol>> mDeclared;
    std::set<ZCalcMeasurementReference*> mLiveReferences;
    ZCalcNodeList mNodes;
    // Nodes of completed statements, owned like an expression owns its tree.
    ZCalcNodeList mKept;
    bool mErrorSeen = false;
};
