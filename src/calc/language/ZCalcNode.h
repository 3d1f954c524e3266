#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ZCalcSymbol;
struct ZCalcReferenceCell;
class ZCalcNodeList;
class ZCalcTransformBinding;

// Node kinds of the syntax tree; the numbers are stored in experiment files and must not change.
enum CalcNodeKind : std::uint32_t
{
    kNodeInvalid = 0,
    kNodeNumber = 1,
    kNodeDegreeNumber = 2,
    kNodeReference = 3,
    kNodeRunSelector = 4,
    kNodeAdd = 5,
    kNodeSubtract = 6,
    kNodeMultiply = 7,
    kNodeDivide = 8,
    kNodeImpliedMultiply = 9,
    kNodeAbsoluteValue = 10,
    kNodeUnaryPlus = 11,
    kNodeUnaryMinus = 12,
    kNodePower = 13,
    kNodeSuperscriptPower = 14,
    kNodeGreater = 15,
    kNodeLess = 16,
    kNodeNotEqual = 17,
    kNodeEqual = 18,
    kNodeGreaterEqual = 19,
    kNodeLessEqual = 20,
    kNodeFunctionCall = 21,
    kNodeUserFunctionCall = 22,
    kNodeFunctionDefinition = 23,
    kNodeXform = 24,
    kNodeArgumentList = 25,
    kNodeStatementList = 26,
    kNodeAssignment = 27,
    kNodeParentheses = 28,
    kNodeExpressionString = 29,
    kNodeBadAssignment = 30,
    kNodeModelRange = 31,
    kNodeValueRange = 32,
    kNodeBranchIfThen = 33,
    kNodeBranchIfThEl = 34,
    kNodeBranchThenElse = 35,
    kNodeInfinity = 36,
    kNodeDataSetId = 37,
    kNodeEmptyParam = 38,
    kNodeKindCount = 39,
};

// Nodes nested deeper than this are refused by the walks that recurse (the source-text layout).
constexpr int kMaxCalcTreeDepth = 512;

// One node of a formula's syntax tree. mLeft and mRight are the walkable children; what a kind keeps
// instead of a child (a symbol, a number, a text, a binding) has a member of its own.
class ZCalcNode
{
public:
    std::uint32_t mKind = kNodeInvalid;
    // 0 none, 1 constant (mCachedValue holds it), 2 and 3 warning, 4 error.
    std::int32_t mState = 0;
    double mCachedValue = 0.0;
    // Source-layout bytes written by the text matcher.
    std::uint8_t mGap[4] = {0, 0, 0, 0};
    ZCalcNode* mLeft = nullptr;
    ZCalcNode* mRight = nullptr;
    // Number and DegreeNumber: the value.
    double mNumber = 0.0;
    // RunSelector unit code (-1 none), Parentheses 1, ExpressionString begin column, Infinity sign,
    // DataSetId data-set kind.
    std::int32_t mInteger = 0;
    // DataSetId data-set number.
    std::int32_t mInteger2 = 0;
    // Input index of a reference bound to a data input.
    std::int32_t mInputIndex = 0;
    // Number, DegreeNumber and Infinity text, the name of an unresolved Reference, ExpressionString text.
    std::optional<std::string> mText;
    // Xform: the transform binding; owned, freed by FreeNode.
    ZCalcTransformBinding* mBinding = nullptr;

    ZCalcNode() = default;
    explicit ZCalcNode(std::uint32_t kind) : mKind(kind) {}
    ZCalcNode(const ZCalcNode&) = delete;
    ZCalcNode& operator=(const ZCalcNode&) = delete;
    // Lets go of the symbol; children and binding are freed only by FreeNode and FreeTree.
    ~ZCalcNode() { SetSymbol(nullptr); }

    // Reference, calls, FunctionDefinition, Assignment and BadAssignment: the symbol. A node keeps its
    // symbol record alive (a deleted record is parked until no node points to it).
    ZCalcSymbol* GetSymbol() const { return mSymbol; }
    void SetSymbol(ZCalcSymbol* symbol);

private:
    ZCalcSymbol* mSymbol = nullptr;
};

// Kind classes. The first is asked at every node the evaluator visits.
inline bool IsBinaryOperatorKind(std::uint32_t kind)
{
    return (kind >= kNodeAdd && kind <= kNodeImpliedMultiply) ||
           (kind >= kNodePower && kind <= kNodeLessEqual);
}
bool IsUnaryKind(std::uint32_t kind);
bool IsNumberKind(std::uint32_t kind);
bool IsNumberLiteralKind(std::uint32_t kind);
bool IsLeafKind(std::uint32_t kind);
bool IsReferenceKind(std::uint32_t kind);
bool IsArithmeticKind(std::uint32_t kind);
bool IsProductOrPowerKind(std::uint32_t kind);
bool HasNodeLeftKind(std::uint32_t kind);
// For Reference only when it has a symbol: use HasNodeRight on a node.
bool HasNodeRightKind(std::uint32_t kind);
bool HasNodeLeft(const ZCalcNode* node);
bool HasNodeRight(const ZCalcNode* node);
// The walkable children of a node, left first; absent ones are null.
ZCalcNode* WalkLeft(const ZCalcNode* node);
ZCalcNode* WalkRight(const ZCalcNode* node);

int OperatorPrecedence(std::uint32_t kind);
// -1, 0 or 1 as a's precedence is lower than, equal to or higher than b's.
int CompareOperatorPrecedence(std::uint32_t a, std::uint32_t b);
// Catalogue id a binary operator kind is evaluated with; the no-function id for other kinds.
std::int32_t OperatorFunctionId(std::uint32_t kind);

// A new node with default fields, appended to list (unless null or already there).
ZCalcNode* CreateNode(std::uint32_t kind, ZCalcNodeList* list = nullptr);

// Builders for the grammar actions; each node is created on list.
ZCalcNode* MakeNode(std::uint32_t kind, ZCalcNode* left, ZCalcNode* right, ZCalcNodeList* list);
ZCalcNode* MakeOperator(std::uint32_t kind, ZCalcNode* left, ZCalcNode* right, ZCalcNodeList* list);
ZCalcNode* MakeEmptyParam(ZCalcNodeList* list);
ZCalcNode* MakeBranch(ZCalcNode* condition, ZCalcNode* thenExpr, ZCalcNode* elseExpr, ZCalcNodeList* list);
ZCalcNode* MakeModelRange(ZCalcNode* from, ZCalcNode* to, ZCalcNode* count, ZCalcNodeList* list);
ZCalcNode* MakeInfinity(const char* text, ZCalcNodeList* list);
ZCalcNode* MakeParentheses(ZCalcNode* inner, ZCalcNodeList* list);
// A Reference to symbol without unit or data-set part.
ZCalcNode* MakeSymbolNode(ZCalcSymbol* symbol, ZCalcNodeList* list);
// A FunctionCall for a built-in function symbol (kind 12), a UserFunctionCall for any other.
ZCalcNode* MakeCall(ZCalcSymbol* function, ZCalcNode* arguments, ZCalcNodeList* list);
// A list cell of a function's parameter list; an undefined symbol becomes a variable.
ZCalcReferenceCell* MakeParameterCell(ZCalcSymbol* symbol, ZCalcReferenceCell* next);
// A fresh record named "~empty~", entered in no table, for an empty parameter position.
ZCalcSymbol* MakeEmptyParameterSymbol();

// Copies kind, mark, cached value and every slot of source into target (not the layout bytes). The
// copy shares source's children and binding: it saves a node around a temporary change.
void CopyNode(ZCalcNode* target, const ZCalcNode* source);
// A deep copy of the tree below root (layout bytes included); bindings are cloned. Any depth.
ZCalcNode* CopyTree(const ZCalcNode* root);
// Whether two trees have the same kinds, marks, values, payloads and shape. Any depth.
bool TreesEqual(const ZCalcNode* a, const ZCalcNode* b);
// Frees what the node owns (texts, a FunctionDefinition's parameter cells, an Xform's binding), then
// the node; its children stay.
void FreeNode(ZCalcNode* node);
// Frees the node and every node in its walkable slots. Any depth.
void FreeTree(ZCalcNode* root);
void FreeNodeAndChildren(ZCalcNode* node, bool recursive);
