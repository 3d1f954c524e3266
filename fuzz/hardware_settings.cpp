// Opens a hardware section from arbitrary XML into a root that already holds a wired interface with a
// sensor and a free sensor, saves it and opens the saved section in a fresh root. Interfaces of types
// 3 and 13 are interface-base objects built from the shipped datasheets, and type 15 goes to the root's
// digital interface, so their Interface elements, sensors and custom timers are opened by the real
// classes; type 1 opens the root's sensor-bus adapter interface, whose adapters from a file take 2 or 4
// inputs that all lie among its channels. Whatever the section says, the load leaves the root out of its
// loading state, the virtual
// wireless index stays within 1 to 999, the base interfaces keep their datasheet channels, and the
// second root reads back every typed interface and free sensor the first one wrote.
#include "ShippedDatasheets.h"

#include "core/xml/OutsideXml.h"
#include "hardware/KorvoHardware.h"
#include "hardware/SettingsFakes.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"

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

// An interface of the base with its datasheet channels and nothing of a family.
class BaseInterface : public KorvoInterface
{
public:
    explicit BaseInterface(int32_t type)
    {
        SetType(type);
        LoadInterfaceDefinition(type);
        mDefinedChannels = mChannels.size();
    }
    ~BaseInterface() override { Check(mChannels.size() == mDefinedChannels || mChannels.isEmpty()); }

private:
    int mDefinedChannels = 0;
};

// Base interfaces for the types the shipped datasheets define, the saved fakes for the others.
class MixedInterfaceFactory : public IInterfaceFactory
{
public:
    Halyx::IInterface* NewInterface(int32_t type, int32_t subtype, ISensorChannelIDAcquirer* ids) override
    {
        if (type == 3 || type == 13) {
            return new BaseInterface(type);
        }
        return mSaved.NewInterface(type, subtype, ids);
    }

private:
    SavedInterfaceFactory mSaved{gJournal};
};

// The saved fakes for their ids, plain sensors that read their datasheet for every other id.
class MixedSensorFactory : public ISensorFactory
{
public:
    KorvoSensor* NewSensor(int32_t id) override
    {
        KorvoSensor* saved = mSaved.NewSensor(id);
        return saved != nullptr ? saved : new KorvoSensor;
    }

private:
    SavedSensorFactory mSaved{gJournal};
};

KorvoHardware& FreshRoot()
{
    KorvoHardware::DestroyInstance();
    gJournal.clear();
    KorvoHardwareServices services;
    services.interfaceFactory = std::make_unique<MixedInterfaceFactory>();
    services.sensorFactory = std::make_unique<MixedSensorFactory>();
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
        LoadShippedDatasheets();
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
    if (root.HasModulonDigitalInterface()) {
        const ModulonDigitalInterface* adapters = root.GetModulonDigitalInterface(false);
        for (const ModulonDigitalInterface::Adapter& adapter : adapters->GetAdapters()) {
            Check(adapter.mInputs.size() == 2 || adapter.mInputs.size() == 4);
            Check(adapter.mFirstChannel >= 0 &&
                  adapter.mFirstChannel + adapter.mInputs.size() <= adapters->GetChannels().size());
        }
    }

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
