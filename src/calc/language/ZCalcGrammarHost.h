#pragma once

#include "calc/language/ZCalcScanner.h"

#include <cstdint>
#include <string>

class ZCalcNode;
class ZCalcNodeList;

// What the grammar needs from the parser front end besides the scanner's needs: the node list of the
// parse, the node builders that read front-end state, the statement sink and error recording.
class ZCalcGrammarHost : public ZCalcScannerHost
{
public:
    // Every node of one parse is created on this list.
    virtual ZCalcNodeList* Nodes() = 0;

    // A Number (DegreeNumber with degrees set) whose value is the front end's number parse of text.
    virtual ZCalcNode* MakeNumberFromText(const std::string& text, bool degrees, bool keepText) = 0;
    // A Reference to symbol; an undefined symbol is remembered as one of the formula's unknown names.
    virtual ZCalcNode* MakeSymbolReference(ZCalcSymbol* symbol) = 0;
    // The node for a bracketed name's record (Invalid for none); the record is released.
    virtual ZCalcNode* MakeReference(ZCalcMeasurementReference* record) = 0;
    // An Assignment; an undefined target is remembered as the name the statement defines.
    virtual ZCalcNode* MakeAssignment(ZCalcSymbol* target, ZCalcNode* value) = 0;
    // The refused user-function definition: records an error and builds a BadAssignment.
    virtual ZCalcNode* MakeAssignmentWithoutValue(ZCalcSymbol* target) = 0;

    // The root node of one accepted line.
    virtual void CompleteStatement(ZCalcNode* root) = 0;
    // Records a syntax error at these 1-based positions (the first one recorded wins).
    virtual void ReportError(std::int32_t beginLine, std::int32_t beginColumn, std::int32_t endLine,
                             std::int32_t endColumn) = 0;
    // The file name that error traces put before a location.
    virtual std::string LocationFileName() const = 0;
};
