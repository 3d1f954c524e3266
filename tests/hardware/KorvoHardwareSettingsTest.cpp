/*
 * Tests saving, loading and resetting the root's hardware settings without devices. MakeRoot
 * installs factories that build fakes and creates the root as a single shared instance; Save turns
 * it into an XML section, and LoadFresh builds a new root from XML text. The fakes and
 * SettingsRecorder write into the same mJournal, so a list compared with it fixes the order of
 * events, withdrawals and deletions together. LoadFresh destroys the old root first, which ends
 * the references a test still holds to it, and tests clear the journal to drop lines from their
 * setup.
 */
#include "hardware/KorvoHardware.h"

#include "core/events/ZEventHandlerHost.h"
#include "core/xml/OutsideXml.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/SettingsFakes.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Writes the root's events about sensors, interfaces and the load into the journal.
class SettingsRecorder : public ZEventHandlerHost
{
public:
    // The journal is kept by reference and must outlive the recorder. Events before its
    // construction are not recorded.
    SettingsRecorder(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        root.SensorAdded.AddHandler(MakeDelegate(this, &SettingsRecorder::OnSensorAdded));
        root.SensorRemoved.AddHandler(MakeDelegate(this, &SettingsRecorder::OnSensorRemoved));
        root.AdapterConfigurationRequested.AddHandler(MakeDelegate(this, &SettingsRecorder::OnAdapter));
        root.InterfaceAdded.AddHandler(MakeDelegate(this, &SettingsRecorder::OnInterfaceAdded));
        root.InterfaceRemoved.AddHandler(MakeDelegate(this, &SettingsRecorder::OnInterfaceRemoved));
        root.SettingsLoaded.AddHandler(MakeDelegate(this, &SettingsRecorder::OnSettingsLoaded));
        root.HardwareReset.AddHandler(MakeDelegate(this, &SettingsRecorder::OnReset));
    }
    void OnSensorAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        // Event lines begin with a capital letter and the fakes' own lines with a small one. Tests
        // separate them with the filter ^[A-Z], so a new line has to keep to this.
        mJournal.append(QStringLiteral("SensorAdded ") + args.mSensor->GetName());
    }
    void OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        // Reads the name during the event, so the sensor must still be alive here; its deletion
        // has to follow the event.
        mJournal.append(QStringLiteral("SensorRemoved ") + args.mSensor->GetName());
    }
    void OnAdapter(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        mJournal.append(QStringLiteral("AdapterConfigurationRequested ") + args.mSensor->GetName());
    }
    void OnInterfaceAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
    {
        mJournal.append(QStringLiteral("InterfaceAdded ") + args.mInterface->GetName());
    }
    void OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
    {
        mJournal.append(QStringLiteral("InterfaceRemoved ") + args.mInterface->GetName());
    }
    void OnSettingsLoaded(Halyx::IHalyx&) { mJournal.append(QStringLiteral("SettingsLoaded")); }
    void OnReset(Halyx::IHalyx&) { mJournal.append(QStringLiteral("HardwareReset")); }

    QStringList& mJournal;
};

class KorvoHardwareSettingsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The root goes first because its fakes write their last lines while being destroyed.
        // Empty services then replace the factories that were given this test's mJournal, so a
        // later test cannot get them.
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
    }

    KorvoHardware& MakeRoot()
    {
        KorvoHardwareServices services;
        services.interfaceFactory = std::make_unique<SavedInterfaceFactory>(mJournal);
        services.sensorFactory = std::make_unique<SavedSensorFactory>(mJournal);
        // Services are set before the instance is created so that the root finds the fake
        // factories. The reference returned below is good until the next DestroyInstance.
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        return *KorvoHardware::GetInstance();
    }

    // A fresh root that loads the section of the given text.
    KorvoHardware& LoadFresh(const QString& text)
    {
        // Ends an earlier root of the same test, and with it the interfaces and sensors it held.
        // Lines written by that destruction stay in mJournal.
        KorvoHardware::DestroyInstance();
        KorvoHardware& root = MakeRoot();
        mDocument = QDomDocument();
        EXPECT_TRUE(ReadOutsideXml(text.toUtf8(), mDocument));
        // Expects a load that succeeds. Tests of a failing load, or of events during a load, call
        // LoadSettings themselves on a root they have prepared.
        EXPECT_EQ(root.LoadSettings(mDocument.documentElement()), 0);
        return root;
    }

    // Replaces mDocument, the document that owns the returned section, so a test finishes with one
    // section before it calls Save or LoadFresh again.
    QDomElement Save(KorvoHardware& root)
    {
        mDocument = QDomDocument();
        QDomElement section = mDocument.createElement(QStringLiteral("Hardware"));
        mDocument.appendChild(section);
        EXPECT_EQ(root.SaveSettings(section), 0);
        return section;
    }

    // Lists the tag names of the direct child elements in document order. Repeated names stay in
    // the list, so count() tells how many elements of a kind were written.
    static QStringList ChildNames(const QDomElement& element)
    {
        QStringList names;
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            names.append(child.tagName());
        }
        return names;
    }

    // Reads the counter for virtual tags by saving the whole root into a throwaway section and
    // taking the attribute back out. The element belongs to the caller's document, so mDocument
    // stays as it is, and the result is the attribute's text, such as "1".
    static QString NextDemoNumber(KorvoHardware& root, QDomDocument& document)
    {
        QDomElement section = document.createElement(QStringLiteral("Probe"));
        root.SaveSettings(section);
        return section.attribute(QStringLiteral("VirtualWirelessSensorIndex"));
    }

    // Shared by the fakes, the factories and the recorder. As a member it still exists in
    // TearDown, when the root deletes its fakes and they write to it.
    QStringList mJournal;
    QDomDocument mDocument;
};

TEST_F(KorvoHardwareSettingsTest, AnEmptyRootWritesItsAttributesDerivativeSettingsAndNoSensors)
{
    KorvoHardware& root = MakeRoot();
    const QDomElement section = Save(root);

    EXPECT_EQ(section.attribute(QStringLiteral("Version")), QStringLiteral("1"));
    EXPECT_EQ(section.attribute(QStringLiteral("VirtualWirelessSensorIndex")), QStringLiteral("1"));
    EXPECT_EQ(ChildNames(section),
              QStringList({QStringLiteral("HalyxSettings"), QStringLiteral("UnconnectedSensor")}));
    EXPECT_FALSE(section.firstChildElement(QStringLiteral("HalyxSettings"))
                     .firstChildElement(QStringLiteral("Derivative"))
                     .isNull());
    EXPECT_FALSE(section.firstChildElement(QStringLiteral("UnconnectedSensor")).hasChildNodes());
}

TEST_F(KorvoHardwareSettingsTest, SavingSkipsPlaceholdersAndWritesTheDigitalEventInterfaceLast)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    access.AddUnconnectedSensor(new SavedSensor(mJournal, QStringLiteral("a"), 100));
    access.AddUnconnectedSensor(new SavedSensor(mJournal, QStringLiteral("b"), 101));
    access.AddInterface(new SavedInterface(mJournal, 7, 2));
    auto* placeholder = new SavedInterface(mJournal, 1029, 0);
    placeholder->mSaved = false;
    access.AddInterface(placeholder);

    QDomElement first = Save(root);
    EXPECT_EQ(first.firstChildElement(QStringLiteral("UnconnectedSensor"))
                  .elementsByTagName(QStringLiteral("Sensor"))
                  .size(),
              2);
    EXPECT_EQ(ChildNames(first).count(QStringLiteral("Interface")), 1);

    // A section that names the digital event interface gives the root one, saved after the others.
    KorvoHardware& loaded =
        LoadFresh(QStringLiteral("<Hardware><Interface Type=\"7\"/><Interface Type=\"15\"/>"
                                 "<Interface Type=\"15\"/></Hardware>"));
    // The digital event interface is kept apart from GetInterfaces, so only type 7 counts here.
    // The section names type 15 twice, yet both go into one object, and saving writes two
    // Interface elements in total.
    EXPECT_EQ(loaded.GetInterfaces().size(), 1);
    EXPECT_NE(loaded.GetDigitalInterface(), nullptr);
    const QDomElement second = Save(loaded);
    const QDomElement last = second.lastChildElement(QStringLiteral("Interface"));
    EXPECT_EQ(last.attribute(QStringLiteral("Type")), QStringLiteral("15"));
    EXPECT_EQ(ChildNames(second).count(QStringLiteral("Interface")), 2);
}

TEST_F(KorvoHardwareSettingsTest, ASavedSectionOpensIntoTheSameHardwareWithoutDevices)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    auto* sensor = new SavedSensor(mJournal, QStringLiteral("a"), 101);
    sensor->mLabel = QStringLiteral("left");
    access.AddUnconnectedSensor(sensor);
    auto* wired = new SavedInterface(mJournal, 7, 3);
    access.AddInterface(wired);
    const QUuid wiredId = wired->GetEUID();
    QString text;
    {
        // Plain text cuts the link to the old root and document, so what comes back later can stem
        // only from the XML.
        QDomElement section = Save(root);
        QTextStream stream(&text);
        stream << section;
    }

    // An empty load comes first: LoadFresh creates the root and loads in one go, which leaves no
    // moment to subscribe. The recorder is attached to the empty root, and the real section is
    // loaded into it afterwards.
    KorvoHardware& loaded = LoadFresh(QStringLiteral("<Hardware/>"));
    SettingsRecorder recorder(loaded, mJournal);
    mJournal.clear();
    mDocument = QDomDocument();
    ASSERT_TRUE(ReadOutsideXml(text.toUtf8(), mDocument));
    EXPECT_EQ(loaded.LoadSettings(mDocument.documentElement()), 0);

    ASSERT_EQ(loaded.GetUnconnectedSensors().size(), 1);
    const auto* restored = dynamic_cast<SavedSensor*>(loaded.GetUnconnectedSensors().first());
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetSensorID(), 101);
    EXPECT_EQ(restored->mLabel, QStringLiteral("left"));
    ASSERT_EQ(loaded.GetInterfaces().size(), 1);
    EXPECT_EQ(loaded.GetInterfaces().first()->GetEUID(), wiredId);
    EXPECT_EQ(loaded.GetInterfaces().first()->GetSubType(), 3);
    EXPECT_EQ(loaded.GetSettingsVersion(), 1);
    EXPECT_FALSE(loaded.IsLoadingSettings());
    EXPECT_EQ(mJournal.filter(QRegularExpression(QStringLiteral("^[A-Z]"))),
              QStringList({QStringLiteral("SensorAdded sensor 101"),
                           QStringLiteral("InterfaceAdded interface 7"), QStringLiteral("SettingsLoaded")}));
}

TEST_F(KorvoHardwareSettingsTest, TheVirtualWirelessIndexIsClampedIntoOneTo999)
{
    struct Case
    {
        const char* attribute;
        const char* expected;
    };
    // Values outside 1 to 999 and text that is no number become 1, not the nearest bound: 1000
    // gives 1, not 999. The values 250 and 999 stay as they are.
    const Case cases[] = {
        {" VirtualWirelessSensorIndex=\"0\"", "1"},     {" VirtualWirelessSensorIndex=\"1000\"", "1"},
        {" VirtualWirelessSensorIndex=\"-5\"", "1"},    {" VirtualWirelessSensorIndex=\"seven\"", "1"},
        {" VirtualWirelessSensorIndex=\"250\"", "250"}, {" VirtualWirelessSensorIndex=\"999\"", "999"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        KorvoHardware& root = LoadFresh(QStringLiteral("<Hardware%1/>").arg(QLatin1String(c.attribute)));
        QDomDocument document;
        EXPECT_EQ(NextDemoNumber(root, document), QLatin1String(c.expected)) << c.attribute;
        // One log entry is due exactly when the value was replaced. An expected "1" can stand for
        // that because no row passes a valid 1.
        EXPECT_EQ(log.Count(QStringLiteral("replaced by 1")),
                  QLatin1String(c.expected) == QLatin1String("1") ? 1 : 0)
            << c.attribute;
    }

    // Without the attribute the counter keeps its value.
    KorvoHardware& root = LoadFresh(QStringLiteral("<Hardware VirtualWirelessSensorIndex=\"42\"/>"));
    QDomDocument again;
    ASSERT_TRUE(ReadOutsideXml(QByteArrayLiteral("<Hardware/>"), again));
    root.LoadSettings(again.documentElement());
    QDomDocument document;
    EXPECT_EQ(NextDemoNumber(root, document), QStringLiteral("42"));
}

TEST_F(KorvoHardwareSettingsTest, LoadedWirelessInterfacesGetVirtualTagsThatWrapAfter999)
{
    KorvoHardware& root = LoadFresh(QStringLiteral(
        "<Hardware VirtualWirelessSensorIndex=\"999\">"
        "<Interface Type=\"1030\" Tag=\"GDX-ACC 0P1\"/><Interface Type=\"1031\" Tag=\"GDX-FOR 0Q2\"/>"
        "<Interface Type=\"1032\" Tag=\"xxx-123\"/></Hardware>"));

    const QVector<Halyx::IInterface*> interfaces = root.GetInterfaces();
    ASSERT_EQ(interfaces.size(), 3);
    EXPECT_EQ(interfaces[0]->GetDeviceLabel(), QStringLiteral("xxx-999"));
    EXPECT_EQ(interfaces[0]->GetChannelLabelPrefix(), QStringLiteral("xxx-999"));
    EXPECT_EQ(interfaces[1]->GetDeviceLabel(), QStringLiteral("xxx-001"));
    // A tag that is already virtual stays and does not advance the counter.
    EXPECT_EQ(interfaces[2]->GetDeviceLabel(), QStringLiteral("xxx-123"));
    QDomDocument document;
    // 999 was handed out, the counter wrapped to 1, and 001 was handed out too. The third
    // interface took no number, so 2 is next.
    EXPECT_EQ(NextDemoNumber(root, document), QStringLiteral("2"));
}

TEST_F(KorvoHardwareSettingsTest, TagsCarryThreeDigits)
{
    // The first entry spells out its pair type, from which the list takes the type of the others;
    // plain braces alone would give the loop nothing to deduce. The interfaces carry no Tag here
    // and still get a virtual one.
    for (const auto& [start, tag] :
         {std::pair<int, const char*>{7, "xxx-007"}, {42, "xxx-042"}, {123, "xxx-123"}}) {
        KorvoHardware& root =
            LoadFresh(QStringLiteral(
                          "<Hardware VirtualWirelessSensorIndex=\"%1\"><Interface Type=\"1030\"/></Hardware>")
                          .arg(start));
        ASSERT_EQ(root.GetInterfaces().size(), 1);
        EXPECT_EQ(root.GetInterfaces().first()->GetDeviceLabel(), QLatin1String(tag));
    }
}

TEST_F(KorvoHardwareSettingsTest, SensorsWithdrawnFromChannelsAreDeletedOnceAfterTheirEvent)
{
    KorvoHardware& root = MakeRoot();
    KorvoHardwareTestAccess access(root);
    SettingsRecorder recorder(root, mJournal);
    auto* wired = new SavedInterface(mJournal, 7, 0);
    // Held without the second argument, this sensor comes free when it is withdrawn, and the root
    // then has to delete it.
    wired->Hold(new JournalSensor(mJournal, QStringLiteral("loose")));
    // The interface keeps this one on its channel: it goes with the interface, not before.
    wired->Hold(new JournalSensor(mJournal, QStringLiteral("held")), true);
    access.AddInterface(wired);

    QDomDocument document;
    // Loads into the existing root, because LoadFresh would destroy it together with the sensors
    // under test. An empty section makes the root give up what it held.
    ASSERT_TRUE(ReadOutsideXml(QByteArrayLiteral("<Hardware/>"), document));
    EXPECT_EQ(root.LoadSettings(document.documentElement()), 0);

    // Both sensors are withdrawn and announced before the first deletion. The interface is
    // announced as removed but not deleted during the load, so there is no delete line for it or
    // for held.
    const QStringList expected = {
        QStringLiteral("withdraw loose"), QStringLiteral("SensorRemoved loose"),
        QStringLiteral("withdraw held"),  QStringLiteral("SensorRemoved held"),
        QStringLiteral("delete loose"),   QStringLiteral("InterfaceRemoved interface 7"),
        QStringLiteral("SettingsLoaded"),
    };
    EXPECT_EQ(mJournal, expected);
    mJournal.clear();
    // The removed interface lasted until now and takes held along with it. The journal was
    // cleared, so a second deletion of loose would show up here.
    KorvoHardware::DestroyInstance();
    EXPECT_EQ(mJournal.count(QStringLiteral("delete held")), 1);
    EXPECT_EQ(mJournal.count(QStringLiteral("delete loose")), 0);
}

TEST_F(KorvoHardwareSettingsTest, AnExceptionWhileLoadingIsLoggedReportedAndKeepsWhatWasLoaded)
{
    struct Case
    {
        const char* section;
        int sensors;
        int interfaces;
    };
    // Loading stops at the item that throws. In the first row sensor 100 is kept, 101 is lost, and
    // the second 100 and the interface are not reached: 1 and 0. In the second row interface 8
    // stays although its load threw, and 9 is not reached: 0 and 2.
    const Case cases[] = {
        {"<Hardware><UnconnectedSensor><Sensor ID=\"100\"/><Sensor ID=\"101\" Throw=\"1\"/>"
         "<Sensor ID=\"100\"/></UnconnectedSensor><Interface Type=\"7\"/></Hardware>",
         1, 0},
        {"<Hardware><Interface Type=\"7\"/><Interface Type=\"8\" Throw=\"1\"/><Interface "
         "Type=\"9\"/></Hardware>",
         0, 2},
    };
    for (const Case& c : cases) {
        KorvoHardware::DestroyInstance();
        KorvoHardware& root = MakeRoot();
        SettingsRecorder recorder(root, mJournal);
        mJournal.clear();
        QDomDocument document;
        ASSERT_TRUE(ReadOutsideXml(QByteArray(c.section), document));
        LogCapture log;
        EXPECT_NE(root.LoadSettings(document.documentElement()), 0) << c.section;
        EXPECT_EQ(log.Count(QStringLiteral("Hardware settings could not be read")), 1) << c.section;
        EXPECT_FALSE(root.IsLoadingSettings());
        EXPECT_FALSE(mJournal.contains(QStringLiteral("SettingsLoaded"))) << c.section;
        EXPECT_EQ(root.GetUnconnectedSensors().size(), c.sensors) << c.section;
        EXPECT_EQ(root.GetInterfaces().size(), c.interfaces) << c.section;
        // The sensor whose load threw is not kept anywhere, so it is deleted.
        EXPECT_EQ(mJournal.count(QStringLiteral("delete sensor 101")), c.sensors) << c.section;
    }
}

TEST_F(KorvoHardwareSettingsTest, AdapterSensorsAskForTheirConfigurationAfterTheLoadUnlessHeld)
{
    const QString text = QStringLiteral("<Hardware><UnconnectedSensor><Sensor ID=\"266\"/><Sensor "
                                        "ID=\"100\"/></UnconnectedSensor></Hardware>");
    for (bool hold : {false, true}) {
        KorvoHardware::DestroyInstance();
        KorvoHardware& root = MakeRoot();
        root.SetConnectionHold(hold);
        SettingsRecorder recorder(root, mJournal);
        mJournal.clear();
        QDomDocument document;
        ASSERT_TRUE(ReadOutsideXml(text.toUtf8(), document));
        root.LoadSettings(document.documentElement());

        QStringList events = mJournal.filter(QRegularExpression(QStringLiteral("^[A-Z]")));
        // The adapter's inputs join the adapter interface as new channels.
        QStringList expected = {QStringLiteral("InterfaceAdded Modulon Digital"),
                                QStringLiteral("SensorAdded sensor 266"),
                                QStringLiteral("SensorAdded sensor 100"), QStringLiteral("SettingsLoaded")};
        // Held, an adapter sensor that still needs its configuration is removed instead of asking.
        expected.append(hold ? QStringLiteral("SensorRemoved sensor 266")
                             : QStringLiteral("AdapterConfigurationRequested sensor 266"));
        EXPECT_EQ(events, expected) << hold;
        // The question waits until after SettingsLoaded, so the sensor is put aside during the
        // load. Asked or removed, it must not stay in that list.
        EXPECT_TRUE(KorvoHardwareTestAccess(root).DeferredAdapterSensors().isEmpty());
    }
}

TEST_F(KorvoHardwareSettingsTest, UnknownTypesAndIdsAreSkippedAndOversizedSectionsCut)
{
    LogCapture log;
    // Sensor 5 and the sensor without an ID count as two unknown ids, type 99 and the missing Type
    // as two unknown types. Numbers that cannot be read, here Version and SubType, become 0 and do
    // not cost the interface.
    KorvoHardware& root = LoadFresh(QStringLiteral(
        "<Hardware Version=\"x\"><UnconnectedSensor><Sensor ID=\"5\"/><Sensor/><Sensor "
        "ID=\"100\"/></UnconnectedSensor>"
        "<Interface Type=\"99\"/><Interface/><Interface Type=\"7\" SubType=\"many\"/></Hardware>"));
    EXPECT_EQ(root.GetSettingsVersion(), 0);
    EXPECT_EQ(root.GetUnconnectedSensors().size(), 1);
    EXPECT_EQ(log.Count(QStringLiteral("unknown sensor id")), 2);
    EXPECT_EQ(log.Count(QStringLiteral("no interface of type")), 2);
    ASSERT_EQ(root.GetInterfaces().size(), 1);
    EXPECT_EQ(root.GetInterfaces().first()->GetType(), 7);
    EXPECT_EQ(root.GetInterfaces().first()->GetSubType(), 0);

    QString many = QStringLiteral("<Hardware>");
    for (int i = 0; i < 1100; ++i) {
        many += QStringLiteral("<Interface Type=\"8\"/>");
    }
    many += QStringLiteral("</Hardware>");
    LogCapture cut;
    KorvoHardware& big = LoadFresh(many);
    // 1100 - 1024 = 76 interfaces are dropped with a single log entry, not one for each.
    EXPECT_EQ(big.GetInterfaces().size(), 1024);
    EXPECT_EQ(cut.Count(QStringLiteral("interfaces beyond")), 1);
}

TEST_F(KorvoHardwareSettingsTest, TheDigitalAdapterInterfaceIsLoadedIntoTheSharedOne)
{
    KorvoHardware& root = LoadFresh(QStringLiteral(
        "<Hardware><Interface Type=\"1\"/><Interface Type=\"7\"/><Interface Type=\"1\"/></Hardware>"));
    EXPECT_TRUE(root.HasModulonDigitalInterface());
    const QVector<Halyx::IInterface*> interfaces = root.GetInterfaces();
    // Both sections of type 1 end in the one shared interface, so two entries remain: it and type
    // 7. The count below makes sure that it is not listed twice.
    ASSERT_EQ(interfaces.size(), 2);
    EXPECT_EQ(interfaces.count(interfaces.first()), 1);
    EXPECT_EQ(interfaces.first()->GetType(), 1);
}

TEST_F(KorvoHardwareSettingsTest, ResetAnnouncesAndDeletesEverythingButKeepsIgnoredNames)
{
    KorvoHardware& fresh = LoadFresh(QStringLiteral("<Hardware VirtualWirelessSensorIndex=\"77\"/>"));
    KorvoHardwareTestAccess freshAccess(fresh);
    fresh.AddIgnoredDeviceName(QStringLiteral("GDX-TMP 0A1"));
    freshAccess.AddUnconnectedSensor(new JournalSensor(mJournal, QStringLiteral("free")));
    freshAccess.AddInterface(new SavedInterface(mJournal, 7, 0));
    auto* radio = new SavedInterface(mJournal, 1030, 0);
    radio->Hold(new JournalSensor(mJournal, QStringLiteral("built-in")));
    freshAccess.AddInterface(radio);
    freshAccess.ParkSensor(new JournalSensor(mJournal, QStringLiteral("parked")));
    SettingsRecorder recorder(fresh, mJournal);
    mJournal.clear();

    // The unconnected sensor goes first, then the interfaces, then the parked sensor, which gets
    // no event. HardwareReset follows the last deletion.
    fresh.Reset();

    const QStringList expected = {
        QStringLiteral("no interface free"),
        QStringLiteral("withdraw free"),
        QStringLiteral("SensorRemoved free"),
        QStringLiteral("delete free"),
        // Last first; a wireless interface's sensors are announced before they go with it.
        QStringLiteral("SensorRemoved built-in"),
        QStringLiteral("InterfaceRemoved interface 1030"),
        QStringLiteral("delete interface 1030"),
        QStringLiteral("delete built-in"),
        // A wired interface is announced while it still holds its sensors.
        QStringLiteral("InterfaceRemoved interface 7"),
        QStringLiteral("remove sensors interface 7"),
        QStringLiteral("delete interface 7"),
        QStringLiteral("delete parked"),
        QStringLiteral("HardwareReset"),
    };
    EXPECT_EQ(mJournal, expected);
    EXPECT_TRUE(fresh.GetInterfaces().isEmpty());
    EXPECT_TRUE(fresh.GetUnconnectedSensors().isEmpty());
    EXPECT_TRUE(fresh.IsIgnoredDeviceName(QStringLiteral("GDX-TMP 0A1")));
    QDomDocument saved;
    // Reset takes the counter from 77 back to its starting value, unlike the ignored names.
    EXPECT_EQ(NextDemoNumber(fresh, saved), QStringLiteral("1"));
}

TEST_F(KorvoHardwareSettingsTest, LoadedHardwareIsQualifiedAndAdapterPartsSitOnTheSharedAdapter)
{
    KorvoHardware& root =
        LoadFresh(QStringLiteral("<Hardware VirtualWirelessSensorIndex=\"5\">"
                                 "<UnconnectedSensor><Sensor ID=\"266\"/></UnconnectedSensor>"
                                 "<Interface Type=\"7\"/><Interface Type=\"7\"/>"
                                 "<Interface Type=\"1029\" SubType=\"1\" Tag=\"GDX-CART 0A1\"/></Hardware>"));

    const QVector<Halyx::IInterface*> interfaces = root.GetInterfaces();
    // Four although the section names three: sensor 266 brings the shared adapter interface, of
    // type 1, which comes first because unconnected sensors are read before interfaces.
    ASSERT_EQ(interfaces.size(), 4);
    EXPECT_EQ(interfaces[0]->GetType(), 1);
    EXPECT_EQ(interfaces[1]->GetChannelLabelPrefix(), QStringLiteral("A"));
    EXPECT_EQ(interfaces[2]->GetChannelLabelPrefix(), QStringLiteral("B"));
    // A loaded cart gets a virtual tag but, alone, is named by its colour.
    EXPECT_EQ(interfaces[3]->GetDeviceLabel(), QStringLiteral("xxx-005"));
    // The colour's interface string, in whatever strings an earlier test of this process loaded.
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(interfaces[3]->GetChannelLabelPrefix(),
              strings->GetInterfaceString(QStringLiteral("RovanRedQualifier")));
    EXPECT_EQ(root.GetUnconnectedSensors().size(), 1);
}

TEST_F(KorvoHardwareSettingsTest, ResetLeavesANewInterfaceWaitingOnlyForTheOlderSerialHardware)
{
    for (const auto& [type, waits] : {std::pair<int, bool>{9, true}, {10, true}, {7, false}}) {
        KorvoHardware& root =
            LoadFresh(QStringLiteral("<Hardware><Interface Type=\"%1\"/></Hardware>").arg(type));
        mJournal.clear();

        root.Reset();

        // The old interface was deleted, so the one found after Reset for types 9 and 10 is a new
        // object of the same type; for type 7 the list stays empty.
        EXPECT_TRUE(mJournal.contains(QStringLiteral("delete interface %1").arg(type))) << type;
        const QVector<Halyx::IInterface*> interfaces = root.GetInterfaces();
        ASSERT_EQ(interfaces.size(), waits ? 1 : 0) << type;
        if (waits) {
            EXPECT_EQ(interfaces.first()->GetType(), type);
        }
    }
}

// A cart that journals the accessory kind it is told to carry.
class CartInterface : public SavedInterface
{
public:
    CartInterface(QStringList& journal, int32_t type) : SavedInterface(journal, type, 0), mJournal(journal) {}
    // Reports what the last call set, so the root sees the state that its previous call left
    // behind, which the toggling depends on.
    int32_t GetAccessoryType() const override { return mKind; }
    bool SetAccessoryKind(int32_t kind) override
    {
        mJournal.append(QStringLiteral("set %1").arg(kind));
        mKind = kind;
        return true;
    }
    void SelectAccessoryKind(int32_t kind) override
    {
        mJournal.append(QStringLiteral("select %1").arg(kind));
        mKind = kind;
    }

    int32_t mKind = 0;

private:
    QStringList& mJournal;
};

TEST_F(KorvoHardwareSettingsTest, CartPortKindsToggleOnlyOnCarts)
{
    KorvoHardware& root = MakeRoot();
    // Locals that are not added to the root, which therefore does not delete them.
    CartInterface cart(mJournal, 1029);
    CartInterface wired(mJournal, 7);
    // Three refusals: a kind that is not accepted, an interface that is no cart, and no interface.
    // None of them may reach the fakes.
    EXPECT_FALSE(root.SetAccessoryPortKind(4, &cart));
    EXPECT_FALSE(root.SetAccessoryPortKind(2, &wired));
    EXPECT_FALSE(root.SetAccessoryPortKind(2, nullptr));
    EXPECT_TRUE(mJournal.isEmpty());

    // The kind in use decides: from 0 a request for 3 selects 3, the same request again sets 0,
    // and 5 is then selected from 0. The result is false in these calls as in the refused ones
    // above, so the journal is what tells them apart.
    EXPECT_FALSE(root.SetAccessoryPortKind(3, &cart));
    EXPECT_FALSE(root.SetAccessoryPortKind(3, &cart));
    EXPECT_FALSE(root.SetAccessoryPortKind(5, &cart));
    EXPECT_EQ(mJournal,
              QStringList({QStringLiteral("select 3"), QStringLiteral("set 0"), QStringLiteral("select 5")}));
    mJournal.clear();
}

} // namespace
