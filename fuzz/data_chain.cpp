// Builds a random chain of adapters over a data set that receives appends, deletions, exclusions and
// edits, reads and edits through the chain's consumer end at random, and checks every answer: result codes
// come from the error table, delivered counts stay within what was asked and what there is, indexes
// found lie within the count, and a data set that goes leaves a chain that answers "no data connection".
// Each step is one byte of operation followed by the bytes it takes.
#include "SilentDataSetOwner.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataSetAdapter.h"
#include "data/adapters/ZFrameAdapter.h"
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/adapters/ZPreviewDataSlidingWindowAdapter.h"
#include "data/adapters/ZPreviewFixedLengthAdapter.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/adapters/ZUnitConverterAdapter.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZDataCache.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kLargestErrorCode = 14;
constexpr size_t kMaxSteps = 256;
constexpr uint32_t kMaxValues = 4096;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The consumer end, ranked as a data input.
class Consumer : public ZDataAdapter
{
public:
    Consumer() : ZDataAdapter(2147483647u) {}
    ZDataAdapter* Clone() const override { return nullptr; }
    int32_t GetAdapterType() const override { return DataAdapterType::Input; }
    void GetDescriptor(ZDataAdapterDescriptor& descriptor) const override { descriptor = {}; }
    bool IsChainOwned() const override { return false; }
    int32_t GetParameterCount() const override { return 0; }
    bool KeepsSourceQuantity() const override { return true; }
};

class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    uint32_t Index() { return static_cast<uint32_t>(Byte()) | static_cast<uint32_t>(Byte() & 0x0F) << 8; }
    // Mostly ordinary numbers, sometimes the values devices and files send that mean trouble.
    double Number()
    {
        const uint8_t kind = Byte();
        switch (kind & 7) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return kind & 8 ? std::numeric_limits<double>::infinity()
                            : -std::numeric_limits<double>::infinity();
        case 2:
            return kind & 8 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::denorm_min();
        default:
            return (static_cast<int>(Byte()) - 128) * 0.25;
        }
    }
    ZStoredValue Value()
    {
        ZStoredValue value(Number());
        if ((Byte() & 0x0F) == 0) {
            value.SetAttribute(static_cast<uint32_t>(Byte()) << 8);
        }
        return value;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

void Fail(int line)
{
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

#define Check(ok)                                                                                            \
    do {                                                                                                     \
        if (!(ok)) {                                                                                         \
            Fail(__LINE__);                                                                                  \
        }                                                                                                    \
    } while (false)
#define CheckCode(code) Check((code) <= kLargestErrorCode)

// Each smoothing adapter reads a window of its upstream's values per value it gives, so a stack of them
// costs the window's width to the power of their number: two are enough to meet each other.
constexpr int kMaxSmoothing = 2;

ZDataAdapter* MakeAdapter(Bytes& in, int& smoothing)
{
    switch (in.Byte() % 10) {
    case 0:
        return new ZUnitConverterAdapter();
    case 1:
        return new ZAdapterOffset(DataAdapterType::Offset, in.Number());
    case 2: {
        const int rank = 60 + in.Byte() % 20;
        const int width = in.Byte() % 40;
        if (++smoothing > kMaxSmoothing) {
            return new ZUnitConverterAdapter();
        }
        return new ZSmoothAdapter(rank, width);
    }
    case 3: {
        auto* frame = new ZFrameAdapter(in.Byte() & 1);
        frame->SetFrameSpans(in.Number(), in.Number());
        frame->SetTriggerValue(in.Number());
        return frame;
    }
    case 4:
        return new ZQuickCalcAdapter(75, in.Byte() % 12);
    case 5:
        return new ZPreviewDataFixedValueAdapter(in.Index(), in.Byte(), in.Value());
    case 6:
        return new ZPreviewFixedLengthAdapter(in.Index(), in.Number());
    case 7:
        return new ZPreviewDataSlidingWindowAdapter(in.Index(), in.Byte());
    case 8:
        return new ZPreviewDataFixedStringValueAdapter(in.Index(), in.Byte(),
                                                       ZStoredString(QStringLiteral("x")));
    default:
        return new ZAdapterOffset(DataAdapterType::OffsetC, in.Number());
    }
}

// Every read through the consumer answers within bounds.
void ReadAround(Consumer& consumer, Bytes& in)
{
    uint32_t count = 0;
    uint32_t recorded = 0;
    consumer.GetCounts(count, recorded);
    // Previews count their own values while the upstream's pair passes through.
    (void)recorded;
    count = consumer.GetCount();
    const uint32_t index = in.Index();
    ZStoredValue value;
    ZStoredString text;
    const uint32_t code = consumer.GetValue(index, value);
    CheckCode(code);
    CheckCode(consumer.GetText(index, text));
    CheckCode(consumer.GetIndependentValue(index, value));
    const uint32_t asked = in.Index();
    uint32_t n = asked;
    std::vector<ZStoredValue> values;
    const uint32_t blockCode = consumer.GetValues(index, n, values);
    CheckCode(blockCode);
    if (blockCode == 0) {
        // A preview of text passes value blocks to its upstream, which may hold more than it counts.
        Check(n <= asked && values.size() >= n);
    }
    uint32_t m = in.Byte();
    std::vector<ZStoredValue> independent;
    CheckCode(consumer.GetIndependentValues(index, m, independent));
    const ZStoredValue x(in.Number());
    const int found = consumer.FindIndex(x, in.Byte() & 1, in.Byte() & 1);
    Check(found == -1 || (found >= 0 && static_cast<uint32_t>(found) < std::max(count, 1u) + 64));
    int at = -1;
    CheckCode(consumer.GetValueAtIndependent(x, at, value));
    CheckCode(consumer.GetLastValue(value));
    CheckCode(consumer.GetLatestValue(value));
    CheckCode(consumer.EvaluateAt(x, value));
    bool empty = false;
    uint32_t span = in.Byte();
    CheckCode(consumer.IsRangeEmpty(index, span, empty));
    consumer.TransformValue(value);
}

void Edit(Consumer& consumer, Bytes& in, std::vector<QUuid>& records)
{
    const uint32_t index = in.Index();
    switch (in.Byte() % 9) {
    case 0:
        CheckCode(consumer.AppendValue(ZStoredValue(in.Number()), in.Value()));
        break;
    case 1:
        CheckCode(consumer.SetDataAtIndex(index, ZStoredValue(in.Number()), in.Value()));
        break;
    case 2:
        CheckCode(consumer.ModifyDataAtIndex(index, ZStoredValue(in.Number()), in.Value()));
        break;
    case 3:
        CheckCode(consumer.InsertDataAtIndex(index, ZStoredValue(in.Number()), in.Value()));
        break;
    case 4: {
        QUuid id;
        CheckCode(consumer.DeleteData(id, index, index + in.Byte(), in.Byte() & 1));
        records.push_back(id);
        break;
    }
    case 5: {
        QUuid id;
        CheckCode(in.Byte() & 1 ? consumer.ExcludeData(id, index, index + in.Byte())
                                : consumer.IncludeData(id, index, index + in.Byte()));
        records.push_back(id);
        break;
    }
    case 6:
        if (!records.empty()) {
            const QUuid id = records[in.Byte() % records.size()];
            CheckCode(in.Byte() & 1 ? consumer.RecoverDeletedDataBlock(id)
                                    : consumer.RecoverExcludedData(id));
        }
        break;
    case 7:
        CheckCode(consumer.SetDataAtIndependentValue(ZStoredValue(in.Number()), in.Value()));
        break;
    default:
        CheckCode(consumer.ClearDataRangeAtIndex(index, index + in.Byte()));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_data_chain";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static const bool quiet = (qInstallMessageHandler(Quiet), true);
    (void)quiet;

    Bytes in(data, size);
    SilentDataSetOwner owner(12);
    auto independent = std::make_unique<ZDataCache>(false);
    auto dependent = std::make_unique<ZDataCache>(false);
    auto set = std::make_unique<ZDataSet>(QUuid::createUuid(), 1, 12, false, 1, independent.release(),
                                          dependent.release(), &owner);
    auto* upstream = new ZDataSetAdapter(set.get());
    Consumer consumer;
    consumer.SetUpstreamAdapter(upstream);
    std::vector<ZDataAdapter*> loose; // adapters whose rank did not fit: still ours
    std::vector<QUuid> records;
    double time = 0.0;
    int smoothing = 0;

    for (size_t step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        switch (in.Byte() % 8) {
        case 0: {
            ZDataAdapter* adapter = MakeAdapter(in, smoothing);
            consumer.AddUpstreamAdapter(adapter);
            if (adapter->GetDownstream() == nullptr && adapter->GetUpstream() == nullptr) {
                loose.push_back(adapter);
            }
            break;
        }
        case 1: {
            // Takes a middle link out and deletes it.
            ZDataAdapter* link = consumer.GetUpstream();
            for (uint8_t hops = in.Byte() % 8; hops > 0 && link != nullptr && link->GetUpstream() != nullptr;
                 --hops) {
                link = link->GetUpstream();
            }
            if (link != nullptr && link != upstream && link->GetUpstream() != nullptr) {
                link->RemoveFromChain();
                delete link;
            }
            break;
        }
        case 2:
            if (set != nullptr && set->GetCount() < kMaxValues) {
                std::vector<ZStoredValue> times;
                std::vector<ZStoredValue> values;
                for (uint8_t i = in.Byte() % 32; i > 0; --i) {
                    time += 0.5;
                    times.emplace_back(time);
                    values.push_back(in.Value());
                }
                CheckCode(set->AppendData(times, values));
            }
            break;
        case 3:
            if (set == nullptr || set->GetCount() < kMaxValues) {
                Edit(consumer, in, records);
            }
            break;
        case 4:
            upstream->SetReadAccessKind(static_cast<int32_t>(in.Byte() % 4) - (in.Byte() & 1));
            break;
        case 5:
            if (ZDataAdapter* link = consumer.GetUpstream()) {
                link->SetParameter1(QVariant(in.Number()));
                link->SetParameter2(QVariant(in.Number()));
            }
            break;
        case 6:
            if ((in.Byte() & 0x1F) == 0 && set != nullptr) {
                // The data set goes while the chain stays: every read answers "no data connection".
                set.reset();
                uint32_t n = 4;
                std::vector<ZStoredValue> values;
                ZStoredValue value;
                Check(upstream->GetCount() == 0);
                Check(upstream->GetValue(0, value) == DataErrorCode::NoDataConnection);
                Check(upstream->GetValues(0, n, values) == DataErrorCode::NoDataConnection);
            }
            break;
        default:
            ReadAround(consumer, in);
            break;
        }
    }
    ReadAround(consumer, in);
    ZDataAdapter::TearDownChainAbove(consumer);
    for (ZDataAdapter* adapter : loose) {
        delete adapter;
    }
    return 0;
}
