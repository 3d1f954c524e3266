#pragma once

#include "calc/language/ZCalcScanner.h"

#include <memory>
#include <string>

class ZCalcGrammarHost;

namespace yy {

// Reads the tokens of one formula line and builds its syntax tree with the host's node builders: an
// expression, a range, an assignment, the refused user-function definition or a token list. There is no
// error recovery: the first token that does not fit ends the parse with a syntax error.
class CalculationParser
{
public:
    CalculationParser(ZCalcGrammarHost& host, ZCalcScanner& scanner);
    CalculationParser(const CalculationParser&) = delete;
    CalculationParser& operator=(const CalculationParser&) = delete;
    virtual ~CalculationParser();

    // 0 when the line was accepted, 1 after a syntax error. Call once per parser.
    int Parse();
    // Writes "error at <file>:<location>: <message>" to the error stream and records the location with
    // the host.
    void Error(const ZCalcTokenLocation& location, const std::string& message);

private:
    class Rules;

    ZCalcGrammarHost& mHost;
    ZCalcScanner& mScanner;
};

} // namespace yy
