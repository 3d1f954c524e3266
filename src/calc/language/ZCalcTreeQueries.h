#pragma once

#include <QVector>

#include <cstdint>

class ZCalcNode;
class ZCalcNodeList;
class ZCalcSymbolList;
struct ZCalcSymbol;

// Walks over a syntax tree: constant values, collecting nodes and symbols, counting arguments and
// rewriting calls and references. Every walk keeps its own stack, so
// trees of any depth are safe; lists are appended to (each entry once, in walk order), never emptied.

// The value of a constant, number, signed or parenthesised operand, constant symbol or infinity; 0
// for anything else.
double ConstantValue(const ZCalcNode* node);
// For a ModelRange: its bounds and count (0 without a count expression).
bool GetModelRangeBounds(const ZCalcNode* node, double& from, double& to, double& count);
bool GetModelRangeBounds(const ZCalcNode* node, double& from, double& to, int& count);

// Every node of kind; nothing below a node of stopKind is walked. True when list is not empty after.
bool CollectNodesOfKind(const ZCalcNode* root, std::uint32_t kind, std::uint32_t stopKind,
                        ZCalcNodeList& list);
// The symbols of every Reference that has one.
void CollectReferencedSymbols(const ZCalcNode* root, ZCalcSymbolList& list);
void CollectReferencedSymbols(const ZCalcNode* root, QVector<ZCalcSymbol*>& list);
// References to measurements and run or trial parameters, and Xforms that do not keep the points of
// their data set (their arguments are not walked).
void CollectDataReferences(const ZCalcNode* root, ZCalcNodeList& list);
// Arguments of a FunctionCall or Xform; 0 for any other node.
int CountArguments(const ZCalcNode* call);
// For a FunctionCall: the argument count, appending every ArgumentList of the chain.
int CollectArgumentLists(const ZCalcNode* call, ZCalcNodeList& list);

// Whether two trees are equal once their Parentheses nodes are taken out: the same formula, however it
// was bracketed.
bool TreesEqualWithoutParentheses(const ZCalcNode* a, const ZCalcNode* b);

// Every call of "neg" below root becomes a unary minus, in parentheses under an implied product.
bool RewriteNegCalls(ZCalcNode* root);
// Marks every reference to symbol; with detach it is left unresolved under the symbol's name. Nodes
// above a changed reference lose their mark.
bool UnbindSymbol(ZCalcNode* root, ZCalcSymbol* symbol, std::int32_t mark, bool detach);
