/*
 * Checks the calculator's syntax trees from single nodes up to whole trees: classifying, building,
 * folding, copying, comparing, freeing and showing them. Trees come from CalcTreeText, which turns
 * a short text such as Add(1,x) into nodes, or from the builder functions, and results are mostly
 * compared through their printed text or through what a recording sink received. A heap node has
 * to be released exactly once, either by FreeTree on its root or by ClearAndDeleteNodes on a list
 * that holds it. Symbols are outside that ownership and have to outlive the nodes that refer to
 * them.
 */
#include "calc/CalcTreeText.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcTreeView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// The literal joins no list, so the caller has to free it. A null text leaves mText empty, giving
// a node with a value but no spelling, which the folding and label tests need.
ZCalcNode* Number(double value, const char* text)
{
    ZCalcNode* node = CreateNode(kNodeNumber);
    node->mNumber = value;
    if (text)
        node->mText = text;
    return node;
}

TEST(CalcNode, NewNodesHaveDefaultsAndJoinTheirListOnce)
{
    ZCalcNodeList list;
    ZCalcNode* node = CreateNode(kNodeAdd, &list);
    EXPECT_EQ(node->mState, 0);
    EXPECT_EQ(node->mCachedValue, 0.0);
    // OR-ing the four values gives 0 only if all of them are 0, so one check covers the whole gap.
    EXPECT_EQ(node->mGap[0] | node->mGap[1] | node->mGap[2] | node->mGap[3], 0);
    EXPECT_EQ(node->mLeft, nullptr);
    EXPECT_EQ(node->mRight, nullptr);
    // CreateNode has already put the node into the list, so this must leave the count at 1. A
    // second entry would make ClearAndDeleteNodes meet the same node twice.
    list.AppendUnique(node);
    EXPECT_EQ(list.Count(), 1);
    list.ClearAndDeleteNodes();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(CalcNode, KindClassesAndPrecedence)
{
    struct Case
    {
        std::uint32_t kind;
        bool binary, unary, leaf, left, right;
        int precedence;
    };
    // The columns follow the struct, ending in the precedence. A higher number binds tighter (Add
    // 1, ImpliedMultiply 2), and -1 is the answer for kinds without a rank. Walking a slot does
    // not make a kind an operator: FunctionCall walks its right slot but is neither binary nor
    // unary.
    const Case cases[] = {
        {kNodeInvalid, false, false, false, false, false, -1},
        {kNodeNumber, false, false, true, false, false, 5},
        {kNodeRunSelector, false, false, false, false, true, -1},
        {kNodeAdd, true, false, false, true, true, 1},
        {kNodeImpliedMultiply, true, false, false, true, true, 2},
        {kNodeAbsoluteValue, false, true, false, true, false, 4},
        {kNodeSuperscriptPower, true, false, false, true, true, 3},
        {kNodeLessEqual, true, false, false, true, true, 0},
        {kNodeFunctionCall, false, false, false, false, true, 3},
        {kNodeXform, false, false, false, false, true, 3},
        {kNodeArgumentList, false, false, false, true, true, 0},
        {kNodeAssignment, false, false, false, false, true, 5},
        {kNodeParentheses, false, true, false, true, false, 4},
        {kNodeExpressionString, false, false, false, false, false, -1},
        {kNodeBadAssignment, false, false, false, false, true, -1},
        {kNodeBranchThenElse, false, false, false, true, true, -1},
        {kNodeInfinity, false, false, true, false, false, 5},
        {kNodeDataSetId, false, false, false, false, false, -1},
        {kNodeEmptyParam, false, false, false, false, false, 5},
    };
    // All rows share the same source lines, so the kind is streamed into each check to tell which
    // row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(IsBinaryOperatorKind(c.kind), c.binary) << c.kind;
        EXPECT_EQ(IsUnaryKind(c.kind), c.unary) << c.kind;
        EXPECT_EQ(IsLeafKind(c.kind), c.leaf) << c.kind;
        EXPECT_EQ(HasNodeLeftKind(c.kind), c.left) << c.kind;
        EXPECT_EQ(HasNodeRightKind(c.kind), c.right) << c.kind;
        EXPECT_EQ(OperatorPrecedence(c.kind), c.precedence) << c.kind;
    }
    // The result is the sign of the first rank against the second: Add lies below Multiply (-1),
    // Divide ties with it (0), and unary minus lies above Power (1).
    EXPECT_EQ(CompareOperatorPrecedence(kNodeAdd, kNodeMultiply), -1);
    EXPECT_EQ(CompareOperatorPrecedence(kNodeDivide, kNodeMultiply), 0);
    EXPECT_EQ(CompareOperatorPrecedence(kNodeUnaryMinus, kNodePower), 1);
    EXPECT_EQ(OperatorFunctionId(kNodeImpliedMultiply), 2);
    EXPECT_EQ(OperatorFunctionId(kNodeSuperscriptPower), 10);
    EXPECT_EQ(OperatorFunctionId(kNodeLess), 4);
    EXPECT_EQ(OperatorFunctionId(kNodeNotEqual), 9);
    EXPECT_EQ(OperatorFunctionId(kNodeFunctionCall), 72);

    // A reference walks its right slot only when it has a symbol.
    ZCalcSymbol x("x");
    ZCalcNode reference(kNodeReference);
    EXPECT_FALSE(HasNodeRight(&reference));
    reference.SetSymbol(&x);
    EXPECT_TRUE(HasNodeRight(&reference));
    // The node and the symbol both live on the stack, so the node lets go of the symbol while both
    // still exist.
    reference.SetSymbol(nullptr);
}

TEST(CalcNode, MakeOperatorFoldsMinusIntoPositiveLiterals)
{
    CalcTreeText trees;
    struct Case
    {
        const char* operand;
        const char* expected;
    };
    // The minus goes into a literal only when that is positive: 2 becomes -2, while 0 and -3 keep
    // a Neg node. It also goes into a leading literal of a product, since -(2x) equals (-2)x. It
    // must stay outside a power: with x = 2, -(2^2) is -4 but (-2)^2 is 4.
    const Case cases[] = {
        {"2", "-2"},
        {"0", "Neg(0)"},
        {"-3", "Neg(-3)"},
        {"x", "Neg(x)"},
        {"Mul(2,x)", "Mul(-2,x)"},
        {"Imp(2,x)", "Imp(-2,x)"},
        {"Pow(2,x)", "Neg(Pow(2,x))"},
        {"Add(x,2)", "Neg(Add(x,2))"},
    };
    for (const Case& c : cases) {
        ZCalcNodeList list;
        ZCalcNode* result = MakeOperator(kNodeUnaryMinus, trees.Build(c.operand), nullptr, &list);
        EXPECT_EQ(CalcTreeText::Print(result), c.expected) << c.operand;
        // FreeTree releases the nodes here; the list goes out of scope without deleting what it
        // holds.
        FreeTree(result);
    }
    // Folding changes the value and puts a minus in front of the text. With no text to start from,
    // the value becomes -2 and the text is the bare sign.
    ZCalcNode* folded = MakeOperator(kNodeUnaryMinus, Number(2, nullptr), nullptr, nullptr);
    EXPECT_EQ(folded->mNumber, -2);
    EXPECT_EQ(folded->mText, std::string("-"));
    FreeTree(folded);
}

TEST(CalcNode, BuildersFillTheirShapes)
{
    CalcTreeText trees;
    ZCalcNodeList list;
    // Leaves join the list too, so that freeing the list frees every node.
    auto leaf = [&](const char* text) {
        ZCalcNode* node = trees.Build(text);
        list.Append(node);
        return node;
    };
    // A missing second argument is filled with an Empty node, so the argument list still has both
    // children.
    ZCalcNode* args = MakeOperator(kNodeArgumentList, leaf("a"), nullptr, &list);
    EXPECT_EQ(CalcTreeText::Print(args), "Args(a,Empty)");
    // An if node has two slots, so the two outcomes share a ThenElse node on the right. Without an
    // else, as in the next case, the kind changes to a plain If and the single outcome hangs there
    // directly.
    ZCalcNode* branch = MakeBranch(leaf("c"), leaf("1"), leaf("2"), &list);
    EXPECT_EQ(CalcTreeText::Print(branch), "IfElse(c,ThenElse(1,2))");
    ZCalcNode* simple = MakeBranch(leaf("c"), leaf("1"), nullptr, &list);
    EXPECT_EQ(CalcTreeText::Print(simple), "If(c,1)");
    // Without the third value the Model node gets no second child; with one the shape would be
    // Model(Range(0,10),5).
    ZCalcNode* range = MakeModelRange(leaf("0"), leaf("10"), nullptr, &list);
    EXPECT_EQ(CalcTreeText::Print(range), "Model(Range(0,10))");
    ZCalcNode* parens = MakeParentheses(leaf("x"), &list);
    EXPECT_EQ(parens->mInteger, 1);
    struct InfinityCase
    {
        const char* text;
        int sign;
    };
    // The sign is read from the front of the text: minus gives -1, plus gives 1, and no sign gives
    // 0. Null text counts as unsigned and is stored as an empty string.
    for (const InfinityCase& c : {InfinityCase{"-\xE2\x88\x9E", -1}, InfinityCase{"+\xE2\x88\x9E", 1},
                                  InfinityCase{"\xE2\x88\x9E", 0}, InfinityCase{nullptr, 0}}) {
        ZCalcNode* infinity = MakeInfinity(c.text, &list);
        EXPECT_EQ(infinity->mInteger, c.sign);
        EXPECT_EQ(infinity->mText, std::string(c.text ? c.text : ""));
    }
    ZCalcNode* call = MakeCall(trees.Symbol("sqrt"), leaf("x"), &list);
    EXPECT_EQ(CalcTreeText::Print(call), "Call:sqrt(x)");
    ZCalcSymbol* own = trees.Symbol("f");
    // MakeCall picks the node kind from the symbol's kind, so this has to be set before the call
    // for it to print as UCall. The null argument then leaves no argument part in the printed
    // text.
    own->mKind = kSymbolUserFunction;
    EXPECT_EQ(CalcTreeText::Print(MakeCall(own, nullptr, &list)), "UCall:f");
    ZCalcSymbol* undefined = CreateSymbol("p");
    // Making a parameter cell also turns a freshly created symbol into a variable. The cell does
    // not own the symbol, which is why the two are released separately, cell first.
    ZCalcReferenceCell* cell = MakeParameterCell(undefined, nullptr);
    EXPECT_EQ(undefined->mKind, kSymbolVariable);
    FreeReferenceList(cell);
    DeleteSymbol(undefined);
    ZCalcSymbol* empty = MakeEmptyParameterSymbol();
    EXPECT_EQ(empty->mName, "~empty~");
    DeleteSymbol(empty);
    // This is the single release of all the nodes above. Calling FreeTree on one of the trees as
    // well would free its nodes twice.
    list.ClearAndDeleteNodes();
}

TEST(CalcNode, FreeNodeFreesWhatTheKindOwns)
{
    // An unresolved reference: the name text is owned and the right slot is not walked.
    ZCalcNode* unresolved = CreateNode(kNodeReference);
    unresolved->mText = "nowhere";
    FreeTree(unresolved);

    // A definition frees its function's parameter cells, never the parameters.
    ZCalcSymbol* f = CreateSymbol("f");
    ZCalcSymbol* p = CreateSymbol("p");
    f->mKind = kSymbolUserFunction;
    f->mReferences = MakeParameterCell(p, nullptr);
    ZCalcNode* definition = MakeNode(kNodeFunctionDefinition, nullptr, MakeSymbolNode(p, nullptr), nullptr);
    // The definition reaches the parameter in two ways: through the symbol node in its right slot
    // and through the cell list of f. Freeing the tree has to undo both, so the cell list becomes
    // null and the use count of p drops to 0, while f and p themselves remain for the test to
    // delete.
    definition->SetSymbol(f);
    FreeTree(definition);
    EXPECT_EQ(f->mReferences, nullptr);
    EXPECT_EQ(p->NodeUseCount(), 0);
    DeleteSymbol(f);
    DeleteSymbol(p);
}

TEST(CalcNode, CopyNodeSavesAndRestoresACall)
{
    CalcTreeText trees;
    ZCalcNode* call = trees.Build("Call:sqrt(x)#1");
    call->mCachedValue = 3;
    call->mGap[0] = 4;
    ZCalcNode saved;
    // The copy is shallow: saved.mRight points at the same argument node as call->mRight. That
    // lets a node be rewritten in place, here into a unary minus over its own argument, and put
    // back later.
    CopyNode(&saved, call);
    EXPECT_EQ(saved.mGap[0], 0) << "layout bytes are not copied";
    ZCalcNode* argument = call->mRight;
    call->mKind = kNodeUnaryMinus;
    call->mLeft = argument;
    call->mRight = nullptr;
    call->SetSymbol(nullptr);
    CopyNode(call, &saved);
    EXPECT_EQ(CalcTreeText::Print(call), "Call:sqrt(x)#1");
    EXPECT_EQ(call->mCachedValue, 3);
    // Both nodes still point at the one argument. Clearing this pointer leaves call as the sole
    // holder before its tree is freed.
    saved.mRight = nullptr;
    FreeTree(call);
}

TEST(CalcNode, CopyTreeIsDeepAndEqual)
{
    CalcTreeText trees;
    const char* shapes[] = {
        "Add(1,Mul(x,Call:max(Args(a,b))))",
        "Assign:y(Par(Neg(x#4)))",
        "IfElse(Gt(x,0),ThenElse(?lost,2))",
        "Model(Range(0,10),5)",
    };
    for (const char* shape : shapes) {
        ZCalcNode* tree = trees.Build(shape);
        // Unlike CopyNode, CopyTree carries the gap values over, so the 7 has to turn up in the
        // copy.
        tree->mGap[2] = 7;
        ZCalcNode* copy = CopyTree(tree);
        EXPECT_NE(copy, tree);
        EXPECT_EQ(CalcTreeText::Print(copy), shape);
        EXPECT_TRUE(TreesEqual(tree, copy)) << shape;
        EXPECT_EQ(copy->mGap[2], 7);
        // The copy owns its texts and nodes: changing it leaves the source alone.
        copy->mState = 2;
        // A differing state on the root is enough to make two trees unequal, even though shape and
        // texts still match.
        EXPECT_FALSE(TreesEqual(tree, copy));
        FreeTree(copy);
        EXPECT_EQ(CalcTreeText::Print(tree), shape);
        FreeTree(tree);
    }
    ZCalcNode* a = trees.Build("Add(1,x)");
    ZCalcNode* b = trees.Build("Add(1,y)");
    // Add(1) has no second child, so this pair covers a null slot facing a node, while the pair
    // before it differs just in the symbol. Two null trees count as equal.
    ZCalcNode* c = trees.Build("Add(1)");
    EXPECT_FALSE(TreesEqual(a, b));
    EXPECT_FALSE(TreesEqual(a, c));
    EXPECT_TRUE(TreesEqual(nullptr, nullptr));
    FreeTree(a);
    FreeTree(b);
    FreeTree(c);
}

TEST(CalcNode, CopyTreeClonesTheBindingOfAnXform)
{
    CalcTreeText trees;
    ZCalcNode* xform = trees.Build("Call:max(x)");
    // The binding is handed to the node, and no line here deletes it separately. The tree is built
    // as a call first and becomes an Xform before it is copied, compared or freed, since what a
    // node owns depends on its kind.
    xform->mBinding = new ZCalcTransformBinding(xform, 2);
    xform->mBinding->SetDataSourceId(QUuid::createUuid());
    xform->mKind = kNodeXform;
    ZCalcNode* copy = CopyTree(xform);
    // ASSERT stops the test here, because the lines below dereference the pointer.
    ASSERT_NE(copy->mBinding, nullptr);
    // Each tree needs a binding of its own, or the two FreeTree calls would release the same
    // object. Equality therefore has to look at the content and not at the pointers.
    EXPECT_NE(copy->mBinding, xform->mBinding);
    EXPECT_EQ(copy->mBinding->GetDataSourceId(), xform->mBinding->GetDataSourceId());
    EXPECT_TRUE(TreesEqual(xform, copy));
    FreeTree(copy);
    FreeTree(xform);
}

// Trees far deeper than the C stack could walk recursively.
TEST(CalcNode, DeepTreesAreFreedCopiedComparedAndShownWithoutRecursion)
{
    ZCalcSymbol* x = CreateSymbol("x");
    ZCalcNode* root = MakeSymbolNode(x, nullptr);
    // Each round puts a new root on top, so the tree grows one level per round along its left
    // side. Even rounds add an Add with a literal on the right, odd rounds a unary minus with one
    // child.
    for (int i = 0; i < 100000; ++i)
        root = MakeNode(i % 2 ? kNodeUnaryMinus : kNodeAdd, root, i % 2 ? nullptr : Number(i, "1"), nullptr);
    ZCalcNode* copy = CopyTree(root);
    EXPECT_TRUE(TreesEqual(root, copy));
    struct CountingSink : ICalcTreeSink
    {
        int items = 0;
        int deepest = 0;
        void* AddItem(int depth, int, const QString&, void*) override
        {
            ++items;
            deepest = std::max(deepest, depth);
            // Any handle will do, as this sink does not look at the parent passed back to it.
            return this;
        }
        void SetItemMark(void*, int) override {}
    } sink;
    ShowTree(&sink, copy);
    // 50,000 Add nodes, their 50,000 literals, 50,000 minus nodes and the symbol at the bottom
    // make 150,001. The root has depth 0, so the symbol lies at depth 100,000.
    EXPECT_EQ(sink.items, 150001);
    EXPECT_EQ(sink.deepest, 100000);
    FreeTree(copy);
    FreeTree(root);
    // Each symbol node counts as a use of x, in the copy as well as in the source. The count
    // returns to 0 only when both trees are gone, and then x can be deleted.
    EXPECT_EQ(x->NodeUseCount(), 0);
    DeleteSymbol(x);
}

struct ShownItem
{
    int depth;
    int category;
    QString label;
    int parent;
    int mark = 0;
};

// Keeps the shown items in call order. They are held by pointer because their addresses serve as
// handles: growing the vector moves the pointers but not the items, so a handle given out earlier
// stays valid as a parent.
struct RecordingSink : ICalcTreeSink
{
    std::vector<std::unique_ptr<ShownItem>> items;
    void* AddItem(int depth, int category, const QString& label, void* parent) override
    {
        // Turns the parent handle back into its position in the list. A root has no matching item
        // and stays at -1.
        int parentIndex = -1;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].get() == parent)
                parentIndex = static_cast<int>(i);
        }
        items.push_back(std::make_unique<ShownItem>(ShownItem{depth, category, label, parentIndex}));
        return items.back().get();
    }
    void SetItemMark(void* item, int mark) override { static_cast<ShownItem*>(item)->mark = mark; }
    // Writes each item as depth:category:label@parent, with !mark added when the mark is not 0. So
    // 1:2:"x"@0!8 is a child of item 0 that carries mark 8.
    QString Text() const
    {
        QStringList parts;
        for (const auto& item : items) {
            parts << QStringLiteral("%1:%2:%3@%4%5")
                         .arg(item->depth)
                         .arg(item->category)
                         .arg(item->label)
                         .arg(item->parent)
                         .arg(item->mark ? QStringLiteral("!%1").arg(item->mark) : QString());
        }
        return parts.join(QLatin1Char(' '));
    }
};

TEST(CalcNode, ShowTreeLabelsAndMarks)
{
    CalcTreeText trees;
    struct Case
    {
        const char* tree;
        const char* shown;
    };
    // Parents are positions in the order shown: in the Imp row, x hangs under @4 because Abs is
    // the fifth item. A resolved name is shown in quotes and an unresolved one without them, and a
    // Stmts root shows nothing at all.
    const Case cases[] = {
        {"Div(1,x#1)", "0:4:\\@-1 1:0:1@0 1:2:\"x\"@0!8"},
        {"Imp(Sup(2,3),Abs(x))#4", "0:4:(*)@-1!7 1:4:(^)@0 2:0:2@1 2:0:3@1 1:1:| |@0 2:2:\"x\"@4"},
        {"Call:max(Args(a,Empty))#2", "0:3:max@-1!9 1:4:,@0 2:2:\"a\"@1 2:0:empty@1"},
        {"Stmts(1,2)", ""},
        {"Add(?gone,Inf)", "0:4:+@-1 1:2:gone@0 1:0:inf@0"},
        {"If(Gt(x,0),1)", "0:5:BranchIfThen@-1 1:4:>@0 2:2:\"x\"@1 2:0:0@1 1:0:1@0"},
    };
    for (const Case& c : cases) {
        ZCalcNode* tree = trees.Build(c.tree);
        RecordingSink sink;
        ShowTree(&sink, tree);
        EXPECT_EQ(sink.Text(), QString::fromUtf8(c.shown)) << c.tree;
        FreeTree(tree);
    }

    // A reference shows its unit and data set itself.
    ZCalcNode* reference = trees.Build("x");
    ZCalcNode* selector = CreateNode(kNodeRunSelector);
    selector->mInteger = 3;
    ZCalcNode* dataSet = CreateNode(kNodeDataSetId);
    dataSet->mInteger = 1;
    dataSet->mInteger2 = 4;
    selector->mRight = dataSet;
    // The reference has a symbol and so walks its right slot, which means that the whole chain is
    // shown and freed along with it.
    reference->mRight = selector;
    RecordingSink sink;
    ShowTree(&sink, reference);
    // The data set node hangs below the selector, but both appear at depth 1 under the reference.
    // Its two integers become two items of their own at depth 2.
    EXPECT_EQ(sink.Text(), QStringLiteral("0:2:\"x\"@-1 1:2:3@0 1:2:DataSet@0 2:2:Type 1@2 2:2:Number 4@2"));
    FreeTree(reference);

    // With no text the label is made from the value, rounded to six significant digits.
    ZCalcNode* number = Number(0.000123456789, nullptr);
    RecordingSink numberSink;
    ShowTree(&numberSink, number);
    EXPECT_EQ(numberSink.items.at(0)->label, QStringLiteral("0.000123457"));
    FreeTree(number);
}

TEST(CalcNodeList, Operations)
{
    ZCalcNode a(kNodeReference), b(kNodeNumber);
    ZCalcNodeList list;
    EXPECT_EQ(list.At(0), nullptr);
    list.Append(&a);
    list.Append(&a);
    // AppendUnique returns true both when it adds the node and when it finds it already there.
    // Append does not look for duplicates, so the list holds a, a, b, and CountOfKind counts a
    // twice.
    EXPECT_TRUE(list.AppendUnique(&b));
    EXPECT_TRUE(list.AppendUnique(&b));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(3), nullptr);
    EXPECT_EQ(list.At(2), &b);
    EXPECT_EQ(list.CountOfKind(kNodeReference), 2);
    ZCalcNodeList copy(list);
    // Clear forgets the entries without deleting the nodes, which matters here because a and b are
    // on the stack. The copied list has its own entries and keeps all three.
    list.Clear();
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_TRUE(copy.Contains(&a));
    EXPECT_FALSE(list.Contains(&a));
}

TEST(CalcNodeList, InputIndicesBindReferencesOfOneSource)
{
    ZCalcSymbol m("[m]"), n("[n]");
    m.mSourceId = QUuid::createUuid();
    n.mSourceId = QUuid::createUuid();
    ZCalcNode* refs[3] = {MakeSymbolNode(&m, nullptr), MakeSymbolNode(&m, nullptr),
                          MakeSymbolNode(&n, nullptr)};
    ZCalcNode* unbound = CreateNode(kNodeXform);
    ZCalcNodeList two;
    for (ZCalcNode* ref : refs)
        two.Append(ref);
    two.Append(unbound);
    QList<QUuid> ids;
    // Ids are collected once each, in the order first met: m, m, n gives m, n. The Xform without a
    // binding adds no id and does not make the call fail.
    EXPECT_TRUE(two.CollectDataSourceIds(ids));
    EXPECT_EQ(ids, (QList<QUuid>{m.mSourceId, n.mSourceId}));
    EXPECT_FALSE(two.AssignInputIndices(ids, {0}));
    EXPECT_FALSE(two.AssignInputIndices({m.mSourceId}, {0})) << "an id missing from the inputs";
    for (ZCalcNode* ref : refs)
        EXPECT_EQ(ref->mState, 0) << "a failed binding changes no node";

    ZCalcNodeList one;
    one.Append(refs[0]);
    one.Append(refs[1]);
    // The nodes are shared with the first list, so just one of the two lists may delete them.
    one.Append(unbound);
    QList<QUuid> single;
    EXPECT_TRUE(one.CollectDataSourceIds(single));
    // With a single source both references to m get state 3 and input index 0, while the unbound
    // Xform is passed over.
    EXPECT_TRUE(one.AssignInputIndices(single, {0}));
    EXPECT_EQ(refs[0]->mState, 3);
    EXPECT_EQ(refs[1]->mState, 3);
    EXPECT_EQ(refs[1]->mInputIndex, 0);
    EXPECT_EQ(unbound->mState, 0);
    // Deletes the nodes of both lists while the stack symbols m and n, which they refer to, still
    // exist.
    two.ClearAndDeleteNodes();
}
} // namespace
