// Single edits near the end of a long text column beside memcpy of the column's record bytes, in the
// same run: what each change costs now that the file is written only when the cache is saved, against
// what rewriting all records on every change cost.
#include "core/settings/ApplicationPaths.h"
#include "data/storage/ZStringCache.h"

#include "OutputCheck.h"

#include <QDir>
#include <QDomDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

void EnsureStaging()
{
    static QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/bench-text-XXXXXX"));
    static const bool made = [] {
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        return true;
    }();
    (void)made;
}

std::vector<ZStoredString> Column(int n)
{
    std::vector<ZStoredString> texts;
    texts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        texts.emplace_back(QStringLiteral("%1.25").arg(i));
    }
    return texts;
}

// The bytes the cache's file holds for the column.
std::vector<uint8_t> Records(const std::vector<ZStoredString>& texts)
{
    size_t total = 0;
    for (const ZStoredString& t : texts) {
        total += static_cast<size_t>(t.GetRecordLength());
    }
    std::vector<uint8_t> bytes(total);
    uint8_t* p = bytes.data();
    for (const ZStoredString& t : texts) {
        p += t.WriteRecord(p);
    }
    return bytes;
}

constexpr int kEdited = 10;

QString EditedText()
{
    return QStringLiteral("edited");
}

// The bytes of the edited column as the cache reads it back beside the bytes of the column as made with
// its last texts edited: the first byte that differs, or an empty text.
std::string EditsDiffer(const ZStringCache& cache, int n)
{
    std::vector<ZStoredString> expected = Column(n);
    for (int k = 0; k < kEdited; ++k) {
        expected[static_cast<size_t>(n - 1 - k)] = ZStoredString(EditedText());
    }
    std::vector<ZStoredString> read;
    int count = n;
    if (cache.GetTexts(0, count, read) != 0 || count != n || read.size() != expected.size()) {
        return "the cache read back " + std::to_string(read.size()) + " of " + std::to_string(n) + " texts";
    }
    const std::vector<uint8_t> ours = Records(read);
    const std::vector<uint8_t> peer = Records(expected);
    const auto differs = std::mismatch(ours.begin(), ours.end(), peer.begin(), peer.end());
    if (differs.first != ours.end() || differs.second != peer.end()) {
        return "record byte " + std::to_string(differs.first - ours.begin()) + " differs";
    }
    return {};
}

void BM_TextCacheEditNearTheEnd(benchmark::State& state)
{
    EnsureStaging();
    const int n = static_cast<int>(state.range(0));
    ZStringCache cache(false);
    cache.Reserve(static_cast<uint32_t>(n));
    cache.AppendTexts(Column(n));
    QDomDocument doc;
    QDomElement e = doc.createElement(QStringLiteral("Storage"));
    cache.Save(e);
    // The timed edits write the same texts again, so the column checked once is the one they keep.
    for (int k = 0; k < kEdited; ++k) {
        cache.ReplaceText(static_cast<uint32_t>(n - 1 - k), ZStoredString(EditedText()));
    }
    if (!SameAsPeerOnce(state, "edits", "edited column", [&] { return EditsDiffer(cache, n); })) {
        return;
    }
    int i = 0;
    for (auto _ : state) {
        cache.ReplaceText(static_cast<uint32_t>(n - 1 - (i++ % kEdited)), ZStoredString(EditedText()));
        benchmark::DoNotOptimize(cache.GetWrittenTextCount());
    }
    state.SetItemsProcessed(state.iterations());
}

// What rewriting the whole column costs for each change.
void BM_MemcpyWholeColumnPerEdit(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Records(Column(static_cast<int>(state.range(0))));
    std::vector<uint8_t> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    if (!SameAsPeer(state, out == bytes ? std::string() : std::string("the copy differs"), "copied column")) {
        return;
    }
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_TextCacheEditNearTheEnd)->Arg(100000);
BENCHMARK(BM_MemcpyWholeColumnPerEdit)->Arg(100000);

BENCHMARK_MAIN();
