/*
 * Checks the queries and rewrites that walk a syntax tree, and the search for dependencies between
 * symbols. A tree is written as text, built by CalcTreeText, queried or changed in place, and
 * often printed again for comparison. Each CalcTreeText owns the symbols of its trees and is
 * declared before them, so the trees are freed first. The marks written as #n are the mState of
 * the nodes. The graph tests work on symbol records of their own, whose reference cells they free
 * by hand.
 */
#include "calc/CalcTreeText.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolGraph.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcTreeQueries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
QStringList Printed(const ZCalcNodeList& list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << QString::fromStdString(CalcTreeText::Print(list.At(i)));
    return out;
}

TEST(CalcTreeQueries, ConstantValue)
{
    CalcTreeText trees;
    trees.Symbol("c")->mValue = 2.5;
    struct Case
    {
        const char* tree;
        double value;
    };
    // Signs and parentheses are seen through, and a resolved symbol gives its value. An operator
    // without a mark, an unresolved name, Deg and Empty give 0, which a caller cannot tell from a
    // real zero.
    const Case cases[] = {
        {"Neg(2)", -2}, {"Par(Pos(Neg(Neg(4))))", 4}, {"c", 2.5}, {"?c", 0}, {"Add(1,2)", 0}, {"Deg", 0},
        {"Empty", 0},
    };
    for (const Case& c : cases) {
        Tree tree(trees.Build(c.tree));
        EXPECT_EQ(ConstantValue(tree.get()), c.value) << c.tree;
    }
    // The mark 1 makes the sum give its cached value: 3 here, where the unmarked Add(1,2) above
    // gave 0.
    Tree constant(trees.Build("Add(1,2)#1"));
    constant->mCachedValue = 3;
    EXPECT_EQ(ConstantValue(constant.get()), 3);
    Tree infinity(trees.Build("Neg(Inf)"));
    EXPECT_EQ(ConstantValue(infinity.get()), -INFINITY);
    // The sign of Inf sits in mInteger. With -1 the operand is minus infinity, and the Neg above
    // it turns that to plus.
    infinity->mLeft->mInteger = -1;
    EXPECT_EQ(ConstantValue(infinity.get()), INFINITY);
    Tree degrees(trees.Build("Deg"));
    degrees->mNumber = 30;
    EXPECT_EQ(ConstantValue(degrees.get()), 0);

    Tree range(trees.Build("Model(Range(Neg(1),4),Par(10.9))"));
    double from = 0, to = 0, count = 0;
    int whole = 0;
    ASSERT_TRUE(GetModelRangeBounds(range.get(), from, to, count));
    EXPECT_EQ(from, -1);
    EXPECT_EQ(to, 4);
    EXPECT_EQ(count, 10.9);
    // The overload for int cuts the fraction off: 10.9 becomes 10, not 11.
    ASSERT_TRUE(GetModelRangeBounds(range.get(), from, to, whole));
    EXPECT_EQ(whole, 10);
    // A missing count is no failure: count still holds 10.9 from before and is overwritten with 0.
    Tree noCount(trees.Build("Model(Range(0,1))"));
    ASSERT_TRUE(GetModelRangeBounds(noCount.get(), from, to, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(GetModelRangeBounds(constant.get(), from, to, count));
}

TEST(CalcTreeQueries, CollectingNodesSymbolsAndDataReferences)
{
    CalcTreeText trees;
    trees.Symbol("m")->mKind = kSymbolSensorMeasurement;
    trees.Symbol("r")->mKind = kSymbolRunParameter;
    Tree tree(trees.Build("Add(Mul(m,Call:max(Args(m,x))),Sub(r,Call:sqrt(Add(x,1))))"));

    ZCalcNodeList adds;
    EXPECT_TRUE(CollectNodesOfKind(tree.get(), kNodeAdd, kNodeInvalid, adds));
    EXPECT_EQ(Printed(adds), QStringList({CalcTreeText::Print(tree.get()).c_str(), "Add(x,1)"}));
    ZCalcNodeList stopped;
    // The third argument names a kind that must not occur. The right half holds Call:sqrt, so the
    // result is false; kNodeInvalid above ruled nothing out.
    EXPECT_FALSE(CollectNodesOfKind(tree->mRight, kNodeAdd, kNodeFunctionCall, stopped));
    CollectNodesOfKind(tree.get(), kNodeAdd, kNodeInvalid, adds);
    EXPECT_EQ(adds.Count(), 2) << "each node once";

    ZCalcSymbolList symbols;
    // Symbols are listed once, in the order they are first met. The function symbols max and sqrt
    // are left out.
    CollectReferencedSymbols(tree.get(), symbols);
    ASSERT_EQ(symbols.Count(), 3);
    EXPECT_EQ(symbols.At(0)->mName, "m");
    EXPECT_EQ(symbols.At(1)->mName, "x");
    EXPECT_EQ(symbols.At(2)->mName, "r");
    QVector<ZCalcSymbol*> plain;
    CollectReferencedSymbols(tree.get(), plain);
    EXPECT_EQ(plain.size(), 3);

    ZCalcNodeList data;
    // Unlike the symbol list this one holds nodes, so both references to m appear; x is a plain
    // variable and does not.
    CollectDataReferences(tree.get(), data);
    EXPECT_EQ(Printed(data), QStringList({"m", "m", "r"}));
}

TEST(CalcTreeQueries, CountingArguments)
{
    CalcTreeText trees;
    struct Case
    {
        const char* tree;
        int count;
        int lists;
    };
    // Args chains to the right: in Args(a,Args(b,c)) the first list gives a and the second gives b
    // and c, so 3 arguments in 2 lists. Empty slots count as arguments, and a lone argument needs
    // no list.
    const Case cases[] = {
        {"Call:max", 0, 0},
        {"Call:sqrt(x)", 1, 0},
        {"Call:max(Args(a,b))", 2, 1},
        {"Call:max(Args(a,Args(b,c)))", 3, 2},
        {"Call:max(Args(Empty,Empty))", 2, 1},
        {"Add(a,b)", 0, 0},
    };
    for (const Case& c : cases) {
        Tree tree(trees.Build(c.tree));
        EXPECT_EQ(CountArguments(tree.get()), c.count) << c.tree;
        ZCalcNodeList lists;
        EXPECT_EQ(CollectArgumentLists(tree.get(), lists), c.count) << c.tree;
        EXPECT_EQ(lists.Count(), c.lists) << c.tree;
    }
    Tree xform(trees.Build("Call:max(Args(a,b))"));
    xform->mKind = kNodeXform;
    EXPECT_EQ(CountArguments(xform.get()), 2);
    ZCalcNodeList lists;
    EXPECT_EQ(CollectArgumentLists(xform.get(), lists), 0) << "only a FunctionCall gives its lists";
    xform->mKind = kNodeFunctionCall;
}

TEST(CalcTreeQueries, OnlyCallsWithATransformBecomeXforms)
{
    CalcTreeText trees;
    Tree tree(trees.Build("Add(Call:max(m),Add(Call:sqrt(x),Call:max(Args(m,x))))"));
    ZCalcNodeList calls;
    CollectNodesOfKind(tree.get(), kNodeFunctionCall, kNodeInvalid, calls);
    // Of the three calls only max(m) is bound: sqrt has no transform, and max with two arguments
    // remains a plain call. The nodes are changed in place, so the tree itself shows the new kind.
    EXPECT_EQ(BindTransforms(calls, 2), 1);
    EXPECT_EQ(CalcTreeText::Print(tree.get()), "Add(Xform:max(m),Add(Call:sqrt(x),Call:max(Args(m,x))))");
}

TEST(CalcTreeQueries, RewriteNegCalls)
{
    CalcTreeText trees;
    struct Case
    {
        const char* before;
        const char* after;
        bool changed;
    };
    // On either side of an implied product the minus gets parentheses; under Add or another Neg it
    // stands bare. A call at the root stays as it is, and the result is then false.
    const Case cases[] = {
        {"Imp(2,Call:neg(x))", "Imp(2,Par(Neg(x)))", true},
        {"Add(1,Call:neg(Call:neg(x)))", "Add(1,Neg(Neg(x)))", true},
        {"Imp(Call:neg(x),y)", "Imp(Par(Neg(x)),y)", true},
        {"Call:neg(x)", "Call:neg(x)", false},
        {"Add(1,Call:sqrt(x))", "Add(1,Call:sqrt(x))", false},
    };
    for (const Case& c : cases) {
        Tree tree(trees.Build(c.before));
        EXPECT_EQ(RewriteNegCalls(tree.get()), c.changed) << c.before;
        EXPECT_EQ(CalcTreeText::Print(tree.get()), c.after) << c.before;
        // A rewritten call lets go of its function symbol.
        EXPECT_EQ(trees.Symbol("neg")->NodeUseCount(), std::string(c.after).find("neg") != std::string::npos)
            << c.before;
    }
}

TEST(CalcTreeQueries, UnbindSymbol)
{
    CalcTreeText trees;
    struct Case
    {
        const char* before;
        bool detach;
        const char* after;
        bool changed;
    };
    // The argument 2 becomes the mark of the reference to y, and the marks of the nodes above it
    // are cleared: in the first case Mul and Add lose #1 while x keeps it. Detaching also turns y
    // into ?y. A tree without y is left unchanged.
    const Case cases[] = {
        {"Add(x#1,Mul(2,y#1)#1)#1", false, "Add(x#1,Mul(2,y#2))", true},
        {"Add(x#1,Mul(2,y#1)#1)#1", true, "Add(x#1,Mul(2,?y#2))", true},
        {"Add(x#1,z#1)#1", true, "Add(x#1,z#1)#1", false},
        {"y", true, "?y#2", true},
    };
    for (const Case& c : cases) {
        Tree tree(trees.Build(c.before));
        EXPECT_EQ(UnbindSymbol(tree.get(), trees.Symbol("y"), 2, c.detach), c.changed) << c.before;
        EXPECT_EQ(CalcTreeText::Print(tree.get()), c.after) << c.before;
    }
    // A detached reference drops its unit and run part.
    Tree withSelector(trees.Build("y"));
    withSelector->mRight = CreateNode(kNodeRunSelector);
    withSelector->mRight->mRight = CreateNode(kNodeDataSetId);
    EXPECT_TRUE(UnbindSymbol(withSelector.get(), trees.Symbol("y"), 4, true));
    EXPECT_EQ(withSelector->mRight, nullptr);
    EXPECT_EQ(trees.Symbol("y")->NodeUseCount(), 0);
}

TEST(CalcTreeQueries, WalksHandleDeepTrees)
{
    CalcTreeText trees;
    ZCalcNode* root = trees.Build("y");
    // Even rounds wrap the tree in a Neg; odd rounds put it on the right of an implied product
    // with Call:neg(x) on the left. That makes 50000 of each in a tree 100000 levels deep, where a
    // walk that called itself for each level could use up the stack.
    for (int i = 0; i < 100000; ++i)
        root = MakeNode(i % 2 ? kNodeImpliedMultiply : kNodeUnaryMinus,
                        i % 2 ? trees.Build("Call:neg(x)") : root, i % 2 ? root : nullptr, nullptr);
    Tree tree(root);
    ZCalcNodeList negs;
    EXPECT_TRUE(CollectNodesOfKind(tree.get(), kNodeUnaryMinus, kNodeInvalid, negs));
    EXPECT_EQ(negs.Count(), 50000);
    EXPECT_TRUE(RewriteNegCalls(tree.get()));
    ZCalcNodeList parentheses;
    EXPECT_TRUE(CollectNodesOfKind(tree.get(), kNodeParentheses, kNodeInvalid, parentheses));
    EXPECT_EQ(parentheses.Count(), 50000);
    EXPECT_TRUE(UnbindSymbol(tree.get(), trees.Symbol("y"), 2, true));
    ZCalcSymbolList symbols;
    CollectReferencedSymbols(tree.get(), symbols);
    EXPECT_EQ(symbols.Count(), 1);
}

TEST(CalcSymbolGraph, ReferenceListsAndDependencies)
{
    ZCalcSymbol a("a"), b("b"), c("c"), m("[m]");
    m.mKind = kSymbolTimeMeasurement;
    EXPECT_FALSE(AddReference(&a, &a));
    EXPECT_TRUE(AddReference(&a, &b));
    // Adding b again succeeds without a second cell, so the length below is 2, for b and m.
    EXPECT_TRUE(AddReference(&a, &b));
    EXPECT_TRUE(AddReference(&a, &m));
    EXPECT_EQ(ReferenceListLength(a.mReferences), 2);
    EXPECT_EQ(a.mReferences->mSymbol, &m) << "added at the front";
    EXPECT_EQ(FindReferenceOfKind(&a, kSymbolMeasurement), &m);
    EXPECT_EQ(FindReferenceOfKind(&a, kSymbolConstant), nullptr);

    EXPECT_TRUE(AddReference(&b, &c));
    // True limits the question to the symbol's own reference list; false also follows bound
    // symbols.
    EXPECT_TRUE(DependsOn(&a, &b, true));
    EXPECT_FALSE(DependsOn(&a, &c, true));
    EXPECT_FALSE(DependsOn(&a, &c, false)) << "only links of bound symbols are followed";
    EXPECT_FALSE(DependsOn(&a, &a, false));
    EXPECT_FALSE(DependsOn(&c, &a, false));

    // Through a bound data-source symbol to the symbol its calculation assigns.
    m.mBound = true;
    m.mLink = &b;
    // The path runs from a to m by reference, from m to b by the link, and from b to c by
    // reference.
    EXPECT_TRUE(DependsOn(&a, &c, false));
    ZCalcSymbolList list;
    list.AppendUnique(&a);
    // A symbol that is itself in the list counts as a hit, whereas DependsOn denied above that a
    // depends on itself.
    EXPECT_TRUE(ReferencesSymbol(list, &a, true));
    EXPECT_FALSE(ReferencesSymbol(list, &c, true));
    EXPECT_TRUE(ReferencesSymbol(list, &c, false));

    // An equal, non-null source id counts as the target.
    ZCalcSymbol twin("twin");
    twin.mSourceId = QUuid::createUuid();
    c.mSourceId = twin.mSourceId;
    EXPECT_TRUE(DependsOn(&a, &twin, false));

    EXPECT_FALSE(RemoveReference(&a, &a));
    EXPECT_FALSE(RemoveReference(&a, &c));
    EXPECT_TRUE(RemoveReference(&a, &m));
    EXPECT_TRUE(RemoveReference(&c, &a)) << "an empty list";
    FreeReferenceList(a.mReferences);
    FreeReferenceList(b.mReferences);
}

TEST(CalcSymbolGraph, CyclesAndLongChainsEndTheSearch)
{
    // A cycle of bound links that never reaches the target must end.
    ZCalcSymbol p("p"), q("q"), target("t");
    p.mBound = q.mBound = true;
    p.mLink = &q;
    q.mLink = &p;
    AddReference(&p, &q);
    AddReference(&q, &p);
    EXPECT_FALSE(DependsOn(&p, &target, false));

    // 100000 bound links in a row.
    std::vector<std::unique_ptr<ZCalcSymbol>> chain;
    for (int i = 0; i < 100000; ++i)
        chain.push_back(std::make_unique<ZCalcSymbol>("s" + std::to_string(i)));
    for (int i = 0; i < 100000; ++i) {
        chain[i]->mBound = true;
        // Each symbol links to itself, so the search goes from a bound symbol to its own reference
        // list and on to the next symbol, until the last one leads to target.
        chain[i]->mLink = chain[i].get();
        if (i + 1 < 100000)
            AddReference(chain[i].get(), chain[i + 1].get());
    }
    AddReference(chain.back().get(), &target);
    EXPECT_TRUE(DependsOn(chain.front().get(), &target, false));
    for (auto& s : chain)
        FreeReferenceList(s->mReferences);
    FreeReferenceList(p.mReferences);
    FreeReferenceList(q.mReferences);
}
} // namespace
