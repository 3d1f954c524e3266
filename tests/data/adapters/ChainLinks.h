/*
 * Supplies the parts that adapter tests build chains from and check them with. A test strings Link
 * objects together, with the result of MakeInput at the consumer end, and lets a Subscriber follow
 * a reader; whatever the chain passes down piles up in the subscriber's vectors and counters, to
 * be compared afterwards. For chains whose upstream end cannot be edited, EditCodes makes a fixed
 * series of edit calls on an adapter and keeps the answers, and ExpectReadOnlyEndEdits compares
 * them with the code that each kind of edit should give.
 */
#pragma once

#include "data/adapters/ZDataAdapter.h"

#include "core/ids/SharedEnums.h"
#include "core/events/ZEventHandlerHost.h"
#include "core/values/ZStoredString.h"
#include "data/api/IDataRead.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

#include <vector>

// Test-only links of adapter chains, shared by the adapter tests.
namespace ChainLinks {

// A link that keeps every base behaviour: only its type and rank are its own.
class Link : public ZDataAdapter
{
public:
    Link(int32_t type, uint32_t rank) : ZDataAdapter(rank), mType(type) {}
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return mType; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override
    {
        // Starting from a default descriptor leaves the fields other than type and rank at their
        // defaults, whatever the caller's object held before.
        descriptor = ZDataAdapterDescriptor();
        descriptor.mAdapterType = mType;
        // The descriptor's rank is signed. The largest rank in use here, 2147483647 from
        // MakeInput, is the largest int32_t, so the cast keeps it.
        descriptor.mRank = static_cast<int32_t>(mRank);
    }
    bool IsChainOwned() const override { return mChainOwned; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    int32_t mType;
    // Read through IsChainOwned when a chain is torn down: a link with true is deleted there.
    // Clear it for a link on the stack that stands above the torn-down consumer.
    bool mChainOwned = true;
};

// The consumer end of a chain as a data input stands there.
inline Link MakeInput()
{
    // Links settle by rank with the higher ones nearer the consumer, so the largest int32_t keeps
    // the input below links such as 300 or 50.
    return Link(DataAdapterType::Input, 2147483647u);
}

// What reached a subscriber of one reader: the sender, the argument object and a copy of each
// data-changed notice, the start times, and how often the other three events came.
class Subscriber : public ZEventHandlerHost
{
public:
    Subscriber() = default;
    explicit Subscriber(ZData::IDataRead& reader) { Follow(reader); }
    // Following a second reader adds its notices to the same vectors and counters; for data
    // changes, mSenders tells the two apart.
    void Follow(ZData::IDataRead& reader)
    {
        reader.mDataChangedEvent.AddHandler(MakeDelegate(this, &Subscriber::OnChanged));
        reader.mStartTimeChangedEvent.AddHandler(MakeDelegate(this, &Subscriber::OnStartTime));
        reader.mFrameStartedEvent.AddHandler(MakeDelegate(this, &Subscriber::OnBegun));
        reader.mFrameCompletedEvent.AddHandler(MakeDelegate(this, &Subscriber::OnEnded));
        reader.mStatsChangedEvent.AddHandler(MakeDelegate(this, &Subscriber::OnStats));
    }
    // One entry goes into each of the three vectors, so equal positions belong to the same notice.
    void OnChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args)
    {
        mSenders.push_back(&sender);
        // Kept for comparing addresses. The object may be gone once the raise is over, so read
        // contents from the copy in mChanges.
        mArgs.push_back(&args);
        mChanges.push_back(args);
    }
    void OnStartTime(ZData::IDataRead&, ZData::ZDataStartTimeChangedEventArgs& args)
    {
        mStartTimes.push_back(args.mStartTime);
    }
    void OnBegun(ZData::IDataRead&) { ++mBegun; }
    void OnEnded(ZData::IDataRead&) { ++mEnded; }
    void OnStats(ZData::IDataRead&, ZData::ZDataStatsEventArgs&) { ++mStats; }

    std::vector<ZData::IDataRead*> mSenders;
    std::vector<const ZData::ZDataChangedEventArgs*> mArgs;
    std::vector<ZData::ZDataChangedEventArgs> mChanges;
    std::vector<QDateTime> mStartTimes;
    int mBegun = 0;
    int mEnded = 0;
    int mStats = 0;
};

// What an upstream end that reads no data set answers to an edit: value edits are refused, exclusions
// are refused by some kinds, the rest find no data set.
enum class EditKind
{
    Value,
    Exclusion,
    Other
};

// The answer of an edit that has already been made, not an edit still to be run.
struct EditCode
{
    const char* name;
    uint32_t code;
    EditKind kind;
};

// The entries of a braced list are evaluated from first to last, so the calls reach the same
// adapter in the order written. On an adapter that accepted edits, an early one would change what
// the later ones find.
inline std::vector<EditCode> EditCodes(ZDataAdapter& adapter)
{
    const ZStoredValue x(1.0);
    const ZStoredString text(QStringLiteral("2"));
    QUuid id;
    return {
        {"SetValue", adapter.SetDataAtIndex(0, x, x), EditKind::Value},
        {"SetValueText", adapter.SetStringDataAtIndex(0, x, text), EditKind::Value},
        {"AppendValue", adapter.AppendValue(x, x), EditKind::Value},
        {"AppendValueText", adapter.AppendStringValue(x, text), EditKind::Value},
        {"InsertValue", adapter.InsertDataAtIndex(0, x, x), EditKind::Value},
        {"InsertValueText", adapter.InsertStringDataAtIndex(0, x, text), EditKind::Value},
        {"ModifyValues", adapter.ReplaceData(0, {x}, {x}), EditKind::Value},
        {"ModifyValueText", adapter.ModifyStringDataAtIndex(0, x, text), EditKind::Value},
        {"ModifyValue", adapter.ModifyDataAtIndex(0, x, x), EditKind::Value},
        {"ClearValue", adapter.ClearDataAtIndex(0), EditKind::Value},
        {"DeleteValue", adapter.DeleteDataAtIndex(0), EditKind::Value},
        {"ExcludeData", adapter.ExcludeData(id, 0, 1), EditKind::Exclusion},
        {"IncludeData", adapter.IncludeData(id, 0, 1), EditKind::Exclusion},
        {"UndoExclusion", adapter.RecoverExcludedData(id), EditKind::Exclusion},
        {"SetValueAtIndependent", adapter.SetDataAtIndependentValue(x, x), EditKind::Other},
        {"AppendData", adapter.AppendData({x}, {x}), EditKind::Other},
        {"InsertData", adapter.InsertDataBlockAtIndex(0, {x}, {x}), EditKind::Other},
        {"InsertDataValues", adapter.ReplaceDependentData(0, {x}), EditKind::Other},
        {"ClearValues", adapter.ClearDataRangeAtIndex(0, 1), EditKind::Other},
        {"DeleteAll", adapter.ClearData(), EditKind::Other},
        {"DeleteData", adapter.DeleteData(id, 0, 1, true), EditKind::Other},
        {"RecoverData", adapter.RecoverDeletedDataBlock(id), EditKind::Other},
    };
}

// The eleven value edits must answer InvalidOperation and the eight others NoDataConnection. The
// three exclusion edits go by refusesExclusions: with true ExcludeData must give InvalidOperation,
// with false NoDataConnection.
inline void ExpectReadOnlyEndEdits(ZDataAdapter& adapter, bool refusesExclusions)
{
    // The whole list is built before the first check, so the trace names the edit whose answer is
    // wrong, not the one being run.
    for (const EditCode& edit : EditCodes(adapter)) {
        SCOPED_TRACE(edit.name);
        const bool refused =
            edit.kind == EditKind::Value || (edit.kind == EditKind::Exclusion && refusesExclusions);
        EXPECT_EQ(edit.code, refused ? static_cast<uint32_t>(DataErrorCode::InvalidOperation)
                                     : static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    }
}

} // namespace ChainLinks
