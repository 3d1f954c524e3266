/*
 * Checks the record that carries the facts of one calculation transaction: its kind, its options,
 * and lists of id pairs, symbols and removed ids. Each test builds its own records, so no state
 * passes from one test to the next. Ids are mapped from the old to the new one, but for kind 3 the
 * same pairs are read backwards. A lookup that finds nothing and an index outside the list both
 * give a null id.
 */
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcTransactionInfo.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <memory>

namespace {

const QUuid kA("{00000000-0000-0000-0000-00000000000a}");
const QUuid kB("{00000000-0000-0000-0000-00000000000b}");
const QUuid kC("{00000000-0000-0000-0000-00000000000c}");
const QUuid kD("{00000000-0000-0000-0000-00000000000d}");

TEST(TransactionTest, FreshRecordKeepsItsKindAndStartsWithTheDefaults)
{
    // The constructor stores the number as given, -7 included, and 3 is the one kind in this list
    // that counts as a restore.
    for (const int kind : {0, 1, 2, 3, 4, 5, -7}) {
        SCOPED_TRACE(kind);
        const std::unique_ptr<ZCalcParserLib::ICalculationTransactionInfo> record(
            new ZCalcTransactionInfo(kind));
        EXPECT_EQ(record->GetKind(), kind);
        EXPECT_EQ(record->IsRestore(), kind == 3);
        EXPECT_EQ(record->GetRenameReferences(), 0);
        EXPECT_EQ(record->GetScopeKind(), -1);
        EXPECT_EQ(record->GetIndex(), -1);
        EXPECT_FALSE(record->GetSuppressDataSourceCreation());
        EXPECT_FALSE(record->GetOverrideOuterDefinition());
        EXPECT_FALSE(record->GetDataSourceReplaced());
        EXPECT_FALSE(record->GetKeepDataSourceNames());
        EXPECT_FALSE(record->GetReferencesChanged());
        EXPECT_EQ(record->GetIdPairCount(), 0);
        EXPECT_EQ(record->GetSymbolCount(), 0);
        EXPECT_EQ(record->GetRemovedIdCount(), 0);
    }
}

TEST(TransactionTest, SettersReachTheirOwnGetterOnly)
{
    ZCalcTransactionInfo record(1);
    record.SetRenameReferences(1);
    record.SetScopeKind(5);
    record.SetSuppressDataSourceCreation(true);
    record.SetIndex(7);
    record.SetOverrideOuterDefinition(true);
    record.SetKeepDataSourceNames(true);
    EXPECT_EQ(record.GetRenameReferences(), 1);
    EXPECT_EQ(record.GetScopeKind(), 5);
    EXPECT_TRUE(record.GetSuppressDataSourceCreation());
    EXPECT_EQ(record.GetIndex(), 7);
    EXPECT_TRUE(record.GetOverrideOuterDefinition());
    EXPECT_TRUE(record.GetKeepDataSourceNames());
    // These two are read before their own setters run, so a setter above that wrote into the wrong
    // field would show here.
    EXPECT_FALSE(record.GetDataSourceReplaced());
    EXPECT_FALSE(record.GetReferencesChanged());
    record.SetDataSourceReplaced(true);
    record.SetReferencesChanged(true);
    EXPECT_TRUE(record.GetDataSourceReplaced());
    EXPECT_TRUE(record.GetReferencesChanged());
    record.SetKind(3);
    EXPECT_TRUE(record.IsRestore());
}

TEST(TransactionTest, IdPairsMapForwardOrBackForARestore)
{
    struct Case
    {
        int kind;
        QUuid from;
        QUuid expected;
    };
    // With the pairs A-B and C-D, kind 1 turns C into D, while B, known just as a new id, gives
    // null. Kind 3 turns D back into C and gives null for A. Kind 2 does not map backwards, so B
    // misses there too.
    const Case cases[] = {
        {1, kA, kB}, {1, kC, kD}, {1, kB, QUuid()}, {1, QUuid(), QUuid()},
        {3, kB, kA}, {3, kD, kC}, {3, kA, QUuid()}, {2, kB, QUuid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.from.toString().toStdString());
        ZCalcTransactionInfo record(c.kind);
        EXPECT_EQ(record.AddIdPair(kA, kB), 0);
        EXPECT_EQ(record.AddIdPair(kC, kD), 1);
        EXPECT_EQ(record.MapId(c.from), c.expected);
    }
}

TEST(TransactionTest, PairColumnsAreReadWithinTheirBoundsOnly)
{
    ZCalcTransactionInfo record(1);
    record.AddIdPair(kA, kB);
    record.AddIdPair(kC, kD);
    EXPECT_EQ(record.GetIdPairCount(), 2);
    EXPECT_EQ(record.GetOldId(1), kC);
    EXPECT_EQ(record.GetNewId(0), kB);
    // Two pairs have the indexes 0 and 1, so 2 is the first one past the end.
    for (const int index : {-1, 2, 100}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(record.GetOldId(index).isNull());
        EXPECT_TRUE(record.GetNewId(index).isNull());
    }
}

TEST(TransactionTest, SymbolsAreMatchedByIdentityAndTheFirstEntryWins)
{
    // Two records of one name: only the address tells them apart.
    ZCalcSymbol first("x");
    ZCalcSymbol second("x");
    ZCalcSymbol* one = &first;
    ZCalcSymbol* other = &second;
    ZCalcTransactionInfo record(1);
    EXPECT_EQ(record.AddSymbol(one, kA), 0);
    // The second entry for the same symbol is appended and does not replace the first: the count
    // becomes 2, yet the lookup below still gives kA.
    EXPECT_EQ(record.AddSymbol(one, kB), 1);
    EXPECT_EQ(record.GetSymbolCount(), 2);
    EXPECT_EQ(record.GetSymbolId(one), kA);
    EXPECT_TRUE(record.GetSymbolId(other).isNull());
    EXPECT_TRUE(record.GetSymbolId(nullptr).isNull());
}

TEST(TransactionTest, RemovedIdsAreCollectedInOrder)
{
    ZCalcTransactionInfo record(1);
    EXPECT_FALSE(record.ContainsRemovedId(kA));
    // Adding returns the index of the new entry, 0 and then 1.
    EXPECT_EQ(record.AddRemovedId(kA), 0);
    EXPECT_EQ(record.AddRemovedId(kC), 1);
    EXPECT_EQ(record.GetRemovedIdCount(), 2);
    EXPECT_TRUE(record.ContainsRemovedId(kC));
    EXPECT_FALSE(record.ContainsRemovedId(kB));
}

} // namespace
