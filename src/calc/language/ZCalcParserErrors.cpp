#include "calc/language/ZCalcParser.h"

#include "calc/language/ZCalcTrace.h"

void ZCalcParser::ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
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
    CalcTrace("%lld: error: Detected error between %d,%d and %d,%d\n",
              static_cast<long long>(ZCalcScanner::LineCounter()), beginLine, beginColumn, endLine,
              endColumn);
    mNodes.ClearAndDeleteNodes();
}

void ZCalcParser::ReportLexicalError(std::int32_t code, const std::string& text,
                                     const ZCalcTokenLocation& location)
{
    (void)code;
    (void)text;
    (void)location;
}

void ZCalcParser::ReportListedLexicalError(std::int32_t code, const std::string& text,
                                           const ZCalcTokenLocation& location)
{
    (void)code;
    (void)text;
    (void)location;
}

void ZCalcParser::RecordListedToken(std::int32_t code, const std::string& text)
{
    (void)code;
    (void)text;
}

void ZCalcParser::Tokenize(const std::string& text)
{
    (void)text;
}
