/*
 * Reads values and node lists out of a syntax tree, and rewrites or compares trees. The walks keep
 * their own stack instead of recursing, so a deep tree does not exhaust the call stack here. The
 * collectors share Walk and differ in what they keep and where they stop. Collected nodes are
 * pointers into the tree, valid only as long as it lives. RewriteNegCalls and UnbindSymbol change
 * the tree in place, while the comparison works on copies.
 */
#include "calc/language/ZCalcTreeQueries.h"

#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <limits>
#include <vector>

namespace {
// Pre-order walk, left before right; visit answers whether to walk below the node.
template <typename Node, typename Visit> void Walk(Node* root, Visit visit)
{
    std::vector<Node*> stack;
    if (root)
        stack.push_back(root);
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!visit(node))
            continue;
        // Right goes in first because the stack hands out the last entry first. A false from visit
        // skips only what is below that node; the siblings still come.
        if (ZCalcNode* right = WalkRight(node))
            stack.push_back(right);
        if (ZCalcNode* left = WalkLeft(node))
            stack.push_back(left);
    }
}

bool IsDataSymbolKind(std::uint32_t kind)
{
    // The range test relies on the order of the enumeration: a kind placed between these two
    // counts as data.
    return (kind >= kSymbolMeasurement && kind <= kSymbolOtherMeasurement) || kind == kSymbolRunParameter ||
           kind == kSymbolTrialParameter;
}
} // namespace

// Follows a chain of signs and parentheses down to one value, collecting the sign on the way: for
// -(-(5)) it goes 1, -1, 1 and the result is 5. Other node kinds give 0 unless they hold a cached
// value.
double ConstantValue(const ZCalcNode* node)
{
    double sign = 1.0;
    while (node) {
        // State 1 marks the cached value as usable, so even an addition can answer here.
        if (node->mState == 1)
            return sign * node->mCachedValue;
        switch (node->mKind) {
        case kNodeNumber:
            return sign * node->mNumber;
        case kNodeParentheses:
        case kNodeUnaryPlus:
            node = node->mLeft;
            continue;
        case kNodeUnaryMinus:
            sign = -sign;
            node = node->mLeft;
            continue;
        case kNodeReference:
            return node->GetSymbol() ? sign * node->GetSymbol()->mValue : 0.0;
        case kNodeInfinity:
            // The node has its own sign in mInteger, which combines with the collected one: minus
            // a negative infinity is positive.
            return sign * (node->mInteger < 0 ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity());
        default:
            return 0.0;
        }
    }
    return 0.0;
}

bool GetModelRangeBounds(const ZCalcNode* node, double& from, double& to, double& count)
{
    if (!node || node->mKind != kNodeModelRange || !node->mLeft)
        return false;
    // The bounds are the two children of the left node, whose kind is not tested; a missing bound
    // or count reads as 0. On failure the outputs stay untouched.
    from = ConstantValue(node->mLeft->mLeft);
    to = ConstantValue(node->mLeft->mRight);
    count = node->mRight ? ConstantValue(node->mRight) : 0.0;
    return true;
}

bool GetModelRangeBounds(const ZCalcNode* node, double& from, double& to, int& count)
{
    // Must be a double, to select the other overload. NaN becomes 0, and the limits are tested
    // before the cast because casting a double outside the int range is undefined. 7.9 gives 7 and
    // -7.9 gives -7.
    double value = 0.0;
    if (!GetModelRangeBounds(node, from, to, value))
        return false;
    // Truncated toward zero; values outside the int range are held at its ends.
    if (!(value == value))
        count = 0;
    else if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        count = std::numeric_limits<int>::max();
    else if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        count = std::numeric_limits<int>::min();
    else
        count = static_cast<int>(value);
    return true;
}

bool CollectNodesOfKind(const ZCalcNode* root, std::uint32_t kind, std::uint32_t stopKind,
                        ZCalcNodeList& list)
{
    Walk(root, [&](const ZCalcNode* node) {
        // The node is kept before the stop test, so with kind equal to stopKind the outermost
        // matches are listed and nothing below them.
        if (node->mKind == kind)
            list.AppendUnique(const_cast<ZCalcNode*>(node));
        return node->mKind != stopKind;
    });
    // Entries the list held before the call count as well.
    return !list.IsEmpty();
}

void CollectReferencedSymbols(const ZCalcNode* root, ZCalcSymbolList& list)
{
    Walk(root, [&](const ZCalcNode* node) {
        if (node->mKind != kNodeReference)
            return true;
        if (node->GetSymbol())
            list.AppendUnique(node->GetSymbol());
        // A reference is a leaf here, with or without a symbol: what hangs below it is not
        // searched.
        return false;
    });
}

void CollectReferencedSymbols(const ZCalcNode* root, QVector<ZCalcSymbol*>& list)
{
    Walk(root, [&](const ZCalcNode* node) {
        if (node->mKind != kNodeReference)
            return true;
        if (node->GetSymbol() && !list.contains(node->GetSymbol()))
            list.append(node->GetSymbol());
        return false;
    });
}

void CollectDataReferences(const ZCalcNode* root, ZCalcNodeList& list)
{
    Walk(root, [&](const ZCalcNode* node) {
        if (node->mKind == kNodeReference) {
            if (node->GetSymbol() && IsDataSymbolKind(node->GetSymbol()->mKind))
                list.AppendUnique(const_cast<ZCalcNode*>(node));
            return false;
        }
        // A transform that does not keep the points of its data is listed itself, and the
        // references in its argument are not. One that keeps them is walked through to its
        // argument.
        if (node->mKind == kNodeXform && node->mBinding &&
            !CalcTransformBindings().BindingKeepsPoints(*node->mBinding)) {
            list.AppendUnique(const_cast<ZCalcNode*>(node));
            return false;
        }
        return true;
    });
}

namespace {
// Arguments form a chain to the right, each list node holding one on its left. For f(a, b, c) the
// count goes from 1 over two list nodes to 3, and those two nodes are what the list receives.
int WalkArguments(const ZCalcNode* call, ZCalcNodeList* list)
{
    const ZCalcNode* argument = call->mRight;
    if (!argument)
        return 0;
    int count = 1;
    while (argument && argument->mKind == kNodeArgumentList) {
        if (list)
            list->AppendUnique(const_cast<ZCalcNode*>(argument));
        ++count;
        argument = argument->mRight;
    }
    return count;
}
} // namespace

int CountArguments(const ZCalcNode* call)
{
    if (!call || (call->mKind != kNodeFunctionCall && call->mKind != kNodeXform))
        return 0;
    return WalkArguments(call, nullptr);
}

int CollectArgumentLists(const ZCalcNode* call, ZCalcNodeList& list)
{
    // Unlike in CountArguments, an Xform gives 0. The result is the number of arguments, one more
    // than the list nodes visited.
    if (!call || call->mKind != kNodeFunctionCall)
        return 0;
    return WalkArguments(call, &list);
}

bool RewriteNegCalls(ZCalcNode* root)
{
    bool changed = false;
    struct Frame
    {
        ZCalcNode* node;
        ZCalcNode* parent;
        // Address of the parent's child pointer, so a node can be replaced without knowing its
        // side. It points into the parent node and stays valid when the stack grows.
        ZCalcNode** slot;
    };
    std::vector<Frame> stack;
    auto pushChildren = [&stack](ZCalcNode* node) {
        if (node->mKind == kNodeReference)
            return;
        if (HasNodeRight(node) && node->mRight)
            stack.push_back({node->mRight, node, &node->mRight});
        if (HasNodeLeft(node) && node->mLeft)
            stack.push_back({node->mLeft, node, &node->mLeft});
    };
    // Only nodes below the root are candidates, as each needs a parent and a slot.
    if (root)
        pushChildren(root);
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        ZCalcNode* node = frame.node;
        const ZCalcSymbol* function = node->GetSymbol();
        if (node->mKind == kNodeFunctionCall && function && function->mFunctionId == CalcFunctionId::Neg) {
            node->mKind = kNodeUnaryMinus;
            // A call keeps its argument on the right, a unary minus on the left.
            node->mLeft = node->mRight;
            node->mRight = nullptr;
            node->SetSymbol(nullptr);
            // Between implied factors a bare minus would read as a subtraction: 2 neg(x) must
            // become 2(-x), not 2-x.
            if (frame.parent->mKind == kNodeImpliedMultiply) {
                ZCalcNode* parentheses = CreateNode(kNodeParentheses);
                parentheses->mLeft = node;
                *frame.slot = parentheses;
            }
            changed = true;
        }
        // Runs after the rewrite and so follows the new kind, which reaches the inner call of
        // neg(neg(x)).
        pushChildren(node);
    }
    return changed;
}

// Works in two passes: the first marks the references to symbol and, with detach, leaves them only
// its name as text; the second resets the state of their ancestors, so that values cached from the
// symbol are no longer used.
bool UnbindSymbol(ZCalcNode* root, ZCalcSymbol* symbol, std::int32_t mark, bool detach)
{
    if (!root || !symbol)
        return false;
    // Every node with the index of its parent, so marks can be cleared upward without recursion.
    std::vector<std::pair<ZCalcNode*, int>> nodes;
    std::vector<int> changed;
    std::vector<std::pair<ZCalcNode*, int>> stack{{root, -1}};
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        const int index = static_cast<int>(nodes.size());
        nodes.emplace_back(node, parent);
        if (node->mKind == kNodeReference) {
            if (node->GetSymbol() == symbol) {
                node->mState = mark;
                if (detach) {
                    FreeTree(node->mRight);
                    node->mRight = nullptr;
                    node->mText = symbol->mName;
                    node->SetSymbol(nullptr);
                }
                changed.push_back(index);
            }
            // References are not walked below, so a subtree freed above is never on the stack.
            continue;
        }
        if (ZCalcNode* right = WalkRight(node))
            stack.emplace_back(right, index);
        if (ZCalcNode* left = WalkLeft(node))
            stack.emplace_back(left, index);
    }
    std::vector<bool> cleared(nodes.size(), false);
    for (int index : changed) {
        // Starts at the parent, so the reference keeps its mark. A cleared node means that all
        // above it are cleared too: in a*b+a the second a stops at the sum at once.
        for (int up = nodes[index].second; up >= 0 && !cleared[up]; up = nodes[up].second) {
            cleared[up] = true;
            nodes[up].first->mState = 0;
        }
    }
    return !changed.empty();
}

namespace {
// A copy of the tree with every Parentheses node replaced by what it holds.
ZCalcNode* CopyWithoutParentheses(const ZCalcNode* root)
{
    ZCalcNode* copy = CopyTree(root);
    // Starting with the address of copy lets the root itself be replaced.
    std::vector<ZCalcNode**> slots{&copy};
    while (!slots.empty()) {
        ZCalcNode** slot = slots.back();
        slots.pop_back();
        // Repeats for nested parentheses: ((x)) takes two rounds. The inner tree is detached
        // before its holder is freed.
        while (*slot != nullptr && (*slot)->mKind == kNodeParentheses) {
            ZCalcNode* inner = (*slot)->mLeft;
            (*slot)->mLeft = nullptr;
            FreeNode(*slot);
            *slot = inner;
        }
        ZCalcNode* node = *slot;
        if (node == nullptr)
            continue;
        if (HasNodeLeft(node))
            slots.push_back(&node->mLeft);
        if (HasNodeRight(node))
            slots.push_back(&node->mRight);
    }
    return copy;
}
} // namespace

// Grouping survives in the shape of the tree: a+(b*c) compares as a+b*c, while (a+b)*c stays
// different. Both arguments remain unchanged.
bool TreesEqualWithoutParentheses(const ZCalcNode* a, const ZCalcNode* b)
{
    ZCalcNode* left = CopyWithoutParentheses(a);
    ZCalcNode* right = CopyWithoutParentheses(b);
    const bool equal = TreesEqual(left, right);
    FreeTree(left);
    FreeTree(right);
    return equal;
}
