/*
 * Checks the symbol table, single symbol records, the normalising of names and the symbol list. A
 * table owns the records entered in it and deletes them when it goes; the Take calls pass a record
 * to the test, which then ends it with DeleteSymbol. Syntax nodes count as uses of a record, so
 * deleting one that a tree still refers to parks it until the last such node is freed. The number
 * of parked records is shared by the whole process, so tests compare it with a value read
 * beforehand. Lists borrow their records unless ClearAndFree is called.
 */
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcSymbolTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Finds or creates the record and drops the created flag, so a name already entered gives back its
// existing record. The table keeps ownership: a caller may delete the pointer only after taking it
// out.
ZCalcSymbol* Enter(ZCalcSymbolTable& table, const char* name)
{
    bool created = false;
    return table.Find(name, true, created);
}

TEST(CalcSymbolTable, FindIsExactAndCreatesOnlyWhenAsked)
{
    ZCalcSymbolTable table;
    bool created = true;
    EXPECT_EQ(table.Find("x", false, created), nullptr);
    EXPECT_TRUE(created) << "created is left as it was";
    created = false;
    ZCalcSymbol* x = table.Find("x", true, created);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(x->mKind, kSymbolUndefined);
    EXPECT_EQ(x->mScopeKind, -1);
    EXPECT_EQ(x->mName, "x");
    EXPECT_EQ(table.Find("X", false, created), nullptr);
    EXPECT_EQ(table.Find("x ", false, created), nullptr);
    // Asking for creation with a name that is already entered writes false over the true left by
    // the first call.
    EXPECT_EQ(table.Find("x", true, created), x);
    EXPECT_FALSE(created);
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(CalcSymbolTable, InsertReplacesAnotherRecordAndKeepsTheSameOne)
{
    ZCalcSymbolTable table;
    ZCalcSymbol* first = Enter(table, "v");
    // Made outside the table under a name already entered, so Insert has to delete the first
    // record and take this one over; the count stays at 1.
    ZCalcSymbol* second = CreateSymbol("v");
    EXPECT_EQ(table.Insert(second), second);
    EXPECT_EQ(table.Find("v"), second);
    EXPECT_EQ(table.GetCount(), 1);
    (void)first; // deleted by the insert; a sanitizer build reports any use
    EXPECT_EQ(table.Insert(second), second) << "the very record stays entered and alive";
    EXPECT_EQ(table.Find("v"), second);
    // Lives on the stack, so the table must refuse it: an entered record would be deleted with the
    // table.
    ZCalcSymbol nameless;
    EXPECT_EQ(table.Insert(&nameless), nullptr);
    EXPECT_EQ(table.Insert(nullptr), nullptr);
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(CalcSymbolTable, RemoveChecksIdentityBeforeEvicting)
{
    ZCalcSymbolTable table;
    ZCalcSymbol* live = Enter(table, "[Temp]");
    // A detached record of the same name, as a data-source symbol that was replaced.
    ZCalcSymbol* detached = CreateSymbol("[Temp]");
    // With false, a record that is not entered is left alone altogether, which is why detached can
    // still be used below.
    table.Remove(detached, false);
    EXPECT_EQ(table.Find("[Temp]"), live) << "another live record of that name stays entered";
    EXPECT_EQ(table.TakeRecord(detached), nullptr);
    EXPECT_EQ(table.Find("[Temp]"), live);
    table.Remove(detached, true); // deleted although it was never in the table
    EXPECT_EQ(table.Find("[Temp]"), live);
    EXPECT_EQ(table.GetCount(), 1);

    // TakeRecord takes the record out without deleting it, so the same pointer can be entered
    // again; the Remove after that deletes it.
    EXPECT_EQ(table.TakeRecord(live), live);
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.Insert(live), live);
    table.Remove(live, false);
    EXPECT_EQ(table.GetCount(), 0);
}

TEST(CalcSymbolTable, RemoveFindsARecordWhoseNameChangedAfterEntering)
{
    ZCalcSymbolTable table;
    ZCalcSymbol* renamed = Enter(table, "old");
    // The record was entered under "old", so a lookup by its present name misses it and TakeRecord
    // has to find it by identity.
    renamed->mName = "new";
    EXPECT_EQ(table.TakeRecord(renamed), renamed);
    EXPECT_EQ(table.GetCount(), 0);
    DeleteSymbol(renamed);
}

TEST(CalcSymbolTable, TakeAndTakeBySourceIdHandTheRecordOver)
{
    ZCalcSymbolTable table;
    const QUuid id = QUuid::createUuid();
    Enter(table, "a");
    ZCalcSymbol* b = Enter(table, "b");
    b->mSourceId = id;
    EXPECT_EQ(table.Take("missing"), nullptr);
    EXPECT_EQ(table.TakeBySourceId(QUuid::createUuid()), nullptr);
    QList<QUuid> ids;
    table.CollectSourceIds(ids);
    EXPECT_EQ(ids, QList<QUuid>{id});
    ZCalcSymbol* taken = table.TakeBySourceId(id);
    EXPECT_EQ(taken, b);
    EXPECT_EQ(table.GetCount(), 1);
    ZCalcSymbol* a = table.Take("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(table.GetCount(), 0);
    DeleteSymbol(a);
    DeleteSymbol(taken);
}

TEST(CalcSymbolTable, NextWalksASnapshotAndRefusesAStrangeRecord)
{
    ZCalcSymbolTable table;
    for (const char* name : {"a", "b", "c"})
        Enter(table, name);
    ZCalcSymbol* first = table.Next(nullptr);
    ASSERT_NE(first, nullptr);
    ZCalcSymbol* stranger = CreateSymbol("z");
    EXPECT_EQ(table.Next(stranger), nullptr);
    ZCalcSymbol* second = table.Next(first);
    ASSERT_NE(second, nullptr) << "a refused argument leaves the pass where it was";
    Enter(table, "d"); // not seen by the running pass
    // Stands for first and second; the loop adds the third record. A pass that took in "d" would
    // end at 4.
    int seen = 2;
    for (ZCalcSymbol* r = table.Next(second); r; r = table.Next(r))
        ++seen;
    EXPECT_EQ(seen, 3);
    DeleteSymbol(stranger);
}

TEST(CalcSymbolTable, PassSkipsRecordsTheTableDeletedMeanwhile)
{
    ZCalcSymbolTable table;
    for (const char* name : {"a", "b", "c", "d"})
        Enter(table, name);
    QList<std::string> seen;
    for (ZCalcSymbol* r = table.Next(nullptr); r; r = table.Next(r)) {
        seen.append(r->mName);
        // In the first round the three other records are deleted while the running pass still has
        // them ahead. The next call to Next has to skip all three and return null. r itself is
        // spared because the loop hands it to Next.
        if (seen.size() == 1) {
            // The pass must never hand out a record the table deleted after the pass began.
            for (const char* name : {"a", "b", "c", "d"}) {
                ZCalcSymbol* entered = table.Find(name);
                if (entered && entered != r)
                    table.Remove(entered, false);
            }
        }
    }
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(table.GetCount(), 1);
}

TEST(CalcSymbolTable, ListSymbolsCountsPrintedRecords)
{
    ZCalcSymbolTable table;
    ZCalcSymbol* pi = Enter(table, "pi");
    pi->mKind = kSymbolConstant;
    pi->mValue = 3.5;
    Enter(table, "q")->mReferences = new ZCalcReferenceCell{pi, nullptr};
    testing::internal::CaptureStdout();
    const int lines = table.ListSymbols(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines, 2);
    EXPECT_NE(out.find("Inside listSymbols; find up to 2 symbols\n"), std::string::npos);
    EXPECT_NE(out.find("pi ( stype = 2, ftype = 0, value = 3.500000 ) ref:\n"), std::string::npos);
    EXPECT_NE(out.find("q ( stype = 0, ftype = 0, value = 0.000000 ) ref:pi \n"), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(table.ListSymbols(1), 1);
    testing::internal::GetCapturedStdout();
}

TEST(CalcSymbolRecord, DeletingARecordThatTreesReferenceParksIt)
{
    const int parkedBefore = ZCalcSymbol::ParkedCount();
    ZCalcNode* tree = nullptr;
    {
        ZCalcSymbolTable table;
        ZCalcSymbol* x = Enter(table, "x");
        x->mKind = kSymbolVariable;
        tree = MakeOperator(kNodeAdd, MakeSymbolNode(x, nullptr), MakeSymbolNode(x, nullptr), nullptr);
        EXPECT_EQ(x->NodeUseCount(), 2);
        // The name leaves the table at once, but the record lives on as parked, so x may still be
        // read while the tree exists. The block then destroys the table before the tree, which
        // must not take the parked record along.
        table.Remove(x, false);
        EXPECT_EQ(table.Find("x"), nullptr);
        EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore + 1);
        EXPECT_TRUE(x->IsParked());
        // The tree still reads its record's name and kind.
        EXPECT_EQ(tree->mLeft->GetSymbol()->mName, "x");
    }
    FreeTree(tree); // the last node lets go: the parked record goes with it
    EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore);
}

TEST(CalcSymbolRecord, TableClearAndListFreeParkReferencedRecords)
{
    const int parkedBefore = ZCalcSymbol::ParkedCount();
    auto* table = new ZCalcSymbolTable;
    ZCalcSymbol* a = Enter(*table, "a");
    ZCalcSymbol* b = Enter(*table, "b");
    // Only a has a node, so deleting the table parks a and frees b outright: the count rises by 1,
    // not 2.
    ZCalcNode* ref = MakeSymbolNode(a, nullptr);
    delete table;
    EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore + 1);
    (void)b;
    ZCalcSymbolList retired;
    ZCalcSymbol* c = CreateSymbol("c");
    ZCalcNode* refC = MakeSymbolNode(c, nullptr);
    // ClearAndFree deletes listed records by the same rule as the table, so refC keeps c parked.
    retired.AppendUnique(c);
    retired.ClearAndFree();
    EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore + 2);
    FreeNode(ref);
    FreeNode(refC);
    EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore);
}

TEST(CalcSymbolRecord, ReleasingKeepsABoundBodyAndFreesTheReferenceList)
{
    ZCalcSymbol* y = CreateSymbol("y");
    ZCalcSymbol* x = CreateSymbol("x");
    x->mKind = kSymbolVariable;
    x->mBound = true;
    ZCalcNode* body = MakeNode(kNodeAssignment, nullptr, MakeSymbolNode(y, nullptr), nullptr);
    body->SetSymbol(x);
    x->mBody = body;
    x->mReferences = new ZCalcReferenceCell{y, nullptr};
    // x is bound, so releasing it frees the reference cell but not the body. The test then frees
    // the body before it deletes x, so that no node refers to x any more.
    ReleaseSymbol(x);
    EXPECT_EQ(x->mReferences, nullptr);
    EXPECT_EQ(body->mRight->GetSymbol(), y) << "a bound record's body belongs to its expression";
    FreeTree(body);
    DeleteSymbol(x);

    // Unbound: the body goes with the record, its self reference included.
    ZCalcSymbol* z = CreateSymbol("z");
    z->mKind = kSymbolVariable;
    ZCalcNode* own = MakeNode(kNodeAssignment, nullptr, MakeSymbolNode(y, nullptr), nullptr);
    own->SetSymbol(z);
    z->mBody = own;
    EXPECT_EQ(y->NodeUseCount(), 1);
    const int parkedBefore = ZCalcSymbol::ParkedCount();
    DeleteSymbol(z);
    EXPECT_EQ(ZCalcSymbol::ParkedCount(), parkedBefore) << "its own body does not keep a record parked";
    EXPECT_EQ(y->NodeUseCount(), 0);
    DeleteSymbol(y);
}

TEST(CalcSymbolRecord, ReleasingClearsOnlyABackLink)
{
    ZCalcSymbol* source = CreateSymbol("[m]");
    ZCalcSymbol* assigned = CreateSymbol("m");
    // The two records point at each other. Deleting source must clear the link in assigned, which
    // would otherwise lead to a deleted record.
    source->mLink = assigned;
    assigned->mLink = source;
    DeleteSymbol(source);
    EXPECT_EQ(assigned->mLink, nullptr);

    ZCalcSymbol* other = CreateSymbol("o");
    ZCalcSymbol* third = CreateSymbol("t");
    ZCalcSymbol* one = CreateSymbol("one");
    // Here the link runs one way: other points on to third, not back to one, so deleting one must
    // leave it as it is.
    one->mLink = other;
    other->mLink = third;
    DeleteSymbol(one);
    EXPECT_EQ(other->mLink, third);
    DeleteSymbol(other);
    DeleteSymbol(third);
    DeleteSymbol(assigned);
}

TEST(CalcSymbolRecord, InitSymbolPutsAnOwnedRecordIntoTheFreshState)
{
    ZCalcSymbol record("old");
    record.mKind = kSymbolConstant;
    record.mValue = NAN;
    record.mSourceId = QUuid::createUuid();
    InitSymbol(&record, "fresh");
    EXPECT_EQ(record.mName, "fresh");
    EXPECT_EQ(record.mKind, kSymbolUndefined);
    EXPECT_EQ(record.mValue, 0.0);
    EXPECT_TRUE(record.mSourceId.isNull());
}

struct NormaliseCase
{
    const char* text;
    bool normalised;
    const char* result;
    // In the cases below, 1 goes with a blank between two letters, quoted or not. 2 is judged by
    // the resulting name: eta_ gets it just as the quoted eta does.
    std::uint32_t quoteClass;
};

TEST(CalcSymbolRecord, NormaliseSymbolName)
{
    // An underscore followed only by digits turns each digit into a three-byte character: v_12
    // gives v and two of them, and _3 needs no letter in front. A trailing underscore is dropped,
    // as in x_. With a letter or a second underscore after it, as in a_b1 and a_1_2, no new name
    // is returned.
    const NormaliseCase cases[] = {
        {"\"a b\"", true, "a b", 1},
        {"\"a+b\"", true, "a+b", 2},
        // Quoted names that would not scan as one name keep their quotes when written.
        {"\"a~b\"", true, "a~b", 2},
        {"\"f(x)\"", true, "f(x)", 2},
        {"\"\xE2\x84\x9D\"", true, "\xE2\x84\x9D", 2},
        {"\"eta\"", true, "eta", 2},
        {"\"speed\"", true, "speed", 0},
        {"\"a_b\"", false, "", 0},
        {"\"open", false, "", 0},
        {"\"\"", false, "", 0},
        {"\" ab\"", true, " ab", 2},
        {"t_0", true, "t\xE2\x82\x80", 0},
        {"v_12", true, "v\xE2\x82\x81\xE2\x82\x82", 0},
        {"x_", true, "x", 0},
        {"eta_", true, "eta", 2},
        {"_3", true, "\xE2\x82\x83", 0},
        {"a_b1", false, "", 0},
        {"a_1_2", false, "", 0},
        {"a b", false, "", 1},
        {" ab", false, "", 0},
        {"a_1 2", false, "", 0},
        {"plain", false, "", 0},
    };
    for (const NormaliseCase& c : cases) {
        // 99 is expected in no case, so a call that returned no name and left the class unset
        // would fail too.
        std::uint32_t quoteClass = 99;
        const auto result = NormaliseSymbolName(c.text, quoteClass);
        EXPECT_EQ(result.has_value(), c.normalised) << c.text;
        if (result) {
            EXPECT_EQ(*result, c.result) << c.text;
        }
        EXPECT_EQ(quoteClass, c.quoteClass) << c.text;
    }
}

TEST(CalcSymbolList, Operations)
{
    ZCalcSymbol a("a"), b("b"), c("c");
    a.mKind = kSymbolSensorMeasurement;
    b.mKind = kSymbolRunParameter;
    ZCalcSymbolList list;
    EXPECT_EQ(list.At(0), nullptr);
    list.AppendUnique(&a);
    list.AppendUnique(&a);
    list.PrependUnique(&b);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0), &b);
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(2), nullptr);
    EXPECT_EQ(list.FindByKind(kSymbolMeasurement), &a);
    EXPECT_EQ(list.FindByKind(kSymbolRunParameter), &b);
    EXPECT_EQ(list.FindByKind(kSymbolConstant), nullptr);

    ZCalcReferenceCell* refs = list.ToReferenceList();
    EXPECT_TRUE(list.EqualsReferenceList(refs));
    EXPECT_EQ(refs->mSymbol, &b);
    // Appending the list to itself gives b, a, b, a. Repeats are allowed here, unlike in
    // AppendUnique, and the copying must stop at the entries that were there at the start.
    list.AppendAll(list);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_FALSE(list.EqualsReferenceList(refs));
    // The arguments are a first index and a count. Start 2 with count 3 would need five entries
    // and there are four, so the call removes nothing rather than the two that exist.
    list.RemoveRange(2, 3); // past the end: nothing
    list.RemoveRange(-1, 1);
    list.RemoveRange(0, 0);
    EXPECT_EQ(list.Count(), 4);
    list.RemoveRange(2, 2);
    EXPECT_EQ(list.Count(), 2);
    FreeReferenceList(refs);

    EXPECT_FALSE(list.Replace(&c, &a));
    EXPECT_TRUE(list.Replace(&b, &c));
    EXPECT_EQ(list.At(0), &c);
    EXPECT_TRUE(list.Replace(&c, &a)) << "new already listed: old is dropped";
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.RemoveByName("a"));
    EXPECT_FALSE(list.RemoveByName("a"));
    EXPECT_FALSE(list.Remove(&a));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(ZCalcSymbolList().ToReferenceList(), nullptr);
}

TEST(CalcSymbolList, ReferenceListsOfAnyLengthAreCopiedAndFreedWithoutRecursion)
{
    ZCalcSymbol s("s");
    ZCalcReferenceCell* list = nullptr;
    // Each new cell goes in front and points to the rest. Copying or freeing 200000 cells with one
    // nested call per cell could use up the stack.
    for (int i = 0; i < 200000; ++i)
        list = new ZCalcReferenceCell{&s, list};
    ZCalcReferenceCell* copy = CopyReferenceList(list);
    EXPECT_EQ(ReferenceListLength(copy), 200000);
    FreeReferenceList(copy);
    FreeReferenceList(list);
}
} // namespace
