/*
 * Records what goes wrong while a formula is scanned, parsed or evaluated, and can rescan its text
 * as a flat token list to diagnose it again. The first error fixes the location, while scanner
 * errors put their own code over the general one. Tokenize has to fill mTokens before
 * DiagnoseTokenList reads them and writes its verdict over validity and location. The bytes of an
 * unknown character gather in one shared joiner, which is emptied when a character completes or a
 * scan ends.
 */
#include "calc/language/ZCalcParser.h"

#include "calc/language/ZCalcGrammar.h"
#include "calc/language/ZCalcTrace.h"

#include <algorithm>

namespace {

// The bytes of an unknown character arrive one report at a time; one parse runs at a time.
ZCalcUnknownCharJoiner& UnknownCharJoiner()
{
    static ZCalcUnknownCharJoiner joiner;
    return joiner;
}

constexpr std::int32_t kTokenLoneBracket = 269;
constexpr std::int32_t kLexicalExclamation = 33;
const std::string kTokenListMarks = "@@@";

} // namespace

void ZCalcParser::ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                              std::int32_t endColumn)
{
    RecordError(beginLine, beginColumn, endLine, endColumn);
    mNodes.ClearAndDeleteNodes();
}

void ZCalcParser::RecordError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                              std::int32_t endColumn)
{
    if (!mErrorSeen) {
        mErrorLocation[0] = beginLine - 1;
        mErrorLocation[1] = beginColumn - 1;
        mErrorLocation[2] = endLine - 1;
        mErrorLocation[3] = endColumn - 1;
        mErrorSeen = true;
        mStatus.mValidity = 3;
    }
    mAnalysisResult = 0;
    mStatus.mValue = 0.0;
    CalcTrace("%lld: error: Detected error between %d,%d and %d,%d",
              static_cast<long long>(ZCalcScanner::LineCounter()), beginLine, beginColumn, endLine,
              endColumn);
}

void ZCalcParser::ReportLexicalError(std::int32_t code, const std::string& text,
                                     const ZCalcTokenLocation& location)
{
    // A length above 0 means the unknown character is already complete, so later reports must not
    // replace its text or code.
    if (mStatus.mValidity == kLexicalUnknownCharacter && mUnknownCharLength > 0)
        return;
    ReportError(location.mBeginLine, location.mBeginColumn, location.mEndLine, location.mEndColumn);
    // Has to follow ReportError, which sets 3 on a first error. After an earlier error the code
    // still changes, but the location stays with that error.
    mStatus.mValidity = code;
    if (code != kLexicalUnknownCharacter)
        return;
    ZCalcUnknownCharJoiner& joiner = UnknownCharJoiner();
    if (joiner.Feed(text, location.mEndColumn - location.mBeginColumn)) {
        mStatus.mText = joiner.Text();
        mUnknownCharLength = joiner.Length();
        joiner.Clear();
    }
}

void ZCalcParser::FlushUnknownCharacter()
{
    ZCalcUnknownCharJoiner& joiner = UnknownCharJoiner();
    // Leftover bytes count only if the error is still an unknown character and none was stored.
    // The joiner is cleared in either case, since bytes left in it would run into the next scan.
    if (joiner.Flush() && mStatus.mValidity == kLexicalUnknownCharacter && mUnknownCharLength == 0) {
        mStatus.mText = joiner.Text();
        mUnknownCharLength = joiner.Length();
    }
    joiner.Clear();
}

void ZCalcParser::ReportListedLexicalError(std::int32_t code, const std::string& text,
                                           const ZCalcTokenLocation& location)
{
    ReportLexicalError(code, text, location);
    const bool loneBracket = code == kLexicalExclamation || (code == kLexicalUnknownCharacter && text == "[");
    RecordListedToken(loneBracket ? kTokenLoneBracket : kTokenListed, text);
}

void ZCalcParser::RecordListedToken(std::int32_t code, const std::string& text)
{
    // For "a+b" the scan text is "@@@a+b@@@": "b" is found at 5, mScanOffset becomes 6 and the
    // token's offset is 5 - 3 = 2. A text that is not found is placed at the search position, and
    // a token within the leading marks gets 0.
    const std::size_t from = static_cast<std::size_t>(std::max(0, mScanOffset));
    std::size_t found = mScanText.find(text, std::min(from, mScanText.size()));
    if (found == std::string::npos)
        found = from;
    // The search goes on after this token, so a token inside an earlier one's text is not found again.
    mScanOffset = static_cast<std::int32_t>(std::min(mScanText.size(), found + text.size()));
    const std::int32_t offset =
        static_cast<std::int32_t>(found) - static_cast<std::int32_t>(kTokenListMarks.size());
    mTokens.push_back(ZCalcToken{code, text, std::max(0, offset)});
}

void ZCalcParser::Tokenize(const std::string& text)
{
    // The listing only records tokens: what the parse found about its error stays as it was.
    const std::int32_t validity = mStatus.mValidity;
    const std::string unknownText = mStatus.mText;
    const std::int32_t unknownLength = mUnknownCharLength;
    mTokens.clear();
    mScanText = kTokenListMarks + text + kTokenListMarks;
    mScanOffset = 0;
    mScannerContext.Reset();
    ZCalcScanner scanner(mScanText);
    yy::CalculationParser grammar(*this, scanner);
    grammar.Parse();
    FlushUnknownCharacter();
    mNodes.ClearAndDeleteNodes();
    mScanText.clear();
    mStatus.mValidity = validity;
    mStatus.mText = unknownText;
    mUnknownCharLength = unknownLength;
}

ZCalcTokenDiagnosis ZCalcParser::DiagnoseTokenList()
{
    ZCalcTokenDiagnosis diagnosis = DiagnoseTokens(mTokens);
    if (diagnosis.mValidity == kValidityNone)
        return diagnosis;
    // Written without asking mErrorSeen, so a finding here replaces the parser's own code and
    // span.
    mStatus.mValidity = diagnosis.mValidity;
    mErrorLocation[0] = 0;
    mErrorLocation[1] = diagnosis.mBeginColumn;
    mErrorLocation[2] = 0;
    mErrorLocation[3] = diagnosis.mEndColumn;
    if (diagnosis.mValidity == kValidityUnknownFunction && !diagnosis.mUnknownFunctions.empty()) {
        // Only the last unknown function is reported by name, but all of them leave the undefined
        // names, so that none is also listed as a missing symbol.
        mStatus.mText = diagnosis.mUnknownFunctions.back();
        for (const std::string& name : diagnosis.mUnknownFunctions)
            mUndefinedSymbols.RemoveByName(name.c_str());
    }
    return diagnosis;
}

void ReportEvaluationError(const std::string& message)
{
    // Without a front end there is no parse or evaluation to report to.
    if (ZCalcParser::Current() == nullptr)
        return;
    // Only line feeds at the end are cut; the empty test keeps back() from being called on a
    // message made of nothing else.
    std::string line = message;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    WriteCalcTrace(line);
    // A calculation thread must not write into the front end the engine thread is using.
    if (ZCalcParser* parser = ZCalcParser::CurrentOnCallingThread())
        parser->MarkEvaluationError();
}
