/*
 * Types, edits, deletes and reopens cells of a user-entered measurement and checks what it then
 * reports: data type, decimals, data set numbers and run links. The fixtures build on StorageTest
 * and pin the decimal point, a process-wide setting, so the same strings count as numbers wherever
 * the tests run. A listener collects the measurement's change events in order, which lets a test
 * tell "the value is right" from "the value is right and was announced once". The later tests save
 * to a DOM element, destroy the original and open a second object from it. The last fixture adds a
 * repository, so that data sets can be matched against registered runs.
 */
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "core/values/ZStoredString.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "MeasurementFixture.h"
#include "data/storage/StorageFixture.h"

#include <QDomDocument>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Data-type moves and fixed decimals as the table view model hears them.
class Listener : public ZEventHandlerHost
{
public:
    // The handlers are bound to this object's address, so a listener must outlive the measurement
    // it hears. Where a test makes its own listener, it is declared before the measurement for
    // that reason, locals being destroyed in reverse order.
    void Listen(ZUserEnteredDataMeasurement& measurement)
    {
        measurement.DataTypeChanged.AddHandler(MakeDelegate(this, &Listener::OnDataType));
        measurement.NumberFormatterChanged.AddHandler(MakeDelegate(this, &Listener::OnFormatter));
    }
    // Keeps the old type with the new one, so a test sees the path taken and not just the end.
    // Typing "1" and then "abc" leaves (0, 1) and (1, 2), while "abc" alone leaves (0, 2).
    void OnDataType(ZData::IUserEnteredDataMeasurement&, ZData::ZDataTypeChangedEventArgs& args)
    {
        mTypes.emplace_back(args.mOldType, args.mNewType);
    }
    // Stores one entry per event, so an expected list also proves that no event came for a cell
    // that left the decimals alone.
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs& args)
    {
        mDecimals.push_back(args.mNewFormatter.GetFixedDecimals());
    }

    // Pairs of old and new type in order of arrival: 0 is undecided, 1 numbers, 2 text.
    std::vector<std::pair<int, int>> mTypes;
    std::vector<int> mDecimals;
};

// Shared fixture of the tests here. It fixes the decimal point at "." for the length of a test and
// puts the earlier one back afterwards.
class UserEnteredTest : public StorageTest
{
protected:
    // The point in force must be read before it is overwritten, or TearDown() would restore "."
    // instead of the user's setting.
    void SetUp() override
    {
        StorageTest::SetUp();
        mOldPoint = ZLocaleSettings::GetInstance().GetDecimalPoint();
        SetPoint(QStringLiteral("."));
    }
    // Undoes SetUp() in reverse order. It also runs after a failed assertion, so a test may change
    // the point midway without restoring it.
    void TearDown() override
    {
        SetPoint(mOldPoint);
        StorageTest::TearDown();
    }

    static void SetPoint(const QString& point) { ZLocaleSettings::GetInstance().SetDecimalPoint(point); }

    // Type 3 (decided from the data), index independent, not following runs.
    static std::unique_ptr<ZUserEnteredDataMeasurement> Typed()
    {
        return std::make_unique<ZUserEnteredDataMeasurement>(QUuid::createUuid(), 3, 2, false);
    }
    // Drops the id, for tests that reach the data set through the returned pointer. The %1 in the
    // template is replaced by the data set's number.
    static ZDataSet* NewDataSet(ZUserEnteredDataMeasurement& measurement)
    {
        QUuid id;
        return measurement.CreateNextUserDataSet(id, QStringLiteral("Set %1"));
    }
    // Appends a cell whose independent value is the count so far, so cells typed one after another
    // get 0, 1, 2 and so on. A failing ASSERT leaves just this helper, not the calling test, which
    // goes on with the cell missing.
    static void Type(ZDataSet& dataSet, const QString& text)
    {
        ASSERT_EQ(dataSet.AppendStringValue(ZStoredValue(double(dataSet.GetCount())), ZStoredString(text)),
                  0u);
    }
    // The index is not checked here, so callers compare or loop over GetCount() first.
    static QString Cell(ZDataSet& dataSet, uint32_t index)
    {
        ZStoredString text;
        dataSet.GetText(index, text);
        return text.GetText();
    }

    // Declared first: it outlives the measurements of a test.
    Listener mListener;
    // The decimal point found by SetUp(), given back by TearDown().
    QString mOldPoint;
};

// One text cell is enough to make the measurement text, and numbers typed later do not turn it
// back. The listener is attached before the first data set exists, so the move away from 0 is
// recorded too.
TEST_F(UserEnteredTest, TypedCellsDecideBetweenNumbersAndText)
{
    struct Case
    {
        const char* name;
        std::vector<QString> cells;
        int type;
        // Expected events in order; an empty list means that none may arrive.
        std::vector<std::pair<int, int>> moves;
        // Expected formatter events, not one value per cell. "1", "2.5", "3.125" gives 1 and 3, as
        // "1" raises nothing.
        std::vector<int> decimals;
    };
    // The point is "." here, so "1,5" is a word. "0.50" counts two decimals although its value
    // needs one, and "12" after it does not bring them down, as the widest cell decides.
    const Case cases[] = {
        {"numbers", {"1", "2.5", "3.125"}, 1, {{0, 1}}, {1, 3}},
        {"word among numbers", {"1", "abc", "2"}, 2, {{0, 1}, {1, 2}}, {}},
        {"word first", {"abc", "7.5"}, 2, {{0, 2}}, {}},
        {"other separator is text", {"1,5"}, 2, {{0, 2}}, {}},
        {"trailing zeros count", {"0.50", "12"}, 1, {{0, 1}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener per case keeps events of one row out of the next.
        Listener listener;
        auto measurement = Typed();
        listener.Listen(*measurement);
        // Nothing evaluated yet.
        EXPECT_EQ(measurement->GetDataType(), 0);
        ZDataSet* dataSet = NewDataSet(*measurement);
        for (const QString& cell : c.cells) {
            Type(*dataSet, cell);
        }
        // The state is compared as well as the events, so a change made without an event, or an
        // event without a change, fails.
        EXPECT_EQ(measurement->GetDataType(), c.type);
        EXPECT_EQ(listener.mTypes, c.moves);
        EXPECT_EQ(listener.mDecimals, c.decimals);
    }
}

// Works through one long sequence in which later steps build on the cells left by earlier ones, so
// a step cannot be moved or dropped without recounting the indices below it.
TEST_F(UserEnteredTest, RemovingTheKnownWordGoesBackToNumbersAndDecimalsShrink)
{
    auto measurement = Typed();
    mListener.Listen(*measurement);
    ZDataSet* first = NewDataSet(*measurement);
    ZDataSet* second = NewDataSet(*measurement);
    // The first data set ends as "2.125", "abc", "def" and the second as "1". The words sit at
    // indices 1 and 2, so deleting index 1 twice removes both.
    Type(*first, QStringLiteral("2.125"));
    Type(*first, QStringLiteral("abc"));
    Type(*first, QStringLiteral("def"));
    Type(*second, QStringLiteral("1"));
    // Forgets the moves made while typing, so the checks below see those caused by the deletions.
    mListener.mTypes.clear();
    using Moves = std::vector<std::pair<int, int>>;

    // The next word moves down into the deleted place: still text, nothing raised.
    ASSERT_EQ(first->DeleteDataAtIndex(1), 0u);
    EXPECT_EQ(measurement->GetDataType(), 2);
    EXPECT_TRUE(mListener.mTypes.empty());
    // "def" had moved to index 1. With it goes the last word in either data set, and the type
    // returns to numbers with a single event.
    ASSERT_EQ(first->DeleteDataAtIndex(1), 0u);
    EXPECT_EQ(measurement->GetDataType(), 1);
    EXPECT_EQ(mListener.mTypes, (Moves{{2, 1}}));
    // A word left in another data set keeps the type at text.
    Type(*second, QStringLiteral("ghi"));
    // The type is text already because of "ghi", so this second word raises nothing. It is there
    // to be found when "ghi" is deleted: the search for a remaining word has to cover both data
    // sets.
    Type(*first, QStringLiteral("jkl"));
    ASSERT_EQ(second->DeleteDataAtIndex(1), 0u);
    EXPECT_EQ(measurement->GetDataType(), 2);
    ASSERT_EQ(first->DeleteDataAtIndex(1), 0u);
    EXPECT_EQ(measurement->GetDataType(), 1);
    EXPECT_EQ(mListener.mTypes, (Moves{{2, 1}, {1, 2}, {2, 1}}));
    // The known word moves with cells deleted or inserted before it.
    mListener.mTypes.clear();
    // Typed at index 1, after "2.125", so the deletion of index 0 that follows shifts it.
    Type(*first, QStringLiteral("mno"));
    ASSERT_EQ(first->DeleteDataAtIndex(0), 0u);
    ASSERT_EQ(first->InsertStringDataAtIndex(0, ZStoredValue(0.0), ZStoredString(QStringLiteral("7"))), 0u);
    ASSERT_EQ(first->InsertStringDataAtIndex(0, ZStoredValue(0.0), ZStoredString(QStringLiteral("8"))), 0u);
    // Index 2 is where "mno" has got to: from 1 to 0 by the deletion, then to 1 and 2 by the two
    // insertions. The cells are now "8", "7", "mno", and removing the last must be recognised as
    // removing the known word.
    ASSERT_EQ(first->DeleteDataAtIndex(2), 0u);
    EXPECT_EQ(measurement->GetDataType(), 1);
    EXPECT_EQ(mListener.mTypes, (Moves{{1, 2}, {2, 1}}));
    // Takes away "8" and "7", then types "2.125", so the first data set holds just the one cell
    // with the most decimals.
    ASSERT_EQ(first->DeleteDataAtIndex(0), 0u);
    ASSERT_EQ(first->DeleteDataAtIndex(0), 0u);
    Type(*first, QStringLiteral("2.125"));

    // Decimals follow the most typed, up and down.
    mListener.mDecimals.clear();
    // One decimal is fewer than the three of "2.125", so the formatter stays as it is and no event
    // is raised.
    Type(*second, QStringLiteral("1.5"));
    EXPECT_EQ(measurement->GetNumberFormatter().GetFixedDecimals(), 3);
    ASSERT_EQ(first->DeleteDataAtIndex(0), 0u);
    EXPECT_EQ(measurement->GetNumberFormatter().GetFixedDecimals(), 1);
    // The single entry is the drop from 3 to 1 on deleting "2.125"; "1.5" is then the widest cell
    // left.
    EXPECT_EQ(mListener.mDecimals, std::vector<int>{1});

    // A formatter set from outside ends the automatic decimals.
    ZNumberFormatter formatter = measurement->GetNumberFormatter();
    // Four differs both from the present 1 and from the six decimals typed next, so the check can
    // tell a kept formatter from a detected one.
    formatter.SetFixedDecimals(4);
    measurement->SetNumberFormatter(formatter);
    Type(*second, QStringLiteral("1.123456"));
    EXPECT_EQ(measurement->GetNumberFormatter().GetFixedDecimals(), 4);
    EXPECT_FALSE(measurement->GetAutoDetectNumberFormat());
}

// Each row applies one edit to two filled data sets and compares the events it causes. The word
// may be in the edited data set or in the other, which shows that the type depends on all cells of
// the measurement.
TEST_F(UserEnteredTest, EditingTheKnownWordMovesTheTypeOnlyWhenNoWordIsLeft)
{
    // Modify is handled by the final else below, so a new value here needs its own branch there or
    // it would run as Modify.
    enum Edit
    {
        Delete,
        Clear,
        Modify,
        ClearAll
    };
    struct Case
    {
        const char* name;
        std::vector<QString> first;
        std::vector<QString> second;
        Edit edit;
        // Cell of the first data set that is edited; ClearAll ignores it.
        uint32_t index;
        // New content for Modify, unused by the other edits.
        QString text;
        // Expected type after the edit, with -1 for not checked. The row that leaves no cells
        // anywhere uses it: there the test merely requires that no move is raised.
        int type;
        std::vector<std::pair<int, int>> moves;
        // Expected fixed decimals, or -1 to leave them unchecked.
        int decimals;
    };
    // In the last row the widest cell is "2.125" with three decimals; clearing its data set leaves
    // "1.5", so the decimals must fall to 1 while the type stays at numbers without an event.
    const Case cases[] = {
        {"word becomes a number", {"1", "abc"}, {}, Modify, 1, "2", 1, {{2, 1}}, -1},
        {"word becomes another word", {"1", "abc"}, {}, Modify, 1, "def", 2, {}, -1},
        {"number becomes a word", {"1", "2"}, {}, Modify, 0, "x", 2, {{1, 2}}, -1},
        {"word cleared beside a number", {"abc", "1"}, {}, Clear, 0, "", 1, {{2, 1}}, -1},
        {"only word deleted, a number left elsewhere", {"abc"}, {"1"}, Delete, 0, "", 1, {{2, 1}}, -1},
        {"word becomes a number, a word left elsewhere", {"abc"}, {"x"}, Modify, 0, "1", 2, {}, -1},
        {"only word deleted, nothing left anywhere", {"abc"}, {}, Delete, 0, "", -1, {}, -1},
        {"word's data set cleared", {"abc", "2"}, {"1"}, ClearAll, 0, "", 1, {{2, 1}}, -1},
        {"data set with most decimals cleared", {"2.125"}, {"1.5"}, ClearAll, 0, "", 1, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        auto measurement = Typed();
        listener.Listen(*measurement);
        ZDataSet* first = NewDataSet(*measurement);
        ZDataSet* second = NewDataSet(*measurement);
        for (const QString& cell : c.first) {
            Type(*first, cell);
        }
        for (const QString& cell : c.second) {
            Type(*second, cell);
        }
        // Typing has already raised moves such as (0, 1) and (1, 2); dropping them leaves those of
        // the edit.
        listener.mTypes.clear();
        if (c.edit == Delete) {
            ASSERT_EQ(first->DeleteDataAtIndex(c.index), 0u);
        } else if (c.edit == Clear) {
            ASSERT_EQ(first->ClearDataAtIndex(c.index), 0u);
        } else if (c.edit == ClearAll) {
            ASSERT_EQ(first->ClearData(), 0u);
        } else {
            // Passes the independent value Type() gave this cell, its index, so the text is all
            // that changes.
            ASSERT_EQ(
                first->ModifyStringDataAtIndex(c.index, ZStoredValue(double(c.index)), ZStoredString(c.text)),
                0u);
        }
        if (c.type != -1) {
            EXPECT_EQ(measurement->GetDataType(), c.type);
        }
        EXPECT_EQ(listener.mTypes, c.moves);
        if (c.decimals != -1) {
            EXPECT_EQ(measurement->GetNumberFormatter().GetFixedDecimals(), c.decimals);
        }
    }
}

// Follows the numbers through creation, undo and deletion: a new data set takes the number after
// the highest in use.
TEST_F(UserEnteredTest, DataSetsAreNumberedByTemplateAndGiveBackTheLastNumber)
{
    auto measurement = Typed();
    std::vector<QUuid> ids(3);
    // The ids are filled in by the calls and kept in order, so ids[i] belongs to number i + 1.
    for (QUuid& id : ids) {
        ASSERT_NE(measurement->CreateNextUserDataSet(id, QStringLiteral("Set %1")), nullptr);
    }
    // Looks the data sets up by id rather than by the returned pointers, which checks the id
    // handed out as well. Group 2 is that of a measurement not following runs.
    for (int i = 0; i < 3; ++i) {
        ZDataSet* dataSet = measurement->GetDataSet(ids[i]);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetName(), QStringLiteral("Set %1").arg(i + 1));
        EXPECT_EQ(dataSet->GetDataGroupNumber(), i + 1);
        EXPECT_EQ(dataSet->GetDataGroup(), 2);
    }
    // Undoing the deletion of the last takes its number again.
    measurement->DeleteUserDataSet(ids[2], true);
    measurement->UndeleteUserDataSet(ids[2]);
    EXPECT_EQ(measurement->GetDataSet(ids[2])->GetDataGroupNumber(), 3);
    QUuid fourth;
    EXPECT_EQ(measurement->CreateNextUserDataSet(fourth, QString())->GetDataGroupNumber(), 4);
    // Deleting with true keeps the data set for undo, yet its number is free at once: the next one
    // gets 4 again, not 5.
    measurement->DeleteUserDataSet(fourth, true);
    QUuid again;
    EXPECT_EQ(measurement->CreateNextUserDataSet(again, QString())->GetDataGroupNumber(), 4);
    // An existing group number is not made twice; a new one is.
    QUuid made;
    measurement->CreateUserDataSet(made, QString(), 2);
    // The id stays null when the number is taken, and that is how a caller learns that nothing was
    // made. Number 9 then shows that gaps in the numbering are accepted.
    EXPECT_TRUE(made.isNull());
    measurement->CreateUserDataSet(made, QString(), 9);
    EXPECT_NE(measurement->GetDataSet(made), nullptr);
    // The data sets give their edit access.
    EXPECT_NE(measurement->GetOptionalDataAccess(ids[0]), nullptr);
    EXPECT_EQ(measurement->GetOptionalDataAccess(QUuid::createUuid()), nullptr);
}

// While following runs, a data set made by hand has two ids: its own and an alias given to the
// caller. Both find it, until a deletion takes the alias out of use.
TEST_F(UserEnteredTest, RunFollowingDataSetsAreHeldByAliasCopyThePriorAndComeBackFromUndo)
{
    auto measurement = Typed();
    // One call switches on creation, deletion and copying together, and moves the data group from
    // 2 to 1.
    measurement->SetDataSetsTrackRuns(true);
    EXPECT_TRUE(measurement->GetDataSetsTrackRuns());
    EXPECT_TRUE(measurement->GetDataSetDeletionFollowsRuns());
    EXPECT_TRUE(measurement->GetNewDataSetCopiesPriorDataSet());
    EXPECT_EQ(measurement->GetDataGroup(), 1);

    QUuid firstAlias;
    ZDataSet* first = measurement->CreateNextUserDataSet(firstAlias, QString());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(firstAlias, first->GetDataSetID());
    EXPECT_EQ(measurement->GetDataSet(firstAlias), first);
    EXPECT_EQ(measurement->GetDataSet(first->GetDataSetID()), first);
    Type(*first, QStringLiteral("4.5"));

    QUuid secondAlias;
    // The second data set starts as a copy of the first, so "4.5" is there without being typed.
    ZDataSet* second = measurement->CreateNextUserDataSet(secondAlias, QString());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDataGroupNumber(), 2);
    ASSERT_EQ(second->GetCount(), 1u);
    EXPECT_EQ(Cell(*second, 0), QStringLiteral("4.5"));

    // Read while the alias still leads to the data set; after the deletion its own id is what
    // finds it among the deleted ones.
    const QUuid secondId = second->GetDataSetID();
    measurement->DeleteUserDataSet(secondAlias, true);
    EXPECT_EQ(measurement->GetDataSet(secondAlias), nullptr);
    // The same object is kept, not a copy, so undo can put it back with its cells and the pointer
    // stays good.
    EXPECT_EQ(measurement->GetDeletedDataSet(secondId), second);
    measurement->UndeleteUserDataSet(secondAlias);
    EXPECT_EQ(measurement->GetDataSet(secondAlias), second);
    // Undoing a deletion nobody made changes nothing.
    measurement->UndeleteUserDataSet(QUuid::createUuid());
    EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 2);
}

// Calls that find no data set must return null or do nothing, and must not disturb the one that
// exists.
TEST_F(UserEnteredTest, UnknownAndFinallyDeletedIdsChangeNothing)
{
    // Both modes are run because ids are looked up through aliases as well when runs are followed.
    for (const bool follows : {false, true}) {
        SCOPED_TRACE(follows ? "following runs" : "not following runs");
        auto measurement = Typed();
        measurement->SetDataSetsTrackRuns(follows);
        QUuid kept;
        ZDataSet* keptSet = measurement->CreateNextUserDataSet(kept, QString());
        ASSERT_NE(keptSet, nullptr);
        Type(*keptSet, QStringLiteral("1.5"));

        const QUuid unknown = QUuid::createUuid();
        // Tried with both flags: true sets a data set aside for undo, false removes it for good,
        // and neither may trip over an unknown id.
        measurement->DeleteUserDataSet(unknown, true);
        measurement->DeleteUserDataSet(unknown, false);
        measurement->DeleteDataSet(unknown, true, 0);
        measurement->UndeleteUserDataSet(unknown);
        measurement->UndeleteDataSet(unknown);
        EXPECT_EQ(measurement->GetDataSet(unknown), nullptr);
        EXPECT_EQ(measurement->GetDataRead(unknown), nullptr);
        EXPECT_EQ(measurement->GetDataInfo(unknown), nullptr);
        EXPECT_EQ(measurement->GetOptionalDataAccess(unknown), nullptr);
        EXPECT_EQ(measurement->CreateDataSetAdapter(unknown), nullptr);

        // A data set deleted for undo and then for good cannot be brought back.
        QUuid gone;
        ASSERT_NE(measurement->CreateNextUserDataSet(gone, QString()), nullptr);
        measurement->DeleteUserDataSet(gone, true);
        // The data set is already among the deleted ones here, so this call has to find it there.
        // The undo that follows then has nothing to restore.
        measurement->DeleteUserDataSet(gone, false);
        measurement->UndeleteUserDataSet(gone);
        EXPECT_EQ(measurement->GetDataSet(gone), nullptr);
        EXPECT_EQ(measurement->GetDeletedDataSet(gone), nullptr);

        // Just the kept data set is counted: the unknown ids made none, and deleting as the user
        // leaves no replacement, even when following runs.
        EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kAllDataSets), 1);
        ASSERT_EQ(measurement->GetDataSet(kept), keptSet);
        ASSERT_EQ(keptSet->GetCount(), 1u);
        EXPECT_EQ(Cell(*keptSet, 0), QStringLiteral("1.5"));
    }
}

// A type chosen by the user stands whatever is typed; 3 hands the decision back to the data.
TEST_F(UserEnteredTest, UserDataTypeKeepsItsValueAndWatchesOnlyWhenDetecting)
{
    auto measurement = Typed();
    mListener.Listen(*measurement);
    ZDataSet* dataSet = NewDataSet(*measurement);
    // 0 means undecided and is not a choice, so it is refused and 3 stays.
    measurement->SetUserDataType(0);
    EXPECT_EQ(measurement->GetUserDataType(), 3);
    measurement->SetUserDataType(1);
    EXPECT_EQ(measurement->GetDataType(), 1);
    EXPECT_DOUBLE_EQ(measurement->GetResolution(), 1e-8);
    // The type is fixed at numbers, so a word is stored without moving it and without an event.
    Type(*dataSet, QStringLiteral("word"));
    EXPECT_EQ(measurement->GetDataType(), 1);
    EXPECT_TRUE(mListener.mTypes.empty());
    // Detecting again watches the data set: the next word is heard.
    measurement->SetUserDataType(3);
    Type(*dataSet, QStringLiteral("other"));
    EXPECT_EQ(measurement->GetDataType(), 2);
    // One move in total for the switch back to 3 and the word typed after it, although "word" was
    // in the data set before.
    EXPECT_EQ(mListener.mTypes.size(), 1u);
}

// Saves a measurement, destroys it, opens the saved element in another object and compares
// settings, cells and later behaviour.
TEST_F(UserEnteredTest, SavedMeasurementOpensAlikeInAFreshObject)
{
    struct Case
    {
        const char* name;
        // 1 stores numbers and -1 stores text; 0 is no known kind and is treated as text.
        int storageKind;
        bool tracksRuns;
        std::vector<QString> cells;
        int dataType;
    };
    const Case cases[] = {
        {"numbers stay numbers", 1, false, {}, 1},
        {"unknown kind stores text and detects", 0, false, {"1", "abc"}, 2},
        {"text storage following runs", -1, true, {"x"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage kind and run tracking come from the row, so the constructor is called
        // directly instead of through Typed().
        auto original = std::make_unique<ZUserEnteredDataMeasurement>(QUuid::createUuid(), c.storageKind, 2,
                                                                      c.tracksRuns, true);
        if (c.storageKind == 1) {
            // A numbers storage keeps values, not typed texts.
            QUuid id;
            ZDataSet* dataSet = original->CreateNextUserDataSet(id, QString());
            ASSERT_EQ(dataSet->AppendValue(ZStoredValue(0.0), ZStoredValue(1.5)), 0u);
            ASSERT_EQ(dataSet->AppendValue(ZStoredValue(1.0), ZStoredValue(2.25)), 0u);
        } else {
            ZDataSet* dataSet = NewDataSet(*original);
            for (const QString& cell : c.cells) {
                Type(*dataSet, cell);
            }
        }
        // Texts by data set id, copied out now because the data sets die with the original. The id
        // is what links a data set to its reopened counterpart.
        std::map<QUuid, std::vector<QString>> cells;
        QList<ZDataSet*> dataSets;
        original->GetDataSets(dataSets, ZDataMeasurement::kOrdinaryDataSets);
        for (ZDataSet* dataSet : dataSets) {
            for (uint32_t i = 0; i < dataSet->GetCount(); ++i) {
                cells[dataSet->GetDataSetID()].push_back(Cell(*dataSet, i));
            }
        }
        // Asked from the original instead of the row, since the kind passed in need not be the one
        // used, as with 0.
        const int storageKind = original->GetStorageKind(2);
        const int userDataType = original->GetUserDataType();
        const int decimals = original->GetNumberFormatter().GetFixedDecimals();
        QDomDocument document;
        const QDomElement element = Saved(*original, document);
        // Its storage files are handed over to the measurement that opens them.
        SetRemoveCacheFilesOnDestroy(false);
        // File removal has to be off while the original is destroyed, as Open() below reads the
        // cells from those files. It is switched on again at once so that the opened measurement
        // removes them.
        original.reset();
        SetRemoveCacheFilesOnDestroy(true);

        ZUserEnteredDataMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.GetStorageKind(2), storageKind);
        EXPECT_EQ(opened.GetUserDataType(), userDataType);
        EXPECT_EQ(opened.GetDataType(), c.dataType);
        EXPECT_EQ(opened.GetDataSetsTrackRuns(), c.tracksRuns);
        EXPECT_EQ(opened.GetDataSetDeletionFollowsRuns(), c.tracksRuns);
        EXPECT_EQ(opened.GetIndependentVariableType(), 2);
        EXPECT_EQ(opened.GetNumberFormatter().GetFixedDecimals(), decimals);
        // Without this check an empty map would let the loop below pass without comparing a cell.
        ASSERT_EQ(cells.size(), 1u);
        for (const auto& entry : cells) {
            ZDataSet* theirs = opened.GetDataSet(entry.first);
            ASSERT_NE(theirs, nullptr);
            ASSERT_EQ(theirs->GetCount(), entry.second.size());
            for (uint32_t i = 0; i < theirs->GetCount(); ++i) {
                EXPECT_EQ(Cell(*theirs, i), entry.second[i]);
            }
        }
        // A data set made after reopening keeps the saved storage kind.
        QUuid next;
        ZDataSet* made = opened.CreateNextUserDataSet(next, QString());
        ASSERT_NE(made, nullptr);
        // Numbering goes on from the saved data set, which has number 1.
        EXPECT_EQ(made->GetDataGroupNumber(), 2);
        EXPECT_EQ(made->GetValueKind(), storageKind);
    }
}

// Opens hand-written elements, so defaults and odd values can be tested without a stored file.
TEST_F(UserEnteredTest, OpeningReadsOlderAndMissingAttributes)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> attributes;
        int userDataType;
        // One expectation for three settings: creation, deletion and copying all follow the same
        // saved flag in these rows.
        bool follows;
        bool autoDetect;
        // Expected kind after opening: a missing or unknown value such as 7 becomes -1, text.
        int storageKind;
        // Of the next data set made.
        int dataGroup;
    };
    // The older DataSetsTrackRuns flag accepts "TRUE" and "1" and wins over the newer attribute
    // when both are present. A data group that is missing, unreadable or the preview one falls
    // back to the mode's own: 1 when following runs, otherwise 2.
    const Case cases[] = {
        {"nothing saved", {}, 3, false, true, -1, 2},
        {"older run tracking", {{"DataSetsTrackRuns", "TRUE"}, {"UserDataType2", "2"}}, 2, true, true, -1, 1},
        {"older run tracking as 1", {{"DataSetsTrackRuns", "1"}}, 3, true, true, -1, 1},
        {"older flag over newer ones",
         {{"DataSetsTrackRuns", "FALSE"}, {"DataSetCreationFollowsRuns", "TRUE"}},
         3,
         false,
         true,
         -1,
         2},
        {"numbers storage",
         {{"UserBuffStorageType", "1"}, {"AutoDetectNumberFormat", "FALSE"}},
         3,
         false,
         false,
         1,
         2},
        {"unknown storage kind", {{"UserBuffStorageType", "7"}}, 3, false, true, -1, 2},
        {"saved data group kept", {{"DataGroup", "1"}}, 3, false, true, -1, 1},
        {"unreadable data group", {{"DataGroup", "x"}, {"DataSetsTrackRuns", "TRUE"}}, 3, true, true, -1, 1},
        {"preview data group", {{"DataGroup", "1536"}}, 3, false, true, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("DataSource"));
        document.appendChild(element);
        for (const auto& attribute : c.attributes) {
            element.setAttribute(QString::fromLatin1(attribute.first), QString::fromLatin1(attribute.second));
        }
        ZUserEnteredDataMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        EXPECT_EQ(opened.GetUserDataType(), c.userDataType);
        EXPECT_EQ(opened.GetDataSetCreationFollowsRuns(), c.follows);
        EXPECT_EQ(opened.GetDataSetDeletionFollowsRuns(), c.follows);
        EXPECT_EQ(opened.GetNewDataSetCopiesPriorDataSet(), c.follows);
        EXPECT_EQ(opened.GetAutoDetectNumberFormat(), c.autoDetect);
        EXPECT_EQ(opened.GetStorageKind(2), c.storageKind);
        QUuid id;
        // The group is checked on a data set made after opening, which shows the value put to use
        // and not just the one read.
        ZDataSet* made = opened.CreateNextUserDataSet(id, QString());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetDataGroup(), c.dataGroup);
    }
}

// Numbers are saved as typed, together with the point they were typed with. Opening under another
// point rewrites them, unless the saved point is a digit and so cannot have been one.
TEST_F(UserEnteredTest, TypedNumbersAreRewrittenOnlyForASavedPointThatCanBeOne)
{
    struct Case
    {
        const char* name;
        // Decimal point in force while typing and saving; opening is done under ".".
        const char* typingPoint;
        std::vector<QString> typed;
        // Written over the saved attribute when not null.
        const char* savedPoint;
        std::vector<QString> opened;
        int decimals;
    };
    // Taking a digit at its word would ruin the cells: with "5" as the point "2.5" would turn into
    // "2..", and with "1" the cell "12.75" into ".2.75". They must come back unchanged.
    const Case cases[] = {
        {"comma language to point language", ",", {"2,25", "3,125"}, nullptr, {"2.25", "3.125"}, 3},
        {"digit saved as the point", ".", {"2.5", "12.75"}, "5", {"2.5", "12.75"}, 2},
        {"leading digit saved as the point", ".", {"2.5", "12.75"}, "1", {"2.5", "12.75"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before typing, as "2,25" would otherwise be a word and the type would become text.
        SetPoint(QString::fromLatin1(c.typingPoint));
        auto original = Typed();
        ZDataSet* dataSet = NewDataSet(*original);
        for (const QString& cell : c.typed) {
            Type(*dataSet, cell);
        }
        EXPECT_EQ(original->GetDataType(), 1);
        QDomDocument document;
        QDomElement element = Saved(*original, document);
        EXPECT_EQ(element.attribute(QStringLiteral("UEDDecimalSeparator")),
                  QString::fromLatin1(c.typingPoint));
        // Replaces the saved point after the real one has been checked.
        if (c.savedPoint != nullptr) {
            element.setAttribute(QStringLiteral("UEDDecimalSeparator"), QString::fromLatin1(c.savedPoint));
        }
        // Taken before the original goes, because the data set pointer is dead after the reset.
        const QUuid id = dataSet->GetDataSetID();
        SetRemoveCacheFilesOnDestroy(false);
        original.reset();
        SetRemoveCacheFilesOnDestroy(true);

        // Must come before Open(), where the saved point is compared with the current one.
        SetPoint(QStringLiteral("."));
        ZUserEnteredDataMeasurement opened;
        ASSERT_TRUE(opened.Open(element));
        ZDataSet* reopened = opened.GetDataSet(id);
        ASSERT_NE(reopened, nullptr);
        ASSERT_EQ(reopened->GetCount(), c.opened.size());
        for (uint32_t i = 0; i < reopened->GetCount(); ++i) {
            EXPECT_EQ(Cell(*reopened, i), c.opened[i]);
        }
        EXPECT_EQ(opened.GetNumberFormatter().GetFixedDecimals(), c.decimals);
        // Left as "2,25", the cell would be a word under "." and the type would be 2.
        EXPECT_EQ(opened.GetDataType(), 1);
    }
}

// Recording a run makes a data set under the run's id; deleting and undoing then show how an alias
// moves between an original and its replacement.
TEST_F(UserEnteredTest, RecordingARunMakesItsDataSetFromThePriorOneAndReplacesADeletedOne)
{
    auto measurement = Typed();
    measurement->SetDataSetsTrackRuns(true);
    // Not following runs: recording makes nothing.
    auto plain = Typed();
    plain->BeginRecordingWithoutStream(QUuid::createUuid(), 1, 1, 0);
    EXPECT_EQ(plain->GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);

    const QUuid firstRun = QUuid::createUuid();
    measurement->BeginRecordingWithoutStream(firstRun, 1, 1, 0);
    // Found by the run's id, which is not the case for data sets made by hand, whose own id is
    // new.
    ZDataSet* first = measurement->GetDataSet(firstRun);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(measurement->GetRecordingDataSet(), first);
    Type(*first, QStringLiteral("1.25"));
    measurement->EndRecordingWithoutLimit();
    EXPECT_EQ(measurement->GetRecordingDataSet(), nullptr);

    // The second run starts with the first run's "1.25", copied when recording begins.
    const QUuid secondRun = QUuid::createUuid();
    measurement->BeginRecordingWithoutStream(secondRun, 1, 2, 0);
    ZDataSet* second = measurement->GetDataSet(secondRun);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->GetCount(), 1u);
    EXPECT_EQ(Cell(*second, 0), QStringLiteral("1.25"));
    measurement->EndRecordingWithoutLimit();

    // A run's data set held by alias, deleted for another reason than the run's own deletion, is
    // replaced under the same alias; undoing the deletion brings the original back.
    QUuid alias;
    // Third data set, copied from the second run, so it holds "1.25" and then "9".
    ZDataSet* third = measurement->CreateNextUserDataSet(alias, QString());
    ASSERT_NE(third, nullptr);
    const QUuid thirdId = third->GetDataSetID();
    Type(*third, QStringLiteral("9"));
    // Deleted by its own id, not the alias. Unlike DeleteUserDataSet(), this call leaves the alias
    // pointing at a new data set.
    measurement->DeleteDataSet(thirdId, true, 0);
    ZDataSet* replacement = measurement->GetDataSet(alias);
    ASSERT_NE(replacement, nullptr);
    EXPECT_NE(replacement->GetDataSetID(), thirdId);
    // It starts as a copy: the prior run's value, then the one typed.
    ASSERT_EQ(replacement->GetCount(), 2u);
    EXPECT_EQ(Cell(*replacement, 1), QStringLiteral("9"));
    measurement->UndeleteDataSet(thirdId);
    EXPECT_EQ(measurement->GetDataSet(alias), third);
    // The original and both recorded runs make three; the replacement no longer counts once the
    // undo has brought the original back.
    EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 3);
}

// Runs live in the repository's parameter manager; a typed-in measurement under the sensor type
// code stands for a sensor measurement with recorded runs.
class UserEnteredRunsTest : public UserEnteredTest
{
protected:
    // Passes for a sensor measurement by its type code while recording without a device.
    class RecordedRuns : public ZUserEnteredDataMeasurement
    {
    public:
        // Tracking is off in the base call, and just creation is switched on, which is what makes
        // Record() leave a data set for its run.
        RecordedRuns() : ZUserEnteredDataMeasurement(QUuid::createUuid(), 1, 2, false, true)
        {
            SetDataSetCreationFollowsRuns(true);
        }
        int32_t GetDataSourceType() const override { return DataMeasSourceType::SensorMeasurement; }
        // Begins and ends at once, so the run gets a data set without cells.
        void Record(const QUuid& runId, int32_t number)
        {
            BeginRecordingWithoutStream(runId, 1, number, 0);
            EndRecordingWithoutLimit();
        }
    };

    // The repository has to exist before its parameter manager is asked for.
    void SetUp() override
    {
        UserEnteredTest::SetUp();
        ZDataRepository::CreateInstance();
        mRepository = ZDataRepository::GetInstance();
        mRuns = ZDataParameterManager::GetInstance();
    }
    // Runs after the test's local measurements are gone, so the repository outlives them.
    void TearDown() override
    {
        ZDataRepository::DestroyInstance();
        UserEnteredTest::TearDown();
    }
    // Looks the run up by number. The variant starts invalid, and if nothing is written to it the
    // result is an empty string.
    QString RunName(int32_t number) const
    {
        QVariant name;
        mRuns->GetRunParameterValueByNumber(name, static_cast<uint32_t>(number),
                                            FixedIds::kRunNameParameterID);
        return name.toString();
    }

    // Borrowed, not owned: valid from SetUp() until the repository is destroyed in TearDown().
    ZDataRepository* mRepository = nullptr;
    ZDataParameterManager* mRuns = nullptr;
};

// Run 1 has sensor data and run 2 has none. Both get a data set, but they differ in what happens
// when it is deleted.
TEST_F(UserEnteredRunsTest, FollowingRunsMakesADataSetPerRunAndAliasesOnlyRunsWithoutSensorData)
{
    const QUuid recorded = QUuid::createUuid();
    const QUuid typedIn = QUuid::createUuid();
    // An empty name makes the repository name the run itself, "!Run 1!"; a given name is kept.
    mRepository->CreateUserRun(recorded, 1, QString());
    mRepository->CreateUserRun(typedIn, 2, QStringLiteral("Second"));
    EXPECT_EQ(RunName(1), QStringLiteral("!Run 1!"));
    EXPECT_EQ(RunName(2), QStringLiteral("Second"));
    // Owned by the repository from here on, as every registered source is.
    auto* sensor = new RecordedRuns;
    sensor->Record(recorded, 1);
    mRepository->AddDataSource(sensor);
    // Run 2 is registered too but has no sensor data, so its number must be missing.
    EXPECT_EQ(ZUserEnteredDataMeasurement::SensorRunNumbers(), std::vector<int32_t>{1});

    auto measurement = Typed();
    // Switching on makes data sets for the runs already known, and they are found by run id.
    measurement->SetDataSetsTrackRuns(true);
    ZDataSet* second = measurement->GetDataSet(typedIn);
    ASSERT_NE(measurement->GetDataSet(recorded), nullptr);
    ASSERT_NE(second, nullptr);
    // Tells the second data set from the empty first one, so the copy made for run 3 shows which
    // it came from.
    Type(*second, QStringLiteral("7"));

    // A run added later gets a copy of the closest earlier run's data set.
    const QUuid later = QUuid::createUuid();
    mRepository->CreateUserRun(later, 3, QStringLiteral("Third"));
    // Off and on again makes the missing data set for run 3. Its closest earlier run is 2, hence
    // the "7"; a copy of run 1 would be empty.
    measurement->SetDataSetsTrackRuns(false);
    measurement->SetDataSetsTrackRuns(true);
    ZDataSet* third = measurement->GetDataSet(later);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(third->GetCount(), 1u);
    EXPECT_EQ(Cell(*third, 0), QStringLiteral("7"));

    // Only the aliased data set is replaced when deleted for another reason than its run.
    measurement->DeleteDataSet(typedIn, true, 0);
    // Still three, as the data set of run 2 was replaced.
    EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 3);
    measurement->DeleteDataSet(recorded, true, 0);
    // Run 1 has sensor data and so no alias: its data set goes without replacement, from three to
    // two.
    EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 2);
}

// Works the other way round: data sets made by hand register runs under their own ids, not under
// the alias.
TEST_F(UserEnteredRunsTest, DataSetsOfUnknownRunsRegisterTheirRuns)
{
    auto measurement = Typed();
    measurement->SetDataSetsTrackRuns(true);
    QUuid alias;
    ZDataSet* first = measurement->CreateNextUserDataSet(alias, QString());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mRuns->GetRunId(1), first->GetDataSetID());
    EXPECT_EQ(RunName(1), QStringLiteral("!Run 1!"));
    // Affects names given from now on, so the second run becomes "Lauf 2".
    mRepository->SetRunNameTemplate(QStringLiteral("Lauf %1"));
    ZDataSet* second = measurement->CreateNextUserDataSet(alias, QString());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mRuns->GetRunId(2), second->GetDataSetID());
    EXPECT_EQ(RunName(2), QStringLiteral("Lauf 2"));

    // Opened where the runs are unknown, the data sets bring their runs back.
    QDomDocument document;
    const QDomElement element = Saved(*measurement, document);
    // Forgets the runs but leaves the measurement alive, so first and second can still supply the
    // expected ids.
    mRuns->Reset();
    ZUserEnteredDataMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    // Registering is a step of its own after Open(), which the caller has to make.
    opened.RegisterMissingRuns();
    EXPECT_EQ(mRuns->GetRunId(1), first->GetDataSetID());
    EXPECT_EQ(mRuns->GetRunId(2), second->GetDataSetID());
    // The name is made anew from the current template; before the reset this run was "!Run 1!".
    EXPECT_EQ(RunName(1), QStringLiteral("Lauf 1"));
    // Once all sources are loaded, only the run without sensor data is held by alias: deleted for
    // another reason than its run, it alone is replaced.
    opened.CreateAliasesForUserRuns({1});
    // Run 2 is not in the list of sensor runs, so it is aliased and its data set replaced: the
    // count stays at 2. Run 1 is in the list, and deleting its data set brings the count to 1.
    opened.DeleteDataSet(second->GetDataSetID(), true, 0);
    EXPECT_EQ(opened.GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 2);
    opened.DeleteDataSet(first->GetDataSetID(), true, 0);
    EXPECT_EQ(opened.GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 1);
    // A measurement that does not follow runs registers none.
    mRuns->Reset();
    auto plain = Typed();
    NewDataSet(*plain);
    plain->RegisterMissingRuns();
    // The data set made above exists, but without following runs it stands for none.
    EXPECT_EQ(mRuns->GetRunCount(), 0);
}

} // namespace
