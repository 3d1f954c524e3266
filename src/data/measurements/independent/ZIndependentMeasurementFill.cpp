/*
 * Fills an independent data set from the independent values of its associated source sets.
 * UpdateDataSet picks one of four ways: a verbatim copy of the forwarding source, a generated
 * series known only by its range, a block copy of a lone source, or a sorted merge of several.
 * RefillDataSet empties the set first, while an update with a start value rewrites only from there
 * on. The range and merge ways compare values within mTolerance, so nearly equal values count as
 * one. Caches of the set are flushed before it is written and reloaded afterwards.
 */
#include "data/measurements/independent/ZIndependentMeasurement.h"

#include "data/measurements/ZDataAssociation.h"
#include "data/measurements/independent/IndependentReads.h"
#include "data/sets/ZDataSet.h"

#include <QDebug>

#include <algorithm>

using namespace IndependentReads;

// ---- Filling ----

void ZIndependentMeasurement::RefillDataSet(const QUuid& id)
{
    ZDataSet* dataSet = GetDataSet(id);
    if (dataSet == nullptr) {
        return;
    }
    // Old values must go before the update: MergeSources would otherwise resume near the set's own
    // last value, whereas an empty set with an empty start makes it read each source from index 0.
    DeleteDataSetCache(id);
    DeleteAllData(*dataSet);
    UpdateDataSet(*dataSet, ZStoredValue());
}

// The set has to exist before the refill, which looks it up by id and silently does nothing when
// it finds none.
void ZIndependentMeasurement::CreateAndFill(const QUuid& id, int32_t groupKind, int32_t groupNumber)
{
    CreateIndependentDataSet(id, groupKind, groupNumber, QString(), false);
    RefillDataSet(id);
}

void ZIndependentMeasurement::UpdateDataSet(ZDataSet& dataSet, const ZStoredValue& start)
{
    const QUuid id = dataSet.GetDataSetID();
    for (auto& [set, cache] : mCaches) {
        if (set == &dataSet) {
            cache->Flush();
        }
    }
    // A null live id means that there is no live set, so it must not match a set whose own id is
    // null.
    const bool live = !mLiveDataSetID.isNull() && id == mLiveDataSetID;
    // Only a measurement that has a master goes on to fill its live set here; a master leaves its
    // own as it is.
    if (live && mMaster == nullptr) {
        return;
    }
    const std::vector<ZDataSet*> sources = AllSources(id);
    // Readers see the set as being refilled; a replay keeps the flag its control set.
    const bool flagged = !mInReplay;
    const bool wasUpdating = dataSet.IsReplayRecording();
    if (flagged) {
        dataSet.SetReplayRecording(true);
    }
    // Manual recordings and created data take the copy way, which ignores the start and rewrites
    // the whole set in the source's own order. A live set qualifies through its source only when
    // that source is the sole one: with two manual sources it is merged, unless its own mode or
    // group calls for a copy.
    const bool copy =
        dataSet.GetRecordingMode() == kManualRecording ||
        (live && sources.size() == 1 && sources.front()->GetRecordingMode() == kManualRecording) ||
        dataSet.GetDataGroup() == kCreatedDataGroup;
    if (copy) {
        CopyFromActiveSource(dataSet, id);
    } else if (dataSet.HasFixedDependentInterval()) {
        UpdateRange(dataSet, sources);
    } else {
        if (mRecordingFinishing) {
            DeleteAllData(dataSet);
        }
        if (sources.size() == 1) {
            // The helpers return here on failure too, so the flag is restored and the caches are
            // reloaded whatever happened. This one hands its error code back for logging, whereas
            // MergeSources logs its own.
            const uint32_t code = CopySingleSource(dataSet, *sources.front(), start);
            if (code != DataErrorCode::NoError) {
                LogUpdateError("ZIndependentMeasurement::UpdateDataSet: Error reading data set from one and "
                               "only association's set, error = %1",
                               code);
            }
        } else {
            MergeSources(dataSet, sources, start);
        }
    }
    if (flagged) {
        // A recording without live display keeps its flag through a refill.
        dataSet.SetReplayRecording(wasUpdating);
    }
    for (auto& [set, cache] : mCaches) {
        if (set == &dataSet) {
            cache->Reload();
        }
    }
}

// The first association that forwards all data changes decides alone. If it has no source set for
// the id, later associations are not tried and the data set stays unchanged; an empty source
// clears it, and a failed read keeps the old values.
void ZIndependentMeasurement::CopyFromActiveSource(ZDataSet& dataSet, const QUuid& id)
{
    for (const ZDataAssociation* association : mAssociations) {
        if (!association->GetForwardAllDataChanges()) {
            continue;
        }
        const std::vector<ZDataSet*> sources = SourcesOf(*association, id);
        if (sources.empty()) {
            return;
        }
        const ZDataSet& source = *sources.front();
        uint32_t n = source.GetFullCount();
        if (n == 0) {
            DeleteAllData(dataSet);
            return;
        }
        std::vector<ZStoredValue> values;
        if (ReadIndependentBlock(source, 0, n, values) != DataErrorCode::NoError) {
            return;
        }
        dataSet.ReplaceData(0, values, values, true, true);
        return;
    }
}

// Spans the smallest first and the largest last value of the sources: 0 to 5 and 2 to 9 give 0 to
// 9. Only the two ends of each source are read, so this relies on sources in ascending order.
// Empty or unreadable ones are skipped.
void ZIndependentMeasurement::UpdateRange(ZDataSet& dataSet, const std::vector<ZDataSet*>& sources)
{
    bool haveRange = false;
    ZStoredValue first;
    ZStoredValue last;
    for (const ZDataSet* source : sources) {
        ZStoredValue sourceFirst;
        ZStoredValue sourceLast;
        if (source->GetFullCount() == 0 ||
            ReadIndependentValue(*source, 0, sourceFirst) != DataErrorCode::NoError ||
            ReadLastIndependentValue(*source, sourceLast) != DataErrorCode::NoError) {
            continue;
        }
        if (!haveRange || Compare(sourceFirst.GetValue(), first.GetValue(), mTolerance) < 0) {
            first = sourceFirst;
        }
        if (!haveRange || Compare(sourceLast.GetValue(), last.GetValue(), mTolerance) > 0) {
            last = sourceLast;
        }
        haveRange = true;
    }
    // No usable source, or a range that runs backwards such as 5 to 3, leaves the set empty.
    if (!haveRange || Compare(first.GetValue(), last.GetValue(), mTolerance) > 0) {
        DeleteAllData(dataSet);
        return;
    }
    // The flag comes from whichever source supplied the last value; on a tie that is the earlier
    // source, because only a strictly greater value replaces it.
    const bool endPoint = (last.GetAttribute() & IndependentMerge::kEndPointFlag) != 0;
    ZStoredValue ownFirst;
    // With an unchanged first value the series only needs a new end: a set starting at 0 is
    // extended when the range becomes 0 to 9, but restarted when it becomes -1 to 9. The end of a
    // recording forces a restart in either case.
    if (dataSet.GetFullCount() != 0 && ReadIndependentValue(dataSet, 0, ownFirst) == DataErrorCode::NoError &&
        Compare(ownFirst.GetValue(), first.GetValue(), mTolerance) == 0 && !mRecordingFinishing) {
        dataSet.ExtendGeneratedSeries(last.GetValue(), endPoint, true);
    } else {
        dataSet.RestartGeneratedSeries(first.GetValue(), last.GetValue(), endPoint, true);
    }
}

// With a lone source both sets line up index by index, so one index serves for reading and
// writing. Values before the start's index are taken to be in place already. A source of 250000
// values goes over in blocks of 100000, 100000 and 50000.
uint32_t ZIndependentMeasurement::CopySingleSource(ZDataSet& dataSet, ZDataSet& source,
                                                   const ZStoredValue& start)
{
    const uint32_t count = source.GetFullCount();
    if (count == 0) {
        DeleteAllData(dataSet);
        return DataErrorCode::NoError;
    }
    uint32_t index = 0;
    if (!start.IsEmpty()) {
        index = static_cast<uint32_t>(std::max(0, source.FindIndexOfIndependentValue(start, true)));
    }
    while (index < count) {
        uint32_t n = std::min(kBlockSize, count - index);
        std::vector<ZStoredValue> block;
        uint32_t code = ReadIndependentBlock(source, index, n, block);
        // The read may lower n; a block of zero values would never advance the index, so it is
        // turned into an error to end the loop.
        if (code == DataErrorCode::NoError && n == 0) {
            code = DataErrorCode::InvalidIndex;
        }
        if (code == DataErrorCode::NoError) {
            block.resize(n);
            code = dataSet.ReplaceData(index, block, block, true, true);
        }
        if (code != DataErrorCode::NoError) {
            return code;
        }
        index += n;
    }
    return DataErrorCode::NoError;
}

// Merges the sources in ascending order into the set, from the start value on. Memory stays
// bounded, since one block per source and one output block are held at a time. Without sources
// nothing is written.
void ZIndependentMeasurement::MergeSources(ZDataSet& dataSet, const std::vector<ZDataSet*>& sources,
                                           const ZStoredValue& given)
{
    ZStoredValue start = given;
    const uint32_t own = dataSet.GetFullCount();
    if (own != 0) {
        ZStoredValue ownLast;
        if (ReadLastIndependentValue(dataSet, ownLast) != DataErrorCode::NoError) {
            qWarning().noquote()
                << "ZIndependentMeasurement::UpdateDataSet: Error getting my last independent value.";
            return;
        }
        if (!start.IsEmpty()) {
            // A start beyond the set's last value would leave a gap, so the merge falls back to
            // that last value: own last 10 and start 15 give 10.
            if (Compare(ownLast.GetValue(), start.GetValue(), mTolerance) < 0) {
                start = ownLast;
            }
        } else {
            // Without a given start, the merge resumes at the smallest last value of the set and
            // its non-empty sources. With own last 10 and sources ending at 8 and 12 it starts at
            // 8, because the slower source may still add values between 8 and 10.
            start = ownLast;
            for (const ZDataSet* source : sources) {
                if (source->GetFullCount() == 0) {
                    continue;
                }
                ZStoredValue sourceLast;
                if (ReadLastIndependentValue(*source, sourceLast) != DataErrorCode::NoError) {
                    qWarning().noquote() << "ZIndependentMeasurement::UpdateDataSet: Error getting work set "
                                            "last independent value.";
                    return;
                }
                if (Compare(sourceLast.GetValue(), start.GetValue(), mTolerance) < 0) {
                    start = sourceLast;
                }
            }
        }
    }
    // One source's read window. The position and base are indexes into the source, with base being
    // that of values[0]: base 100000 and position 100007 mean values[7]. The count is fixed when
    // the merge begins.
    struct WorkBuffer
    {
        const ZDataSet* source;
        uint32_t position;
        uint32_t base;
        uint32_t count;
        std::vector<ZStoredValue> values;
    };
    std::vector<WorkBuffer> buffers;
    for (const ZDataSet* source : sources) {
        const uint32_t count = source->GetFullCount();
        if (count == 0) {
            continue;
        }
        uint32_t base = 0;
        if (!start.IsEmpty()) {
            // From the first value at or after the start: values of other sources before it stay
            // where they are, since the write begins at the start's place.
            const int index = source->FindIndex(start, true, false, true);
            ZStoredValue last;
            // A source that ends before the start has nothing to add; any other negative index is
            // read from 0.
            if (index < 0 && ReadLastIndependentValue(*source, last) == DataErrorCode::NoError &&
                Compare(last.GetValue(), start.GetValue(), mTolerance) < 0) {
                continue;
            }
            base = static_cast<uint32_t>(std::max(0, index));
        }
        WorkBuffer buffer{source, base, base, count, {}};
        uint32_t n = std::min(kBlockSize, count - base);
        const uint32_t code = ReadIndependentBlock(*source, base, n, buffer.values);
        // A source whose first block fails is left out and the others are still merged, while a
        // failure in a later block ends the merge.
        if (code != DataErrorCode::NoError) {
            LogUpdateError(
                "ZIndependentMeasurement::FillDataSet: Error loading first block of data into work "
                "buffer, error = %1",
                code);
            continue;
        }
        buffer.values.resize(n);
        buffers.push_back(std::move(buffer));
    }
    std::vector<ZStoredValue> block;
    bool writeIndexFixed = false;
    uint32_t writeIndex = 0;
    // The place of the first block is looked up once, from its first value, and later blocks
    // follow on directly. If the set holds 0 to 10 in steps of 1 and the merge yields 8 to 12,
    // writing begins at index 8. Only the last block truncates, which drops old values behind the
    // merged ones.
    auto writeBlock = [&](bool truncate) -> uint32_t {
        if (!writeIndexFixed) {
            writeIndexFixed = true;
            writeIndex =
                own != 0 && !block.empty()
                    ? static_cast<uint32_t>(std::max(0, dataSet.FindIndex(block.front(), true, false, true)))
                    : 0;
        }
        const uint32_t code = dataSet.ReplaceData(writeIndex, block, block, truncate, true);
        writeIndex += static_cast<uint32_t>(block.size());
        block.clear();
        return code;
    };
    for (;;) {
        const ZStoredValue* next = nullptr;
        for (WorkBuffer& buffer : buffers) {
            // Refilling here, ahead of the comparison, ensures that each unfinished source has its
            // current value loaded for both loops. It cannot invalidate next, which is reset every
            // round and points only into buffers visited earlier in it.
            if (buffer.position >= buffer.base + buffer.values.size() && buffer.position < buffer.count) {
                uint32_t n = std::min(kBlockSize, buffer.count - buffer.position);
                buffer.values.clear();
                const uint32_t code = ReadIndependentBlock(*buffer.source, buffer.position, n, buffer.values);
                if (code != DataErrorCode::NoError || n == 0) {
                    LogUpdateError(
                        "ZIndependentMeasurement::UpdateDataSet: Error loading subsequent block of data "
                        "into work buffer, error = %1",
                        code != DataErrorCode::NoError ? code
                                                       : static_cast<uint32_t>(DataErrorCode::InvalidIndex));
                    return;
                }
                buffer.values.resize(n);
                buffer.base = buffer.position;
            }
            if (buffer.position >= buffer.count) {
                continue;
            }
            const ZStoredValue& value = buffer.values[buffer.position - buffer.base];
            // Strictly less, so among values equal within the tolerance the one from the earlier
            // source is written.
            if (next == nullptr || Compare(value.GetValue(), next->GetValue(), mTolerance) < 0) {
                next = &value;
            }
        }
        if (next == nullptr) {
            break;
        }
        const ZStoredValue output = *next;
        // A full block is written only when another value follows. The loop therefore always ends
        // with the last values still in the block, ready for the truncating write, even when the
        // total is exactly 100000.
        if (block.size() >= kBlockSize) {
            const uint32_t code = writeBlock(false);
            if (code != DataErrorCode::NoError) {
                LogUpdateError(
                    "ZIndependentMeasurement::FillDataSet: Error modifying data in my data set, error = %1",
                    code);
                return;
            }
        }
        block.push_back(output);
        // Each source steps past at most one value per output, so equal values collapse across
        // sources but not within one: 1, 1, 2 and 1, 2 give 1, 1, 2.
        for (WorkBuffer& buffer : buffers) {
            if (buffer.position < buffer.count &&
                Compare(buffer.values[buffer.position - buffer.base].GetValue(), output.GetValue(),
                        mTolerance) == 0) {
                ++buffer.position;
            }
        }
    }
    // An empty block here means that no source had a value from the start on; the set is then
    // neither written nor cut.
    if (!block.empty()) {
        const uint32_t code = writeBlock(true);
        if (code != DataErrorCode::NoError) {
            LogUpdateError(
                "ZIndependentMeasurement::FillDataSet: Error modifying data in my data set, error = %1",
                code);
        }
    }
}
