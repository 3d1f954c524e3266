// Opens a data set from arbitrary XML with its storages and undo records, applies and undoes the
// records, writes encoded blocks into it and reads it back. The XML runs up to the first NUL byte; after it
// come one byte with the number of 12-byte records of the cache file "data/fuzz.tmp" that the XML may name,
// those records, and then block writes, each five bytes (first index as two bytes, count, flags, text length)
// followed by its text. Whatever the data set holds must keep its segments in step, read the same block by
// block as value by value, and save and reopen to the same values.
#include "SilentDataSetOwner.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/Latin1Literal.h"
#include "core/xml/OutsideXml.h"
#include "data/sets/ZDataSet.h"

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kWindow = 64;
constexpr size_t kMaxWrites = 8;
constexpr size_t kWriteHeader = 5;
// Block writes start at most this far in, so that a gap of empty points stays small.
constexpr uint32_t kMaxFirst = 1023;
constexpr size_t kMaxRecoveries = 8;
// Edits of a computed series this long would make it a value cache of gigabytes; it is only read.
constexpr uint32_t kMaxEditedCount = 1u << 16;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A staging folder of the fuzzer's own with its "data" subfolder, made once. Cache files stay when
// their storage goes, so that a saved data set can be opened again; each run empties the folder.
const QString& DataFolder()
{
    static QTemporaryDir staging;
    static const QString data = [] {
        qInstallMessageHandler(Quiet);
        QDir(staging.path()).mkdir(Latin1Literal("data"));
        SetExperimentStagingPath(QDir(staging.path()));
        SetRemoveCacheFilesOnDestroy(false);
        return staging.path() + Latin1Literal("/data");
    }();
    return data;
}

void EmptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        dir.remove(name);
    }
}

bool SameValue(const ZStoredValue& a, const ZStoredValue& b)
{
    return a.GetAttribute() == b.GetAttribute() &&
           (a.GetValue() == b.GetValue() || (std::isnan(a.GetValue()) && std::isnan(b.GetValue())));
}

// Every listed segment holds two storages, the last is current and completed, and each starts
// right after the values of those before it.
void CheckSegments(const ZDataSet& set)
{
    const int segments = set.GetSegmentCount();
    if (segments < 1 || set.GetCurrentSegment() != set.GetSegment(segments - 1) ||
        set.GetCompletedSegment() != set.GetCurrentSegment()) {
        std::abort();
    }
    uint64_t start = 0;
    for (int i = 0; i < segments; ++i) {
        const ZDataSegment* segment = set.GetSegment(i);
        if (segment->GetDependentStorage() == nullptr || segment->GetIndependentStorage() == nullptr ||
            static_cast<uint64_t>(static_cast<uint32_t>(segment->GetStartIndex())) != start) {
            std::abort();
        }
        start += segment->GetCount();
    }
    if (start != set.GetFullCount()) {
        std::abort();
    }
}

// Reads a window at each end of the values; block reads agree with single reads where both answer.
std::vector<ZStoredValue> ReadEnds(const ZDataSet& set)
{
    std::vector<ZStoredValue> seen;
    const uint32_t count = set.GetFullCount();
    const uint32_t starts[] = {0, count > kWindow ? count - kWindow : 0};
    for (const uint32_t first : starts) {
        if (first >= count) {
            continue;
        }
        std::vector<ZStoredValue> block;
        std::vector<ZStoredValue> times;
        std::vector<ZStoredString> texts;
        uint32_t n = kWindow;
        uint32_t m = kWindow;
        uint32_t t = kWindow;
        const uint32_t code = set.GetValues(first, n, block);
        set.GetIndependentValues(first, m, times);
        set.GetTexts(first, t, texts);
        if (n > kWindow || m > kWindow || t > kWindow || (code == 0 && block.size() < n)) {
            std::abort();
        }
        for (uint32_t i = 0; i < kWindow && uint64_t(first) + i < count; ++i) {
            ZStoredValue v;
            const uint32_t single = set.GetValue(first + i, v);
            if (code == 0 && single == 0 && i < n && !SameValue(v, block[i])) {
                std::abort();
            }
            ZStoredValue x;
            set.GetIndependentValue(first + i, x);
            seen.push_back(single == 0 ? v : ZStoredValue());
        }
        char* encoded = nullptr;
        set.GetBase64Block(first, std::min(kWindow, count - first), 2, true, &encoded);
        delete[] encoded;
    }
    ZStoredValue last;
    set.GetLastValue(last);
    set.GetLatestValue(last);
    return seen;
}

void ApplyWrites(ZDataSet& set, const uint8_t* data, size_t size)
{
    size_t at = 0;
    for (size_t w = 0; w < kMaxWrites && size - at >= kWriteHeader; ++w) {
        const uint8_t* header = data + at;
        at += kWriteHeader;
        const uint32_t first = (uint32_t(header[0]) | (uint32_t(header[1]) << 8)) % (kMaxFirst + 1);
        const uint32_t count = header[2] % kWindow;
        const bool withIndependent = (header[3] & 1) != 0;
        const size_t length = std::min<size_t>(header[4], size - at);
        QByteArray text(reinterpret_cast<const char*>(data + at), static_cast<int>(length));
        at += length;
        // Raw bytes become well-formed text, so that the decoder is reached as often as its checks.
        if ((header[3] & 2) != 0) {
            text = text.toBase64();
        }
        set.WriteEncodedBlock(first, count, withIndependent, text);
        CheckSegments(set);
    }
}

// The loaded undo records are applied again, as a recomputed data set does, and then undone from the
// newest, as the user would.
void ReplayRecords(ZDataSet& set)
{
    TransactionCarrier carrier;
    set.TakeTransactions(carrier);
    carrier.GetRequiredCount();
    set.ReapplyTransactions(carrier);
    CheckSegments(set);
    for (size_t i = 0; i < kMaxRecoveries && !set.GetTransactions().empty(); ++i) {
        const TransactionRecord& newest = *set.GetTransactions().back();
        const QUuid id = newest.mID;
        if (newest.AsDeletion() != nullptr) {
            set.RecoverDeletedDataBlock(id);
        } else if (newest.AsExclusion() != nullptr) {
            set.RecoverExcludedData(id);
        } else {
            break;
        }
        CheckSegments(set);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString& folder = DataFolder();
    EmptyFolder(folder);
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, 0, size));
    if (nul == nullptr) {
        return 0;
    }
    const size_t xmlSize = size_t(nul - bytes);
    const uint8_t* tail = data + xmlSize + 1;
    size_t tailSize = size - xmlSize - 1;
    {
        size_t fileBytes = 0;
        if (tailSize > 0) {
            fileBytes = std::min<size_t>(size_t(tail[0]) * ZStoredValue::kPackedSize, tailSize - 1);
            ++tail;
            --tailSize;
        }
        QFile file(folder + Latin1Literal("/fuzz.tmp"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(tail), static_cast<qint64>(fileBytes));
        tail += fileBytes;
        tailSize -= fileBytes;
    }

    QDomDocument doc;
    if (!ReadOutsideXml(QByteArray(bytes, static_cast<int>(xmlSize)), doc)) {
        return 0;
    }
    const QDomElement element = doc.documentElement();
    SilentDataSetOwner owner(4095);
    auto set = std::make_unique<ZDataSet>(&owner);
    set->Open(element);
    set->OpenTransactionRecords(element);
    CheckSegments(*set);
    ReadEnds(*set);

    if (set->GetFullCount() <= kMaxEditedCount) {
        ReplayRecords(*set);
        ApplyWrites(*set, tail, tailSize);
    }
    const uint32_t count = set->GetFullCount();
    const std::vector<ZStoredValue> before = ReadEnds(*set);

    QDomDocument savedDoc;
    QDomElement saved = savedDoc.createElement(Latin1Literal("DataSet"));
    savedDoc.appendChild(saved);
    set->Save(saved);
    set->SaveTransactionRecords(saved);
    set.reset();

    auto reopened = std::make_unique<ZDataSet>(&owner);
    reopened->Open(saved);
    reopened->OpenTransactionRecords(saved);
    CheckSegments(*reopened);
    if (reopened->GetFullCount() != count) {
        std::abort();
    }
    const std::vector<ZStoredValue> after = ReadEnds(*reopened);
    if (after.size() != before.size()) {
        std::abort();
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (!SameValue(after[i], before[i])) {
            std::abort();
        }
    }
    reopened.reset();
    EmptyFolder(folder);
    return 0;
}
