#pragma once

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbolTable.h"

#include <map>
#include <memory>
#include <string>

// Syntax trees written in a compact text for tests: "2" a number, "x" a reference, "?x" an unresolved
// reference, "Kind(left,right)" with the walkable children, "Kind:name(...)" for a kind holding a symbol,
// "#n" after a node for its mark. Calls keep their argument chain: "Call:max(Args(a,b))".
class CalcTreeText
{
public:
    // Function symbols (kind 12) for these names get these ids; other names after "Call:" get id 0.
    explicit CalcTreeText(std::map<std::string, int> functionIds = {{"neg", 63}, {"max", 35}, {"sqrt", 11}});

    ZCalcNode* Build(const std::string& text);
    static std::string Print(const ZCalcNode* node);
    ZCalcSymbol* Symbol(const std::string& name);
    ZCalcSymbolTable& Table() { return mTable; }

private:
    ZCalcNode* Parse(const std::string& text, std::size_t& pos);

    std::map<std::string, int> mFunctionIds;
    ZCalcSymbolTable mTable;
};

// Owns a syntax tree built in a test and frees the whole tree.
struct TreeDeleter
{
    void operator()(ZCalcNode* node) const { FreeTree(node); }
};
using Tree = std::unique_ptr<ZCalcNode, TreeDeleter>;
