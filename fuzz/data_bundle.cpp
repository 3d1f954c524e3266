// Opens a bundle element from arbitrary XML into fresh one-input, two-input, n-input, spectrum and
// histogram bundles over a small repository (two measurements with one run each), aligns them, saves
// them, and opens what was saved in a second set of fresh bundles. Whatever the element says, the opened
// modes are ones the alignment knows, no bundle gains or loses inputs, every input element written names
// an input the bundle has, a spectrum's length stays a power of two in its range, a histogram's bin width
// stays usable, and the saved settings read back as they were written.
#include "RecordingMasters.h"
#include "core/strings/Latin1Literal.h"
#include "core/xml/OutsideXml.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/api/IDataBundleFFT.h"
#include "data/api/IDataBundleHistogram.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundleFFT.h"
#include "data/bundles/ZDataBundleHistogram.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QByteArray>
#include <QDomDocument>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QUuid kFirstID(QStringLiteral("{7a1b2c3d-0000-4000-8000-000000000001}"));
const QUuid kSecondID(QStringLiteral("{7a1b2c3d-0000-4000-8000-000000000002}"));
const QUuid kFirstRun(QStringLiteral("{7a1b2c3d-0000-4000-8000-0000000000a1}"));
const QUuid kSecondRun(QStringLiteral("{7a1b2c3d-0000-4000-8000-0000000000a2}"));

class Owner : public ZData::IDataBundleOwner
{
public:
    QString GetOwnerName() const override { return Latin1Literal("Fuzz"); }
    bool UsesInputOffsets() const override { return false; }
    bool ApproveDataSetChange(const QUuid&) override { return false; }
};

void Prepare()
{
    static QTemporaryDir staging;
    static const bool done = [] {
        qInstallMessageHandler(Quiet);
        // The masters and the makers of the bundles' own time axes, as at engine start.
        StageWithMasters(staging);
        ZDataBundle1D::RegisterBundleClass();
        ZDataBundlenD::RegisterBundleClass();
        ZDataBundle2D::RegisterBundleClass();
        ZDataBundleFFT::RegisterBundleClass();
        ZDataBundleHistogram::RegisterBundleClass();
        return true;
    }();
    (void)done;
}

void AddSeries(ZDataRepository& repository, const QUuid& id, const QUuid& run)
{
    auto* source = new ZSenseAndControlMeasurement(id, 1, 1, 1);
    repository.AddDataSource(source->GetDataSourceInterface());
    source->CreateDataSetWithStorages(1, 1, run, Latin1Literal("Run"), 1, false,
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false),
                                      ZDataRepository::CreateStorageCache(1, 0, 1e-9, false, false), 0.0);
    ZDataSet* dataSet = source->GetDataSet(run);
    for (int i = 0; i < 8; ++i) {
        dataSet->AppendValue(ZStoredValue(double(i)), ZStoredValue(double(i * i)));
    }
}

// Made by the repository's factories, each connected to the runs.
struct Bundles
{
    std::vector<ZData::IDataBundle*> all;
    std::vector<uint32_t> inputs; // each bundle's input count before anything is opened
};

Bundles MakeBundles(ZDataRepository& repository, Owner& owner)
{
    const ZDataToken first = repository.GetToken(kFirstID, kFirstRun);
    const ZDataToken second = repository.GetToken(kSecondID, kSecondRun);
    Bundles bundles;
    bundles.all = {repository.CreateDataBundle1D(&owner), repository.CreateDataBundleND(&owner),
                   repository.CreateDataBundle2D(&owner), repository.CreateDataBundleFFT(&owner),
                   repository.CreateDataBundleHistogram(&owner)};
    for (ZData::IDataBundle* bundle : bundles.all) {
        if (bundle == nullptr) {
            std::abort();
        }
    }
    bundles.all[0]->SetInputSource(0, first);
    bundles.all[1]->AddInput(first);
    bundles.all[1]->AddInput(second);
    bundles.all[2]->SetInputSource(0, first);
    bundles.all[2]->SetInputSource(1, second);
    bundles.all[3]->SetInputSource(1, second);
    bundles.all[4]->SetInputSource(0, second);
    for (ZData::IDataBundle* bundle : bundles.all) {
        bundles.inputs.push_back(bundle->GetInputCount());
    }
    return bundles;
}

void Release(Bundles& bundles)
{
    for (ZData::IDataBundle* bundle : bundles.all) {
        ZDataRepository::ReleaseDataBundle(bundle);
    }
    bundles = Bundles();
}

void CheckOpened(ZData::IDataBundle& bundle, uint32_t inputs)
{
    if (bundle.GetInputCount() != inputs) {
        std::abort();
    }
    if (auto* base = dynamic_cast<ZDataBundle*>(&bundle)) {
        if (base->GetAlignmentMode() < 0 || base->GetAlignmentMode() > ZDataBundle::TimeInterpolated ||
            base->GetBurstMode() < ZDataBundle::BurstOff ||
            base->GetBurstMode() > ZDataBundle::AsDataIsAvailable) {
            std::abort();
        }
        base->CompleteAlignmentNow();
    } else {
        bundle.CompleteAlignment(ZDataBundle::kToEnd, false);
    }
}

QDomElement Save(ZData::IDataBundle& bundle, QDomDocument& document)
{
    QDomElement element = document.createElement(Latin1Literal("Bundle"));
    document.appendChild(element);
    bundle.Save(element);
    for (QDomElement e = element.firstChildElement(Latin1Literal("BundleInput")); !e.isNull();
         e = e.nextSiblingElement(Latin1Literal("BundleInput"))) {
        if (e.attribute(Latin1Literal("BundleIndex")).toUInt() >= bundle.GetInputCount()) {
            std::abort();
        }
    }
    return element;
}

// Whatever was opened, the two-input bundle still reads pairs: two inputs in their places, and every
// block read inside what both hold comes back with one value per side.
void CheckPairs(ZData::IDataBundle& bundle)
{
    auto* two = dynamic_cast<ZDataBundle2D*>(&bundle);
    if (two == nullptr || two->GetIndependentInput() != two->GetInputAt(0) ||
        two->GetDependentInput() != two->GetInputAt(1)) {
        std::abort();
    }
    for (const uint32_t first : {0u, 1u, 0xFFFFFFFFu}) {
        uint32_t count = 0xFFFFFFFFu;
        std::vector<ZStoredValue> xs;
        std::vector<ZStoredValue> ys;
        if (two->GetDataRange(first, count, xs, ys) == 0 && (xs.size() != count || ys.size() != count)) {
            std::abort();
        }
    }
}

void CheckKindSettings(ZData::IDataBundle& bundle)
{
    if (auto* spectrum = dynamic_cast<ZData::IDataBundleFFT*>(&bundle)) {
        const uint32_t n = spectrum->GetIdealSampleRequired();
        if (n < 16 || n > 8192 || (n & (n - 1)) != 0) {
            std::abort();
        }
    }
    if (auto* histogram = dynamic_cast<ZData::IDataBundleHistogram*>(&bundle)) {
        const double width = histogram->GetBinWidth();
        if (!(width > 0.0) || !std::isfinite(width)) {
            std::abort();
        }
    }
}

void CheckSameSettings(const QDomElement& a, const QDomElement& b)
{
    for (const char* name :
         {"BundleAlignmentMode", "BundleGenericTokenMode", "BundleBurstMode", "AllInputTrackingMode"}) {
        if (a.attribute(QLatin1String(name)) != b.attribute(QLatin1String(name))) {
            std::abort();
        }
    }
    // The kinds' own settings (their live counters may move with the alignment and are left out).
    const struct
    {
        const char* element;
        std::vector<const char*> names;
    } kinds[] = {{"BundleFFTProperties",
                  {"BundleFFTNormalization", "BundleFFTIdealSampleRequired", "BundleFFTMaximumSampleSize"}},
                 {"BundleHistogramProperties",
                  {"BundleHistogramBinWidth", "BundleHistogramBinMode", "BundleHistogramNormalization"}}};
    for (const auto& kind : kinds) {
        const QDomElement first = a.firstChildElement(QLatin1String(kind.element));
        const QDomElement second = b.firstChildElement(QLatin1String(kind.element));
        if (first.isNull() != second.isNull()) {
            std::abort();
        }
        for (const char* name : kind.names) {
            if (first.attribute(QLatin1String(name)) != second.attribute(QLatin1String(name))) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Prepare();
    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }
    ZDataRepository::DestroyInstance();
    ZDataRepository::CreateInstance();
    ZDataRepository* repository = ZDataRepository::GetInstance();
    repository->Reset();
    AddSeries(*repository, kFirstID, kFirstRun);
    AddSeries(*repository, kSecondID, kSecondRun);
    Owner owner;

    Bundles first = MakeBundles(*repository, owner);
    std::vector<QDomDocument> saved(first.all.size());
    std::vector<QDomElement> elements;
    for (size_t k = 0; k < first.all.size(); ++k) {
        first.all[k]->Open(input.documentElement());
        CheckOpened(*first.all[k], first.inputs[k]);
        CheckKindSettings(*first.all[k]);
        elements.push_back(Save(*first.all[k], saved[k]));
    }
    CheckPairs(*first.all[2]);
    Release(first);

    Bundles second = MakeBundles(*repository, owner);
    for (size_t k = 0; k < second.all.size(); ++k) {
        second.all[k]->Open(elements[k]);
        CheckOpened(*second.all[k], second.inputs[k]);
        CheckKindSettings(*second.all[k]);
        QDomDocument again;
        CheckSameSettings(elements[k], Save(*second.all[k], again));
    }
    Release(second);
    ZDataRepository::DestroyInstance();
    return 0;
}
