// Importing a block program whose code outputs all carry the one name the repository already holds
// (arguments: outputs per kind, kinds), so every output is renamed to the next free number; beside a
// plain loop that registers and opens the same sources under the same names and EUIDs, in the same run.
// Before timing, the import is checked to make exactly the sources the plain loop makes.
// Items are outputs, so the figures read as a cost per output.
#include "coding/BlocklyXMLExportImportHelper.h"
#include "core/ids/ZDataToken.h"
#include "core/settings/ApplicationPaths.h"
#include "data/api/IUserEnteredDataMeasurement.h"
#include "data/measurements/independent/ZIndexMeasurement.h"
#include "data/measurements/independent/ZTimeMeasurement.h"
#include "data/measurements/independent/ZWavelengthMeasurement.h"
#include "data/measurements/timers/ZClockTimerMeasurement.h"
#include "data/measurements/timers/ZDataTimer.h"
#include "data/repository/ZDataRepository.h"

#include <QDir>
#include <QDomDocument>
#include <QRect>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const QString kName = QStringLiteral("Level");
const QUuid kLevelID(QStringLiteral("{6f3c1d2e-0000-4000-8000-00000000000a}"));

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The masters and timers register as at engine start, so the repository makes its own axes.
struct Staging
{
    Staging() : dir(QDir::currentPath() + QStringLiteral("/bench-code-outputs-XXXXXX"))
    {
        qInstallMessageHandler(Quiet);
        QDir(dir.path()).mkdir(QStringLiteral("data"));
        SetExperimentStagingPath(QDir(dir.path()));
        ZTimeMeasurement::RegisterSourceClass();
        ZIndexMeasurement::RegisterSourceClass();
        ZWavelengthMeasurement::RegisterSourceClass();
        ZDataTimer::RegisterSourceClass();
        ZClockTimerMeasurement::RegisterSourceClass();
    }
    QTemporaryDir dir;
};

// A fresh repository that holds the code output "Level", as a second computer might.
ZDataRepository& FreshRepository()
{
    static Staging staging;
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    ZDataRepository& repository = *ZDataRepository::GetInstance();
    ZDataToken token;
    repository.CreateSenseAndControlMeasurement(token, kName, 1, 1, 1, kLevelID);
    return repository;
}

QUuid OutputID(int kind, int number)
{
    return QUuid(QStringLiteral("{%1-0000-4000-8000-%2}")
                     .arg(0xc0000000u + unsigned(kind), 8, 16)
                     .arg(number, 12, 16, QLatin1Char('0')));
}

// Numeric outputs first, then text ones: the import's order, and the order of the free numbers.
QByteArray ProgramFile(int perKind, int kinds)
{
    QString text = QStringLiteral("<korvo-exported-code version=\"1.1\"><xml><block type=\"c\" id=\"b1\">"
                                  "<field name=\"NUMERIC UED ID\">%1</field></block></xml>")
                       .arg(OutputID(0, 0).toString());
    const QStringList sections = {QStringLiteral("numeric-code-outputs"),
                                  QStringLiteral("text-code-outputs")};
    for (int kind = 0; kind < kinds; ++kind) {
        text += QStringLiteral("<%1>").arg(sections.at(kind));
        for (int i = 0; i < perKind; ++i) {
            text += QStringLiteral("<CodeOutput EUID=\"%1\"><DataSource DataMeasSourceType=\"1013\" "
                                   "LongName=\"%2\"/></CodeOutput>")
                        .arg(OutputID(kind, i).toString(), kName);
        }
        text += QStringLiteral("</%1>").arg(sections.at(kind));
    }
    text += QStringLiteral("</korvo-exported-code>");
    return text.toUtf8();
}

// "Level2", "Level3", … in import order.
QString FreeName(int kind, int i, int perKind)
{
    return kName + QString::number(kind * perKind + i + 2);
}

void Import(const QByteArray& bytes)
{
    BlocklyXMLExportImportHelper helper;
    helper.Reset();
    benchmark::DoNotOptimize(helper.ImportBytes(bytes, false, QRect()));
}

// What the plain loop registers: the same sources, named as the import names them, opened from the
// same definition, with the time axes following them once at the end as the import has them.
void AddPlainly(ZDataRepository& repository, int perKind, int kinds)
{
    repository.HoldIndependentRebuilds(true);
    QDomDocument document;
    QDomElement source = document.createElement(QStringLiteral("DataSource"));
    source.setAttribute(QStringLiteral("DataMeasSourceType"), 1013);
    for (int kind = 0; kind < kinds; ++kind) {
        for (int i = 0; i < perKind; ++i) {
            const QUuid id = OutputID(kind, i);
            const QString name = FreeName(kind, i, perKind);
            ZDataToken token;
            repository.CreateSenseAndControlMeasurement(token, name, kind + 1, kind + 1, kind + 1, id);
            auto* made = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(
                repository.GetDataSource(token.GetDataSourceID()));
            if (made == nullptr) {
                continue;
            }
            source.setAttribute(QStringLiteral("LongName"), name);
            source.setAttribute(QStringLiteral("EUID"), id.toString());
            made->Open(source);
        }
    }
    repository.HoldIndependentRebuilds(false);
}

// Where the repository's sources first differ from what the plain loop made, or an empty text.
std::string FirstDifference(int perKind, int kinds, const QByteArray& bytes)
{
    const int before = FreshRepository().DataSourceCount();
    Import(bytes);
    const ZDataRepository& repository = *ZDataRepository::GetInstance();
    if (repository.DataSourceCount() != before + perKind * kinds) {
        return std::to_string(repository.DataSourceCount() - before) + " sources made for " +
               std::to_string(perKind * kinds) + " outputs";
    }
    for (int kind = 0; kind < kinds; ++kind) {
        for (int i = 0; i < perKind; ++i) {
            const ZData::IDataSource* made = repository.GetDataSource(OutputID(kind, i));
            const QString want = FreeName(kind, i, perKind);
            if (made == nullptr || made->GetLongName() != want) {
                return "output " + std::to_string(i) + " of kind " + std::to_string(kind) + ": " +
                       (made == nullptr ? std::string("missing") : made->GetLongName().toStdString()) +
                       " where the plain loop has " + want.toStdString();
            }
        }
    }
    return {};
}

void BM_CodeOutputImport(benchmark::State& state)
{
    const auto perKind = static_cast<int>(state.range(0));
    const auto kinds = static_cast<int>(state.range(1));
    const QByteArray bytes = ProgramFile(perKind, kinds);
    const std::string difference = FirstDifference(perKind, kinds, bytes);
    if (!difference.empty()) {
        state.SkipWithError(difference.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        FreshRepository();
        state.ResumeTiming();
        Import(bytes);
    }
    ZDataRepository::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * perKind * kinds);
}

void BM_PlainSourceLoop(benchmark::State& state)
{
    const auto perKind = static_cast<int>(state.range(0));
    const auto kinds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        ZDataRepository& repository = FreshRepository();
        state.ResumeTiming();
        AddPlainly(repository, perKind, kinds);
    }
    ZDataRepository::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * perKind * kinds);
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Args({256, 1})->Args({512, 1})->Args({1024, 1})->Args({1024, 2})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CodeOutputImport)->Apply(Sizes);
BENCHMARK(BM_PlainSourceLoop)->Apply(Sizes);

BENCHMARK_MAIN();
