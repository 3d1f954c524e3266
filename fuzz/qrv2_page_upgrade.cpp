// A page of an older package from arbitrary JSON, upgraded over fixed measurements and runs (a
// thousand points per run, so anchors and slopes find data). Checks: the upgrade either throws the
// import's one error or answers; a page is written exactly when it changed; every flag list of visible
// runs stays within the experiment's runs and the entries it came from; the page written is JSON that
// the workbook's writer takes and that reads back.
#include "FuzzBytes.h"
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2PageFakes.h"
#include "experimentfile/import/QRV2PageUpgrade.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

constexpr int kLargestRun = 3;

FixedMeasurementLookup* sLookup = nullptr;

void FillLookup(FixedMeasurementLookup& lookup)
{
    const char* const names[] = {"Time", "Index", "Force", "Notes", "Area"};
    const int types[] = {1000, 1000, 1000, 1001, 0};
    for (int index = 0; index < 5; ++index) {
        const QUuid id(QStringLiteral("{00000000-0000-0000-0000-00000000000%1}").arg(index));
        lookup.measurements[index] = {id, QString::fromLatin1(names[index]), QStringLiteral("cm"),
                                      types[index]};
        for (int run = 1; run <= kLargestRun; ++run) {
            ListedPoints points;
            for (int k = 0; k < 1000; ++k) {
                points.mPoints.emplace_back(k * 0.5, (k % 7) * run);
            }
            lookup.runs[{id, run}] = std::move(points);
        }
    }
    lookup.largestRun = kLargestRun;
}

// Every visible-run flag list is bounded by the runs and by the input's size.
void CheckFlags(const JsonValue& value, size_t inputSize)
{
    if (value.is_object()) {
        const auto flags = value.find("visibleRunIndexes");
        if (flags != value.end() && flags->is_array()) {
            Check(flags->size() <= inputSize + kLargestRun + 2);
        }
    }
    if (value.is_structured()) {
        for (const JsonValue& child : value) {
            CheckFlags(child, inputSize);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    static QCoreApplication application(*argc, *argv);
    static FixedMeasurementLookup lookup;
    FillLookup(lookup);
    sLookup = &lookup;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JsonValue page;
    if (ReadJson(std::string_view(reinterpret_cast<const char*>(data), size), page).Failed()) {
        return 0;
    }
    InMemoryPagesHelper helper;
    helper.pages["page.json"] = page;
    QRV2PageUpgrade upgrade(helper, *sLookup);
    bool changed = false;
    try {
        changed = upgrade.UpgradePage("page.json");
    } catch (const ImportFormatError&) {
        Check(helper.writes == 0);
        return 0;
    }
    Check(helper.writes == (changed ? 1 : 0));
    if (!changed) {
        Check(helper.pages["page.json"] == page);
        return 0;
    }
    const JsonValue& written = helper.pages["page.json"];
    CheckFlags(written, size);
    std::string text;
    Check(WriteJson(written, text));
    JsonValue again;
    Check(!ReadJson(text, again).Failed());
    return 0;
}
