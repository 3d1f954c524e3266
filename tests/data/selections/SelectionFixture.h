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
        ++mBlockReads;
        ++mReadsInProgress;
        struct Done
        {
            std::atomic<int>& count;
            ~Done() { --count; }
        } done{mReadsInProgress};
        {
            QMutexLocker lock(&mGateMutex);
            mWaiting = true;
            mGateChanged.wakeAll();
            while (mGateClosed) {
                mGateChanged.wait(&mGateMutex);
            }
            mWaiting = false;
        }
        if (mFailReads) {
            return DataErrorCode::StorageBufferError;
        }
        const uint32_t code = mSet.GetValues(first, n, out);
        for (ZStoredValue& value : out) {
            Mark(value);
        }
        return code;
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
    mutable std::atomic<int> mBlockReads{0};
    mutable std::atomic<int> mReadsInProgress{0};
    std::atomic<bool> mFailReads{false};

private:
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
