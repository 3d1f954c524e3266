// Unit-string lookups per second through the hardware resource strings, beside the same lookups in a
// plain map without a lock: the ratio is the cost of the read lock that lets a reload run beside them.
#include "datasheets/ZHWResourceInfo.h"

#include "OutputCheck.h"

#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kUnits = 200;

struct Strings
{
    Strings()
    {
        QByteArray text = "[UnitStrings]\n";
        for (int i = 0; i < kUnits; ++i) {
            const QString tag = QStringLiteral("Unit%1").arg(i);
            const QString name = QStringLiteral("u%1").arg(i);
            tags << tag;
            plain.insert(tag, name);
            text += (tag + QLatin1Char('=') + name + QLatin1Char('\n')).toUtf8();
        }
        QFile file(folder.filePath(QStringLiteral("DatasheetStrings_enu.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        info = std::make_unique<ZHWResourceInfo>(file.fileName());
        info->ReloadStrings();
    }
    QTemporaryDir folder;
    QStringList tags;
    QMap<QString, QString> plain;
    std::unique_ptr<ZHWResourceInfo> info;
};

Strings& Shared()
{
    static Strings strings;
    return strings;
}

// Every tag's unit string from the resource strings is the plain map's.
bool SameStrings(benchmark::State& state)
{
    return SameAsPeerOnce(state, "unit strings", "unit strings", [] {
        Strings& s = Shared();
        for (const QString& tag : s.tags) {
            const QString ours = s.info->GetUnitString(tag);
            const QString peer = s.plain.value(tag);
            if (ours != peer) {
                return tag.toStdString() + " gives \"" + ours.toStdString() + "\", the map \"" +
                       peer.toStdString() + "\"";
            }
        }
        return std::string();
    });
}

void BM_ResourceInfoUnitString(benchmark::State& state)
{
    Strings& s = Shared();
    if (!SameStrings(state)) {
        return;
    }
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.info->GetUnitString(s.tags[i]));
        i = (i + 1) % kUnits;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResourceInfoUnitString)->ThreadRange(1, 4)->UseRealTime();

void BM_PlainMapUnitString(benchmark::State& state)
{
    Strings& s = Shared();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.plain.value(s.tags[i]));
        i = (i + 1) % kUnits;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainMapUnitString)->ThreadRange(1, 4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
