// Opens storages of every kind from arbitrary XML and cache-file bytes. The first byte picks the kind,
// the XML runs up to the first NUL byte and the rest is the file the XML may name. Whatever a storage
// accepts it must read within its own count, and save and reopen to the same values.
#include "core/settings/ApplicationPaths.h"
#include "core/xml/OutsideXml.h"
#include "data/storage/ZAttributeExceptionList.h"
#include "data/storage/ZDataCache.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"
#include "data/storage/ZModelRangeCache.h"
#include "data/storage/ZStringCache.h"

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

constexpr int kKinds = 6;
constexpr int kWindow = 64;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// A staging folder of the fuzzer's own with its "data" subfolder, made once.
const QString& DataFolder()
{
    static QTemporaryDir staging;
    static const QString data = [] {
        qInstallMessageHandler(Quiet);
        QDir(staging.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(staging.path()));
        SetRemoveCacheFilesOnDestroy(true);
        return staging.path() + QStringLiteral("/data");
    }();
    return data;
}

std::unique_ptr<IDataStorage> Make(int kind)
{
    switch (kind) {
    case 0:
        return std::make_unique<ZDataCache>();
    case 1:
        return std::make_unique<ZIntervalCache>();
    case 2:
        return std::make_unique<ZModelRangeCache>();
    case 3:
        return std::make_unique<ZIndexCache>();
    default:
        return std::make_unique<ZStringCache>();
    }
}

bool SameValue(const ZStoredValue& a, const ZStoredValue& b)
{
    return a.GetAttribute() == b.GetAttribute() &&
           (a.GetValue() == b.GetValue() || (std::isnan(a.GetValue()) && std::isnan(b.GetValue())));
}

// Reads a window at each end of the values, the blocks agreeing with the single reads.
std::vector<ZStoredValue> ReadEnds(const IDataStorage& storage)
{
    std::vector<ZStoredValue> seen;
    const uint32_t count = storage.GetCount();
    ZStoredValue v;
    if (storage.GetValue(count, v) != DataErrorCode::InvalidIndex || !v.IsEmpty()) {
        std::abort();
    }
    const uint32_t starts[] = {0, count > kWindow ? count - kWindow : 0};
    for (const uint32_t first : starts) {
        if (first >= count) {
            continue;
        }
        std::vector<ZStoredValue> block;
        std::vector<ZStoredString> texts;
        int n = kWindow;
        int m = kWindow;
        if (storage.GetValues(first, n, block) != 0 || storage.GetTexts(first, m, texts) != 0 || n != m ||
            n < 1 || uint64_t(first) + n > count || block.size() != size_t(n)) {
            std::abort();
        }
        for (int i = 0; i < n; ++i) {
            if (storage.GetValue(first + i, v) != 0 || !SameValue(v, block[size_t(i)])) {
                std::abort();
            }
            seen.push_back(v);
        }
        storage.FindValue(block.front());
        storage.FindNearestIndex(block.back(), true, true);
        bool found = false;
        storage.FindSortedPosition(block.back(), found);
        storage.FindText(texts.front());
    }
    return seen;
}

void CheckList(const ZAttributeExceptionList& list)
{
    // Runs are ordered, apart, never empty of bits, and neighbours that touch carry different bits.
    uint64_t preview = 0;
    const auto& runs = list.GetRuns();
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& run = runs[i];
        if (run.attributes == 0 || (run.attributes & ZStoredValue::kStateMask) != 0 || run.last < run.first) {
            std::abort();
        }
        if (i > 0 && (runs[i - 1].last >= run.first || (uint64_t(runs[i - 1].last) + 1 == run.first &&
                                                        runs[i - 1].attributes == run.attributes))) {
            std::abort();
        }
        preview += (run.attributes & StoredValueMark::kPreview) ? uint64_t(run.last) - run.first + 1 : 0;
    }
    if (std::min<uint64_t>(preview, UINT32_MAX) != list.GetPreviewCount()) {
        std::abort();
    }
}

void FuzzList(const QDomElement& element)
{
    ZAttributeExceptionList list;
    list.Open(element);
    CheckList(list);
    QDomDocument doc;
    QDomElement saved = doc.createElement(QStringLiteral("AttributeExceptionList"));
    doc.appendChild(saved);
    list.Save(saved);
    ZAttributeExceptionList reopened;
    reopened.Open(saved);
    if (reopened.GetRuns().size() != list.GetRuns().size()) {
        std::abort();
    }
    std::vector<ExclusionRecoveryRecord> changes;
    reopened.Exclude(0, kWindow, changes);
    reopened.Include(kWindow / 2, 3 * kWindow, changes);
    CheckList(reopened);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const QString& folder = DataFolder();
    const int kind = data[0] % kKinds;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const char* nul = static_cast<const char*>(std::memchr(rest, 0, restSize));
    const size_t xmlSize = nul != nullptr ? size_t(nul - rest) : restSize;
    const QByteArray xml(rest, static_cast<int>(xmlSize));
    {
        QFile file(folder + QStringLiteral("/fuzz.tmp"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        if (nul != nullptr) {
            file.write(nul + 1, static_cast<qint64>(restSize - xmlSize - 1));
        }
    }

    QDomDocument doc;
    if (!ReadOutsideXml(xml, doc)) {
        return 0;
    }
    QDomElement element = doc.documentElement();
    if (kind == kKinds - 1) {
        FuzzList(element);
        return 0;
    }
    if (!element.hasAttribute(QStringLiteral("FileName"))) {
        element.setAttribute(QStringLiteral("FileName"), QStringLiteral("data/fuzz.tmp"));
    }

    std::unique_ptr<IDataStorage> storage = Make(kind);
    storage->Open(element);
    const std::vector<ZStoredValue> before = ReadEnds(*storage);
    const uint32_t count = storage->GetCount();
    std::vector<ExclusionRecoveryRecord> changes;
    storage->Exclude(0, kWindow, changes);
    storage->Include(kWindow / 2, kWindow, changes);
    storage->HasExcluded();
    storage->HasIncludedIn(0, count);

    QDomDocument savedDoc;
    QDomElement saved = savedDoc.createElement(QStringLiteral("Storage"));
    savedDoc.appendChild(saved);
    storage->Save(saved);
    const std::vector<ZStoredValue> afterMarks = ReadEnds(*storage);
    if (auto* cache = dynamic_cast<ZStorageCacheBase*>(storage.get())) {
        // The file stays for the reopening below, whose cache removes it.
        cache->SetRemovableFile(false);
    }
    storage.reset();

    std::unique_ptr<IDataStorage> reopened = Make(kind);
    reopened->Open(saved);
    if (reopened->GetCount() != count) {
        std::abort();
    }
    const std::vector<ZStoredValue> after = ReadEnds(*reopened);
    if (after.size() != afterMarks.size() || before.size() != after.size()) {
        std::abort();
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (!SameValue(after[i], afterMarks[i])) {
            std::abort();
        }
    }
    return 0;
}
