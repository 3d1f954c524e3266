#pragma once

#include "core/ids/SharedEnums.h"
#include "core/threads/_ThreadWithMessageQueueQT.h"
#include "data/adapters/ZDataAdapter.h"
#include "data/repository/ZDataRepository.h"
#include "data/selections/ZSelectionManager.h"
#include "data/sets/DataSetFixture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

// The upstream end of a chain in these tests: reads a data set through its read interface, as the
// data-set adapter does. A closed gate holds every block read until it opens; EvaluateAt answers the
// key itself, as a reader that looks values up would.
class GatedSetUpstream : public ZDataAdapter
{
public:
    explicit GatedSetUpstream(ZDataSet& set) : ZDataAdapter(0), mSet(set) {}

    ZData::IDataInfo* GetDataInfo() override { return mSet.GetDataInfo(); }
    uint32_t GetCount() const override { return mSet.GetCount(); }
    uint32_t GetValue(uint32_t index, ZStoredValue& out) const override
    {
        const uint32_t code = mSet.GetValue(index, out);
        Mark(out);
        return code;
    }
    uint32_t GetValues(uint32_t first, uint32_t& n, std::vector<ZStoredValue>& out) const override
    {
        const ReadInProgress read(*this);
        if (mFailReads) {
            return DataErrorCode::StorageBufferError;
        }
        const uint32_t code = mSet.GetValues(first, n, out);
        for (ZStoredValue& value : out) {
            Mark(value);
        }
        return code;
    }
    // The set's records in place, as the data-set adapter hands them on; marked values, and runs cut to
    // the lengths of mVisitRuns (taken in turn), are handed on from a copy.
    uint32_t VisitValues(uint32_t first, uint32_t& n, const ZData::ValueVisitor& visit) const override
    {
        if (mVisitThroughBlockReads) {
            return ZData::IDataRead::VisitValues(first, n, visit);
        }
        const ReadInProgress read(*this);
        if (mFailReads) {
            return DataErrorCode::StorageBufferError;
        }
        if (!mMarkValues && mVisitRuns.empty()) {
            return mSet.VisitValues(first, n, visit);
        }
        std::vector<ZStoredValue> part;
        size_t next = 0;
        return mSet.VisitValues(first, n, [&](const ZStoredValue* records, uint32_t count) {
            for (uint32_t done = 0; done < count;) {
                uint32_t size = count - done;
                if (!mVisitRuns.empty()) {
                    size = std::min(size, mVisitRuns[next++ % mVisitRuns.size()]);
                }
                part.assign(records + done, records + done + size);
                for (ZStoredValue& value : part) {
                    Mark(value);
                }
                visit(part.data(), size);
                done += size;
            }
        });
    }
    uint32_t GetValueAtIndependent(const ZStoredValue& x, int& index, ZStoredValue& out) const override
    {
        return mSet.GetValueAtIndependent(x, index, out);
    }
    uint32_t GetLastValue(ZStoredValue& out) const override { return mSet.GetLastValue(out); }
    uint32_t EvaluateAt(const ZStoredValue& input, ZStoredValue& out) const override
    {
        out = input;
        return 0;
    }

    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return 1000; }
    void GetDescriptor(ZDataAdapterDescriptor&) const override {}
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }

    void CloseGate()
    {
        QMutexLocker lock(&mGateMutex);
        mGateClosed = true;
    }
    void OpenGate()
    {
        QMutexLocker lock(&mGateMutex);
        mGateClosed = false;
        mGateChanged.wakeAll();
    }
    // Waits (bounded) until a reader stands at the closed gate.
    bool WaitForReaderAtGate()
    {
        QMutexLocker lock(&mGateMutex);
        while (!mWaiting) {
            if (!mGateChanged.wait(&mGateMutex, 5000)) {
                return false;
            }
        }
        return true;
    }

    ZDataSet& mSet;
    // Every value leaves this adapter with the selected bit, as if a link upstream had marked it.
    std::atomic<bool> mMarkValues{false};
    // Set before a read starts: visits hand their records on in runs of these lengths (none: whole).
    std::vector<uint32_t> mVisitRuns;
    // Set before a read starts: visits copy blocks through GetValues, as a reader that keeps no records.
    bool mVisitThroughBlockReads = false;
    mutable std::atomic<int> mBlockReads{0};
    mutable std::atomic<int> mReadsInProgress{0};
    std::atomic<bool> mFailReads{false};

private:
    // A block read: counted, and held at a closed gate until it opens.
    class ReadInProgress
    {
    public:
        explicit ReadInProgress(const GatedSetUpstream& upstream) : mUpstream(upstream)
        {
            ++mUpstream.mBlockReads;
            ++mUpstream.mReadsInProgress;
            QMutexLocker lock(&mUpstream.mGateMutex);
            mUpstream.mWaiting = true;
            mUpstream.mGateChanged.wakeAll();
            while (mUpstream.mGateClosed) {
                mUpstream.mGateChanged.wait(&mUpstream.mGateMutex);
            }
            mUpstream.mWaiting = false;
        }
        ~ReadInProgress() { --mUpstream.mReadsInProgress; }
        ReadInProgress(const ReadInProgress&) = delete;
        ReadInProgress& operator=(const ReadInProgress&) = delete;

    private:
        const GatedSetUpstream& mUpstream;
    };

    void Mark(ZStoredValue& value) const
    {
        if (mMarkValues) {
            value.SetAttribute(value.GetAttribute() | ZSelectionSet::kSelectedBit);
        }
    }

    mutable QMutex mGateMutex;
    mutable QWaitCondition mGateChanged;
    bool mGateClosed = false;      // guarded by mGateMutex
    mutable bool mWaiting = false; // guarded by mGateMutex
};

// A repository (for token matching and the manager's lifetime) and data sets to select from. Results
// of selection threads come back through this thread's queue, which the tests pump while they wait.
class SelectionDataTest : public DataSetTest
{
protected:
    void SetUp() override
    {
        DataSetTest::SetUp();
        ZDataRepository::CreateInstance();
        ASSERT_NE(ZDataRepository::GetInstance(), nullptr);
        mManager = ZSelectionManager::GetInstance();
        mQueue.AttachToThread(QThread::currentThread());
    }
    void TearDown() override
    {
        ZDataRepository::DestroyInstance();
        mUpstreams.clear();
        mSets.clear();
        DataSetTest::TearDown();
    }

    // A data set with values at times 0, 1, 2, ...
    std::unique_ptr<ZDataSet> MakeValues(const std::vector<double>& values)
    {
        std::vector<double> times(values.size());
        for (size_t i = 0; i < times.size(); ++i) {
            times[i] = double(i);
        }
        return MakeSet(times, values);
    }

    static ZSelection IndexRange(const QUuid& id, const ZDataToken& token, uint32_t begin, uint32_t end)
    {
        ZSelection selection(id, token);
        selection.SetIndexRange(static_cast<int32_t>(begin), static_cast<int32_t>(end));
        return selection;
    }
    static ZSelection ValueRange(const QUuid& id, const ZDataToken& token, double begin, double end)
    {
        ZSelection selection(id, token);
        selection.SetValueRange(ZStoredValue(begin), ZStoredValue(end));
        return selection;
    }
    static std::pair<uint32_t, uint32_t> Ordered(const ZSelection& selection)
    {
        uint32_t lower = 0, upper = 0;
        selection.GetOrderedIndexRange(lower, upper);
        return {lower, upper};
    }

    // A data set of the values with its upstream adapter; both live until after the manager (and with
    // it every selection thread) is gone.
    GatedSetUpstream& Upstream(const std::vector<double>& values)
    {
        mSets.push_back(MakeValues(values));
        mUpstreams.push_back(std::make_unique<GatedSetUpstream>(*mSets.back()));
        return *mUpstreams.back();
    }

    ZSelectionManager* mManager = nullptr;
    _ThreadWithMessageQueueQT mQueue;
    std::vector<std::unique_ptr<ZDataSet>> mSets;
    std::vector<std::unique_ptr<GatedSetUpstream>> mUpstreams;
};
