// Opens a bundle element from arbitrary XML into fresh one-input, two-input and n-input bundles over a
// small repository (two measurements with one run each), aligns them, saves them, and opens what was
// saved in a second set of fresh bundles. Whatever the element says, the opened modes are ones the alignment
// knows, no bundle gains or loses inputs, every input element written names an input the bundle has,
// and the saved settings read back as they were written.
#include "RecordingMasters.h"
#include "core/strings/Latin1Literal.h"
#include "core/xml/OutsideXml.h"
#include "data/api/IDataBundleOwner.h"
#include "data/bundles/ZDataBundle.h"
#include "data/bundles/ZDataBundle1D.h"
#include "data/bundles/ZDataBundle2D.h"
#include "data/bundles/ZDataBundlenD.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"
#include "data/storage/ZStorageCacheBase.h"

#include <QByteArray>
#include <QDomDocument>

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

// Both made by the repository's factories.
struct Bundles
{
    ZData::IDataBundle* one = nullptr;
    ZData::IDataBundle* many = nullptr;
    ZData::IDataBundle* two = nullptr;
};

Bundles MakeBundles(ZDataRepository& repository, Owner& owner)
{
    Bundles bundles;
    bundles.one = repository.CreateDataBundle1D(&owner);
    bundles.many = repository.CreateDataBundleND(&owner);
    bundles.two = repository.CreateDataBundle2D(&owner);
    if (bundles.one == nullptr || bundles.many == nullptr || bundles.two == nullptr) {
        std::abort();
    }
    bundles.one->SetInputSource(0, repository.GetToken(kFirstID, kFirstRun));
    bundles.many->AddInput(repository.GetToken(kFirstID, kFirstRun));
    bundles.many->AddInput(repository.GetToken(kSecondID, kSecondRun));
    bundles.two->SetInputSource(0, repository.GetToken(kFirstID, kFirstRun));
    bundles.two->SetInputSource(1, repository.GetToken(kSecondID, kSecondRun));
    return bundles;
}

void Release(Bundles& bundles)
{
    ZDataRepository::ReleaseDataBundle(bundles.one);
    ZDataRepository::ReleaseDataBundle(bundles.many);
    ZDataRepository::ReleaseDataBundle(bundles.two);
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

void CheckSameSettings(const QDomElement& a, const QDomElement& b)
{
    for (const char* name :
         {"BundleAlignmentMode", "BundleGenericTokenMode", "BundleBurstMode", "AllInputTrackingMode"}) {
        if (a.attribute(QLatin1String(name)) != b.attribute(QLatin1String(name))) {
            std::abort();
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
    first.one->Open(input.documentElement());
    first.many->Open(input.documentElement());
    first.two->Open(input.documentElement());
    CheckOpened(*first.one, 1);
    CheckOpened(*first.many, 2);
    CheckOpened(*first.two, 2);
    CheckPairs(*first.two);
    QDomDocument savedOne;
    QDomDocument savedMany;
    const QDomElement one = Save(*first.one, savedOne);
    const QDomElement many = Save(*first.many, savedMany);
    QDomDocument savedTwo;
    const QDomElement two = Save(*first.two, savedTwo);
    Release(first);

    Bundles second = MakeBundles(*repository, owner);
    second.one->Open(one);
    second.many->Open(many);
    second.two->Open(two);
    CheckOpened(*second.one, 1);
    CheckOpened(*second.many, 2);
    CheckOpened(*second.two, 2);
    QDomDocument againOne;
    QDomDocument againMany;
    CheckSameSettings(one, Save(*second.one, againOne));
    CheckSameSettings(many, Save(*second.many, againMany));
    QDomDocument againTwo;
    CheckSameSettings(two, Save(*second.two, againTwo));
    Release(second);
    ZDataRepository::DestroyInstance();
    return 0;
}
