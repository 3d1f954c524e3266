/*
 * Builds, classifies, copies, compares and frees the nodes of a formula's syntax tree. The kind
 * tests decide whether mLeft and mRight hold children, and WalkLeft and WalkRight apply them, so
 * that copying, comparing and freeing all follow the same shape. The builders put each node on the
 * list they are given, whose clearing frees it; the nodes of CopyTree are on no list and are
 * released with FreeTree. The deep walks keep their own stack, so nesting depth does not use up
 * the call stack. Symbols are shared between nodes and counted through SetSymbol.
 */
#include "calc/language/ZCalcNode.h"

#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <utility>
#include <vector>

// Setting the symbol the node already has changes nothing, so the use count stays at one per node.
// The new symbol is counted and stored before the old one is dropped, so this node no longer
// points to the old record when its last use may end.
void ZCalcNode::SetSymbol(ZCalcSymbol* symbol)
{
    if (symbol == mSymbol)
        return;
    ZCalcSymbol* previous = mSymbol;
    mSymbol = symbol;
    if (symbol)
        symbol->AddNodeUse();
    if (previous)
        previous->DropNodeUse();
}

bool IsUnaryKind(std::uint32_t kind)
{
    return kind == kNodeAbsoluteValue || kind == kNodeUnaryPlus || kind == kNodeUnaryMinus ||
           kind == kNodeParentheses;
}

bool IsNumberKind(std::uint32_t kind)
{
    return kind == kNodeNumber || kind == kNodeDegreeNumber;
}

bool IsNumberLiteralKind(std::uint32_t kind)
{
    return IsNumberKind(kind) || kind == kNodeInfinity;
}

bool IsLeafKind(std::uint32_t kind)
{
    return IsNumberLiteralKind(kind) || kind == kNodeReference;
}

bool IsReferenceKind(std::uint32_t kind)
{
    return kind == kNodeReference;
}

bool IsArithmeticKind(std::uint32_t kind)
{
    return kind >= kNodeAdd && kind <= kNodeImpliedMultiply;
}

bool IsProductOrPowerKind(std::uint32_t kind)
{
    return kind == kNodeMultiply || kind == kNodeDivide || kind == kNodeImpliedMultiply ||
           kind == kNodePower || kind == kNodeSuperscriptPower;
}

// The range from Add to LessEqual also takes in the unary kinds, whose operand is on the left.
// Calls, Xform and assignments are absent because they have no left child.
bool HasNodeLeftKind(std::uint32_t kind)
{
    return (kind >= kNodeAdd && kind <= kNodeLessEqual) || kind == kNodeArgumentList ||
           kind == kNodeStatementList || kind == kNodeParentheses ||
           (kind >= kNodeModelRange && kind <= kNodeBranchThenElse);
}

// The gaps between the ranges leave out the unary kinds, Parentheses and ExpressionString. A new
// kind must be placed in both this test and HasNodeLeftKind, or the walks will miss its children
// when copying and freeing.
bool HasNodeRightKind(std::uint32_t kind)
{
    return (kind >= kNodeRunSelector && kind <= kNodeImpliedMultiply) ||
           (kind >= kNodePower && kind <= kNodeAssignment) ||
           (kind >= kNodeBadAssignment && kind <= kNodeBranchThenElse);
}

bool HasNodeLeft(const ZCalcNode* node)
{
    return node && HasNodeLeftKind(node->mKind);
}

// A Reference is the one kind whose answer depends on the node: its right slot counts as a child
// only while it has a symbol, so clearing the symbol also hides that child from FreeTree.
bool HasNodeRight(const ZCalcNode* node)
{
    if (!node)
        return false;
    if (node->mKind == kNodeReference)
        return node->GetSymbol() != nullptr;
    return HasNodeRightKind(node->mKind);
}

// Gives null for a slot that is not a child of this kind, even when the pointer is set, so walkers
// never follow payload.
ZCalcNode* WalkLeft(const ZCalcNode* node)
{
    return HasNodeLeft(node) ? node->mLeft : nullptr;
}

ZCalcNode* WalkRight(const ZCalcNode* node)
{
    return HasNodeRight(node) ? node->mRight : nullptr;
}

// A higher number binds tighter: Add gives 1, Multiply 2, Power 3. Leaves and Assignment share 5,
// and kinds without a rank, such as StatementList or a branch, give -1 and so compare lower than
// everything ranked.
int OperatorPrecedence(std::uint32_t kind)
{
    switch (kind) {
    case kNodeGreater:
    case kNodeLess:
    case kNodeNotEqual:
    case kNodeEqual:
    case kNodeGreaterEqual:
    case kNodeLessEqual:
    case kNodeArgumentList:
        return 0;
    case kNodeAdd:
    case kNodeSubtract:
        return 1;
    case kNodeMultiply:
    case kNodeDivide:
    case kNodeImpliedMultiply:
        return 2;
    case kNodePower:
    case kNodeSuperscriptPower:
    case kNodeFunctionCall:
    case kNodeUserFunctionCall:
    case kNodeFunctionDefinition:
    case kNodeXform:
        return 3;
    case kNodeAbsoluteValue:
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
    case kNodeParentheses:
        return 4;
    case kNodeNumber:
    case kNodeDegreeNumber:
    case kNodeReference:
    case kNodeAssignment:
    case kNodeInfinity:
    case kNodeEmptyParam:
        return 5;
    default:
        return -1;
    }
}

int CompareOperatorPrecedence(std::uint32_t a, std::uint32_t b)
{
    const int pa = OperatorPrecedence(a);
    const int pb = OperatorPrecedence(b);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

std::int32_t OperatorFunctionId(std::uint32_t kind)
{
    switch (kind) {
    case kNodeAdd:
        return CalcFunctionId::Add;
    case kNodeSubtract:
        return CalcFunctionId::Subtract;
    case kNodeMultiply:
    case kNodeImpliedMultiply:
        return CalcFunctionId::Multiply;
    case kNodeDivide:
        return CalcFunctionId::Divide;
    case kNodePower:
    case kNodeSuperscriptPower:
        return CalcFunctionId::Power;
    case kNodeGreater:
        return CalcFunctionId::Greater;
    case kNodeLess:
        return CalcFunctionId::Less;
    case kNodeNotEqual:
        return CalcFunctionId::NotEqual;
    case kNodeEqual:
        return CalcFunctionId::Equal;
    case kNodeGreaterEqual:
        return CalcFunctionId::GreaterEqual;
    case kNodeLessEqual:
        return CalcFunctionId::LessEqual;
    default:
        return CalcFunctionId::NoFunction;
    }
}

// With a list, the node is freed when that list is cleared, so it must not be freed separately
// while still listed. With a null list the caller has to free it.
ZCalcNode* CreateNode(std::uint32_t kind, ZCalcNodeList* list)
{
    auto* node = new ZCalcNode(kind);
    if (list)
        list->AppendUnique(node);
    return node;
}

ZCalcNode* MakeNode(std::uint32_t kind, ZCalcNode* left, ZCalcNode* right, ZCalcNodeList* list)
{
    ZCalcNode* node = CreateNode(kind, list);
    node->mLeft = left;
    node->mRight = right;
    return node;
}

// Can return an existing node instead of a new one. Minus on 2*3 gives the same Multiply with -2
// on its left, while minus on 2^2 keeps a UnaryMinus node, because Power is not an arithmetic kind
// here.
ZCalcNode* MakeOperator(std::uint32_t kind, ZCalcNode* left, ZCalcNode* right, ZCalcNodeList* list)
{
    if (kind == kNodeUnaryMinus && !right && left) {
        // Minus folds into a positive literal, also the leading literal of a sum or product.
        ZCalcNode* number = nullptr;
        if (IsNumberKind(left->mKind) && left->mNumber > 0)
            number = left;
        else if (IsArithmeticKind(left->mKind) && left->mLeft && IsNumberKind(left->mLeft->mKind))
            number = left->mLeft;
        // Value and text change together in place: 5 with text "5" becomes -5 with text "-5". A
        // lone literal that is zero or already negative does not get here and is wrapped in a
        // UnaryMinus.
        if (number) {
            number->mNumber = -number->mNumber;
            number->mText = "-" + number->mText.value_or(std::string());
            return left;
        }
    }
    // A missing argument gets a placeholder, so later arguments keep their position and neither
    // side of an ArgumentList built here is null.
    if (kind == kNodeArgumentList) {
        if (!left)
            left = MakeEmptyParam(list);
        if (!right)
            right = MakeEmptyParam(list);
    }
    return MakeNode(kind, left, right, list);
}

ZCalcNode* MakeEmptyParam(ZCalcNodeList* list)
{
    return CreateNode(kNodeEmptyParam, list);
}

// A node has only two child slots, so the three-part form nests: BranchIfThEl holds the condition
// on the left and a BranchThenElse with both results on the right.
ZCalcNode* MakeBranch(ZCalcNode* condition, ZCalcNode* thenExpr, ZCalcNode* elseExpr, ZCalcNodeList* list)
{
    if (!elseExpr)
        return MakeNode(kNodeBranchIfThen, condition, thenExpr, list);
    return MakeNode(kNodeBranchIfThEl, condition, MakeNode(kNodeBranchThenElse, thenExpr, elseExpr, list),
                    list);
}

// Three operands are nested in the same way: the ValueRange with both ends goes left, the count
// goes right.
ZCalcNode* MakeModelRange(ZCalcNode* from, ZCalcNode* to, ZCalcNode* count, ZCalcNodeList* list)
{
    return MakeNode(kNodeModelRange, MakeNode(kNodeValueRange, from, to, list), count, list);
}

ZCalcNode* MakeInfinity(const char* text, ZCalcNodeList* list)
{
    ZCalcNode* node = CreateNode(kNodeInfinity, list);
    const std::string copy = text ? std::string(text) : std::string();
    // Only the first character sets the sign: a leading '-' gives -1, a leading '+' gives 1, and
    // anything else, including null or empty text, gives 0.
    node->mInteger = copy.empty() ? 0 : (copy.front() == '-' ? -1 : (copy.front() == '+' ? 1 : 0));
    node->mText = copy;
    return node;
}

ZCalcNode* MakeParentheses(ZCalcNode* inner, ZCalcNodeList* list)
{
    ZCalcNode* node = MakeNode(kNodeParentheses, inner, nullptr, list);
    // SamePayload compares mInteger, so a Parentheses node made without this 1 would not equal one
    // built here.
    node->mInteger = 1;
    return node;
}

ZCalcNode* MakeSymbolNode(ZCalcSymbol* symbol, ZCalcNodeList* list)
{
    ZCalcNode* node = CreateNode(kNodeReference, list);
    node->SetSymbol(symbol);
    return node;
}

// The arguments go into the right slot, the only one the walks follow for calls. A null function
// gives a UserFunctionCall without a symbol.
ZCalcNode* MakeCall(ZCalcSymbol* function, ZCalcNode* arguments, ZCalcNodeList* list)
{
    const bool builtIn = function && function->mKind == kSymbolBuiltInFunction;
    ZCalcNode* node = MakeNode(builtIn ? kNodeFunctionCall : kNodeUserFunctionCall, nullptr, arguments, list);
    node->SetSymbol(function);
    return node;
}

// The new cell goes in front of next, so a list is built from its last cell to its first. Cells
// that hang on a function symbol are released when its FunctionDefinition node is freed.
ZCalcReferenceCell* MakeParameterCell(ZCalcSymbol* symbol, ZCalcReferenceCell* next)
{
    if (symbol && symbol->mKind == kSymbolUndefined)
        symbol->mKind = kSymbolVariable;
    return new ZCalcReferenceCell{symbol, next};
}

ZCalcSymbol* MakeEmptyParameterSymbol()
{
    return CreateSymbol("~empty~");
}

namespace {
// Every field but children and layout: what a shallow and a deep copy share.
void CopyPayload(ZCalcNode* target, const ZCalcNode* source)
{
    target->mKind = source->mKind;
    target->mState = source->mState;
    target->mCachedValue = source->mCachedValue;
    target->mNumber = source->mNumber;
    target->mInteger = source->mInteger;
    target->mInteger2 = source->mInteger2;
    target->mInputIndex = source->mInputIndex;
    target->mText = source->mText;
    target->SetSymbol(source->GetSymbol());
}

// The cached value counts only in state 1 and mNumber only for number kinds, so leftovers in other
// nodes do not matter. Input index and layout bytes are not compared.
bool SamePayload(const ZCalcNode* a, const ZCalcNode* b)
{
    if (a->mKind != b->mKind || a->mState != b->mState || a->GetSymbol() != b->GetSymbol() ||
        a->mText != b->mText || a->mInteger != b->mInteger || a->mInteger2 != b->mInteger2)
        return false;
    if (a->mState == 1 && !(a->mCachedValue == b->mCachedValue))
        return false;
    if (IsNumberKind(a->mKind) && !(a->mNumber == b->mNumber))
        return false;
    // Bindings are separate objects even in equal trees, so they are compared by function and data
    // source. If either is missing, both must be.
    if (a->mKind == kNodeXform) {
        if (!a->mBinding || !b->mBinding)
            return a->mBinding == b->mBinding;
        const ICalcTransformBindingAccess& bindings = CalcTransformBindings();
        return bindings.BoundFunctionId(*a->mBinding) == bindings.BoundFunctionId(*b->mBinding) &&
               bindings.BoundDataSourceId(*a->mBinding) == bindings.BoundDataSourceId(*b->mBinding);
    }
    return true;
}
} // namespace

// Afterwards both nodes point to the same binding, so only one of them may reach FreeNode with it;
// the other must have mBinding cleared or overwritten first.
void CopyNode(ZCalcNode* target, const ZCalcNode* source)
{
    if (!target || !source || target == source)
        return;
    CopyPayload(target, source);
    target->mLeft = source->mLeft;
    target->mRight = source->mRight;
    target->mBinding = source->mBinding;
}

// Each node is copied when its parent is visited, then stacked with its copy so that its own
// children can be filled in. The caller owns the result.
ZCalcNode* CopyTree(const ZCalcNode* root)
{
    if (!root)
        return nullptr;
    auto copyOne = [](const ZCalcNode* source) {
        auto* copy = new ZCalcNode(source->mKind);
        CopyPayload(copy, source);
        for (int i = 0; i < 4; ++i)
            copy->mGap[i] = source->mGap[i];
        // Payload slots that are not children are kept as they are.
        if (!HasNodeLeft(source))
            copy->mLeft = source->mLeft;
        if (!HasNodeRight(source))
            copy->mRight = source->mRight;
        return copy;
    };
    ZCalcNode* result = copyOne(root);
    std::vector<std::pair<const ZCalcNode*, ZCalcNode*>> stack{{root, result}};
    // A binding points into its call's arguments, so it is cloned once the copy has its own.
    std::vector<std::pair<const ZCalcNode*, ZCalcNode*>> transforms;
    while (!stack.empty()) {
        auto [source, copy] = stack.back();
        stack.pop_back();
        if (source->mKind == kNodeXform && source->mBinding)
            transforms.emplace_back(source, copy);
        if (ZCalcNode* left = WalkLeft(source)) {
            copy->mLeft = copyOne(left);
            stack.emplace_back(left, copy->mLeft);
        }
        if (ZCalcNode* right = WalkRight(source)) {
            copy->mRight = copyOne(right);
            stack.emplace_back(right, copy->mRight);
        }
    }
    // By now every argument below the copied calls exists. Until this step a copied Xform has a
    // null binding.
    for (auto [source, copy] : transforms)
        copy->mBinding = CalcTransformBindings().CloneBinding(*source->mBinding, copy);
    return result;
}

// Pairs of nodes are compared from the root down, stopping at the first difference. Two null trees
// are equal; a null and a node are not, which also catches a child present on one side only.
bool TreesEqual(const ZCalcNode* a, const ZCalcNode* b)
{
    std::vector<std::pair<const ZCalcNode*, const ZCalcNode*>> stack{{a, b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (!x || !y) {
            if (x != y)
                return false;
            continue;
        }
        if (!SamePayload(x, y))
            return false;
        stack.emplace_back(WalkLeft(x), WalkLeft(y));
        stack.emplace_back(WalkRight(x), WalkRight(y));
    }
    return true;
}

void FreeNode(ZCalcNode* node)
{
    if (!node)
        return;
    // The parameter cells hang on the symbol, not on the node. Clearing the pointer keeps another
    // definition node with the same symbol from freeing them again.
    if (node->mKind == kNodeFunctionDefinition) {
        if (ZCalcSymbol* function = node->GetSymbol()) {
            FreeReferenceList(function->mReferences);
            function->mReferences = nullptr;
        }
    }
    if (node->mKind == kNodeXform && node->mBinding)
        CalcTransformBindings().DeleteBinding(node->mBinding);
    node->mBinding = nullptr;
    delete node;
}

// Children are stacked before their parent is freed, since its slots are gone afterwards. An
// Xform's binding is thus deleted while the arguments it points into still exist. A node reachable
// by two paths would be freed twice.
void FreeTree(ZCalcNode* root)
{
    std::vector<ZCalcNode*> stack;
    if (root)
        stack.push_back(root);
    while (!stack.empty()) {
        ZCalcNode* node = stack.back();
        stack.pop_back();
        if (ZCalcNode* left = WalkLeft(node))
            stack.push_back(left);
        if (ZCalcNode* right = WalkRight(node))
            stack.push_back(right);
        FreeNode(node);
    }
}

void FreeNodeAndChildren(ZCalcNode* node, bool recursive)
{
    if (recursive)
        FreeTree(node);
    else
        FreeNode(node);
}
