/*
 * Turns a syntax tree into labelled items of an ICalcTreeSink, for diagnostics. ShowTree drives
 * the walk with a stack of its own instead of recursion: ItemOf picks category and label for a
 * node, AddDetailItems adds what the node says about itself, and the children follow under the new
 * item. A shown node goes back on the stack beneath its children, so its colour mark is set after
 * they have been added. The tree is only read, and item pointers are only handed back to the sink.
 */
#include "calc/language/ZCalcTreeView.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <vector>

namespace {
// Gives an empty string for null, so callers can pass GetSymbol() untested.
QString NameOf(const ZCalcSymbol* symbol)
{
    return symbol ? QString::fromStdString(symbol->mName) : QString();
}

QString Quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString TextOf(const ZCalcNode* node)
{
    return QString::fromStdString(node->mText.value_or(std::string()));
}

// Implied forms get a label in brackets, so the view tells a typed "*" from a product that was
// only implied, "(*)".
const char* OperatorLabel(std::uint32_t kind)
{
    switch (kind) {
    case kNodeAdd:
        return "+";
    case kNodeSubtract:
        return "-";
    case kNodeMultiply:
        return "*";
    case kNodeDivide:
        return "\\";
    case kNodeImpliedMultiply:
        return "(*)";
    case kNodePower:
        return "^";
    case kNodeSuperscriptPower:
        return "(^)";
    case kNodeGreater:
        return ">";
    case kNodeLess:
        return "<";
    case kNodeNotEqual:
        return "<>";
    case kNodeEqual:
        return "==";
    case kNodeGreaterEqual:
        return ">=";
    case kNodeLessEqual:
        return "<=";
    case kNodeArgumentList:
        return ",";
    default:
        return "";
    }
}

// The defaults, category -1 with an empty label, are what ItemOf returns for a kind it does not
// know; ShowTree offers such a node to the sink all the same.
struct Item
{
    int category = -1;
    QString label;
};

Item ItemOf(const ZCalcNode* node)
{
    const std::uint32_t kind = node->mKind;
    if (IsBinaryOperatorKind(kind) || kind == kNodeArgumentList)
        return {4, QString::fromLatin1(OperatorLabel(kind))};
    switch (kind) {
    case kNodeNumber:
    case kNodeDegreeNumber:
        // The stored text wins over the number. Without text the value is shown with six
        // significant digits: 1234567 becomes "1.23457e+06".
        return {kind == kNodeDegreeNumber ? 6 : 0,
                node->mText ? TextOf(node) : QString::number(node->mNumber, 'g', 6)};
    case kNodeReference:
        // A resolved reference shows its symbol's name in quotes, an unresolved one its bare text,
        // so the quotes tell the two apart.
        return {2, node->GetSymbol() ? Quoted(NameOf(node->GetSymbol())) : TextOf(node)};
    case kNodeAbsoluteValue:
        return {1, QStringLiteral("| |")};
    case kNodeUnaryPlus:
        return {1, QStringLiteral("+")};
    case kNodeUnaryMinus:
        return {1, QStringLiteral("-")};
    case kNodeParentheses:
        return {1, QStringLiteral("()")};
    case kNodeFunctionCall:
    case kNodeUserFunctionCall:
    case kNodeFunctionDefinition:
        return {3, NameOf(node->GetSymbol())};
    case kNodeXform:
        // The function name is known only through the binding; an Xform without one is shown as a
        // lone "*".
        return {5, QString::fromStdString(node->mBinding
                                              ? CalcTransformBindings().BoundFunctionName(*node->mBinding)
                                              : std::string()) +
                       QLatin1Char('*')};
    case kNodeAssignment: {
        const ZCalcSymbol* target = node->GetSymbol();
        // Ten characters of the id's text are the opening brace, the first eight hex digits and a
        // hyphen, enough to tell sources apart by eye.
        const QString id = target ? target->mSourceId.toString().left(10) : QString();
        return {7, NameOf(target) + QStringLiteral(" = ") + id};
    }
    case kNodeExpressionString:
        return {7, TextOf(node)};
    case kNodeBadAssignment:
        return {2, Quoted(NameOf(node->GetSymbol()))};
    case kNodeModelRange:
        return {5, QStringLiteral("ModelRange")};
    case kNodeValueRange:
        return {5, QStringLiteral("ValueRange")};
    case kNodeBranchIfThen:
        return {5, QStringLiteral("BranchIfThen")};
    case kNodeBranchIfThEl:
        return {5, QStringLiteral("BranchIfThEl")};
    case kNodeBranchThenElse:
        return {5, QStringLiteral("BranchThenElse")};
    case kNodeInfinity:
        if (node->mText && !node->mText->empty())
            return {0, TextOf(node)};
        return {0, node->mInteger < 0
                       ? QStringLiteral("-inf")
                       : (node->mInteger > 0 ? QStringLiteral("+inf") : QStringLiteral("inf"))};
    case kNodeEmptyParam:
        return {0, QStringLiteral("empty")};
    default:
        return {};
    }
}

// Items a node shows about itself before its children: unit and data set, parameters, binding.
void AddDetailItems(ICalcTreeSink* sink, const ZCalcNode* node, int depth, void* item)
{
    // For a resolved reference the right child is the selector, not an operand. It is shown here,
    // because ShowTree does not walk below a Reference.
    if (node->mKind == kNodeReference && node->GetSymbol() && node->mRight) {
        const ZCalcNode* selector = node->mRight;
        // A selector value of -1 gets no item of its own; the data set below it is still looked
        // at.
        if (selector->mInteger != -1)
            sink->AddItem(depth, 2, QString::number(selector->mInteger), item);
        if (const ZCalcNode* dataSet = selector->mRight) {
            void* dataSetItem = sink->AddItem(depth, 2, QStringLiteral("DataSet"), item);
            // The sink may refuse the DataSet item by answering null; its two details would then
            // have no parent, so they are left out too.
            if (dataSetItem) {
                sink->AddItem(depth + 1, 2, QStringLiteral("Type %1").arg(dataSet->mInteger), dataSetItem);
                sink->AddItem(depth + 1, 2, QStringLiteral("Number %1").arg(dataSet->mInteger2), dataSetItem);
            }
        }
    } else if (node->mKind == kNodeFunctionDefinition && node->GetSymbol()) {
        // The parameter names come from the reference list of the defined symbol, in list order:
        // cells x and y give the one item "x,y".
        QStringList names;
        for (const ZCalcReferenceCell* cell = node->GetSymbol()->mReferences; cell; cell = cell->mNext)
            names.append(NameOf(cell->mSymbol));
        sink->AddItem(depth, 2, names.join(QLatin1Char(',')), item);
    } else if (node->mKind == kNodeXform) {
        const QUuid id =
            node->mBinding ? CalcTransformBindings().BoundDataSourceId(*node->mBinding) : QUuid();
        sink->AddItem(depth, 5,
                      !id.isNull() ? QStringLiteral("Xform, DSID=") + id.toString() : QStringLiteral("Xform"),
                      item);
    }
}

// A node of one of these kinds is dropped together with everything below it, since ShowTree leaves
// it before pushing its children.
bool IsSkipped(std::uint32_t kind)
{
    return kind == kNodeInvalid || kind == kNodeStatementList || kind == kNodeRunSelector ||
           kind == kNodeDataSetId;
}

// Translates a node's state into the mark codes of SetItemMark; 0 means that no mark is set.
int MarkOf(std::int32_t state)
{
    switch (state) {
    case 1:
        return 8;
    case 2:
    case 3:
        return 9;
    case 4:
        return 7;
    default:
        return 0;
    }
}
} // namespace

void ShowTree(ICalcTreeSink* sink, const ZCalcNode* root)
{
    if (!sink || !root)
        return;
    // A node is pushed first with done false and no item; the second frame, with done true,
    // carries the item that AddItem returned.
    struct Frame
    {
        const ZCalcNode* node;
        int depth;
        void* parent;
        void* item;
        bool done;
    };
    std::vector<Frame> stack{{root, 0, nullptr, nullptr, false}};
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (frame.done) {
            if (const int mark = MarkOf(frame.node->mState))
                sink->SetItemMark(frame.item, mark);
            continue;
        }
        if (IsSkipped(frame.node->mKind))
            continue;
        const Item shown = ItemOf(frame.node);
        void* item = sink->AddItem(frame.depth, shown.category, shown.label, frame.parent);
        // Leaving here, before the done frame and the children are pushed, is what keeps a refused
        // node's whole subtree and its mark out of the view.
        if (!item)
            continue;
        AddDetailItems(sink, frame.node, frame.depth + 1, item);
        // Pushed before the children, so it is popped after both subtrees are finished; that gives
        // the mark its place after the child items.
        stack.push_back({frame.node, frame.depth, frame.parent, item, true});
        // The done frame is already on the stack, so a Reference still gets its mark although its
        // children are not walked.
        if (frame.node->mKind == kNodeReference)
            continue;
        // The right child goes on first because the last one pushed is popped first: for a - b the
        // item of a comes before that of b.
        if (ZCalcNode* right = WalkRight(frame.node))
            stack.push_back({right, frame.depth + 1, item, nullptr, false});
        if (ZCalcNode* left = WalkLeft(frame.node))
            stack.push_back({left, frame.depth + 1, item, nullptr, false});
    }
}
