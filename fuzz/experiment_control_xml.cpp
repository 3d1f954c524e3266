// Opens the experiment control's section from arbitrary XML (after the depth check every outside XML
// passes) into a fresh control over a fake hardware root, and saves it again. What a control saves
// must open into another fresh control that saves the same section: whatever the input held, opening
// leaves nothing that reads back differently. The root holds an ordinary sensor, the root's special
// sensor (33002) and a sensor that is not connected, under fixed uids the dictionary names.
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/xml/OutsideXml.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "support/FakeRateHardware.h"
#include "support/XmlCanonical.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct World
{
    World()
    {
        const char* const uids[] = {"{00000000-0000-0000-0000-000000000001}",
                                    "{00000000-0000-0000-0000-000000000002}",
                                    "{00000000-0000-0000-0000-000000000003}"};
        for (int i = 0; i < 3; ++i) {
            sensors[i] = std::make_unique<FakeRateSensor>(0.001, 100.0, 0.05);
            sensors[i]->mEUID = QUuid(QLatin1String(uids[i]));
            root.mSensors.append(sensors[i].get());
        }
        sensors[1]->mSensorID = 33002;
        sensors[2]->mConnected = false;
    }
    FakeRateRoot root;
    std::unique_ptr<FakeRateSensor> sensors[3];
};

// The section a fresh control makes of the document's root element, saved into a new document.
QString OpenAndSave(const QDomElement& section)
{
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->Open(section);
    QDomDocument saved;
    QDomElement out = saved.createElement(QStringLiteral("ExperimentControl"));
    saved.appendChild(out);
    control->Save(out);
    control->Shutdown();
    return saved.toString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    static QCoreApplication application(*argc, *argv);
    ZExperimentSettings::BuildStandardRates();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }
    World world;
    ZNumberedObjectID::ClearAll();
    ZExperimentControl::ReadActiveRecordingMode(input.documentElement());
    const QString first = OpenAndSave(input.documentElement());

    QDomDocument saved;
    if (!saved.setContent(first)) {
        std::fprintf(stderr, "the saved section is not XML\n");
        std::abort();
    }
    const QString second = OpenAndSave(saved.documentElement());
    QDomDocument again;
    again.setContent(second);
    if (Canonical(again.documentElement()) != Canonical(saved.documentElement())) {
        std::fprintf(stderr, "saved again differently:\n%s\n---\n%s\n", qPrintable(first),
                     qPrintable(second));
        std::abort();
    }
    return 0;
}
