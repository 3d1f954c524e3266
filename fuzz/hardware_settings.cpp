// Opens a hardware section from arbitrary XML into a root that already holds a wired interface with a
// sensor and a free sensor, saves it and opens the saved section in a fresh root. Whatever the section
// says, the load leaves the root out of its loading state, the virtual wireless index stays within 1
// to 999, and the second root reads back every typed interface and free sensor the first one wrote.
#include "core/xml/OutsideXml.h"
#include "hardware/KorvoHardware.h"
#include "hardware/SettingsFakes.h"

#include <QByteArray>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

QStringList gJournal;

KorvoHardware& FreshRoot()
{
    KorvoHardware::DestroyInstance();
    gJournal.clear();
    KorvoHardwareServices services;
    services.interfaceFactory = std::make_unique<SavedInterfaceFactory>(gJournal);
    services.sensorFactory = std::make_unique<SavedSensorFactory>(gJournal);
    KorvoHardware::SetServices(std::move(services));
    KorvoHardware::CreateInstance(true);
    return *KorvoHardware::GetInstance();
}

// Saves the root's section; counts what it wrote.
QDomElement Save(KorvoHardware& root, QDomDocument& document, int& interfaces, int& sensors)
{
    QDomElement section = document.createElement(QStringLiteral("Hardware"));
    document.appendChild(section);
    root.SaveSettings(section);
    const uint32_t index = section.attribute(QStringLiteral("VirtualWirelessSensorIndex")).toUInt();
    Check(index >= 1 && index <= 999);
    interfaces = 0;
    for (QDomElement e = section.firstChildElement(QStringLiteral("Interface")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Interface"))) {
        // The stand-in digital adapter interface writes no type yet.
        interfaces += e.hasAttribute(QStringLiteral("Type")) ? 1 : 0;
    }
    sensors = section.firstChildElement(QStringLiteral("UnconnectedSensor"))
                  .elementsByTagName(QStringLiteral("Sensor"))
                  .size();
    return section;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(Quiet);
        return true;
    }();
    (void)quiet;

    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }

    KorvoHardware& root = FreshRoot();
    {
        KorvoHardwareTestAccess access(root);
        auto* wired = new SavedInterface(gJournal, 7, 0);
        wired->Hold(new JournalSensor(gJournal, QStringLiteral("on wired")));
        access.AddInterface(wired);
        access.AddUnconnectedSensor(new SavedSensor(gJournal, QStringLiteral("free"), 100));
    }
    root.LoadSettings(input.documentElement());
    Check(!root.IsLoadingSettings());

    QDomDocument saved;
    int interfaces = 0;
    int sensors = 0;
    const QDomElement section = Save(root, saved, interfaces, sensors);

    KorvoHardware& second = FreshRoot();
    Check(second.LoadSettings(section) == 0);
    QDomDocument again;
    int interfacesAgain = 0;
    int sensorsAgain = 0;
    Save(second, again, interfacesAgain, sensorsAgain);
    Check(interfacesAgain == interfaces);
    Check(sensorsAgain == sensors);
    KorvoHardware::DestroyInstance();
    return 0;
}
