/*
 * Checks how a sensor names itself, judges its connection, finds its measurements and raises its
 * events. A test parses a sensor from datasheet text, gives it channels through SetChannels and an
 * interface through SetInterface, then changes plain fields of those fakes and asks again, so the
 * answers have to follow the current state. Events are compared as lines of a shared journal, in
 * the order they were raised. An interface made on the stack is declared after its sensor and
 * therefore dies first, which is why such tests end with SetInterface(nullptr).
 */
#include "hardware/sensors/SensorFakes.h"

#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"

namespace {

// An interface whose channels report their sensors connected as the test says.
class LabelInterface : public KorvoInterface
{
public:
    QString GetName() const override { return QStringLiteral("Cart"); }
    int32_t GetType() const override { return mType; }
    int32_t GetSubType() const override { return mSubType; }
    bool HasDeviceLabel() const override { return mHasDeviceLabel; }
    QString GetDeviceLabel() const override { return QStringLiteral("Device 7"); }
    QString GetChannelLabelPrefix() const override { return mPrefix; }
    // One flag answers for whichever channel is asked about, so clearing it disconnects all of
    // them at once.
    bool IsChannelSensorConnected(const Halyx::IInterfaceChannel*) const override { return mConnected; }
    QVector<Halyx::ISensor*> GetPartnerSensors(const Halyx::ISensor*) const override { return mPartners; }
    QVector<Halyx::ISensor*> GetSensors() const override { return mSensors; }
    // The colour is written even when the result is false, so a caller has to go by the return
    // value and not by the changed argument.
    bool GetColor(ZColor& color) const override
    {
        color = mColor;
        return mHasColor;
    }

    // 7 is one of the types that IsSensorBusGroup3Sensor accepts; the test of that method sets the
    // others in turn.
    int32_t mType = 7;
    int32_t mSubType = 0;
    bool mHasDeviceLabel = false;
    QString mPrefix;
    bool mConnected = true;
    QVector<Halyx::ISensor*> mPartners;
    QVector<Halyx::ISensor*> mSensors;
    bool mHasColor = false;
    ZColor mColor{0xFF204080u};
};

class HoldingChannel : public Halyx::IInterfaceChannel
{
public:
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    // Each of these channels has the same id, so tests with several of them depend on pointers and
    // on their order in the list.
    int32_t GetChannelID() const override { return 1; }
    QString GetName() const override { return mName; }

    Halyx::IInterface* mInterface = nullptr;
    // Separate from the sensor's own channel list. SetChannels does not fill it, so a test sets it
    // by hand when the channel has to count as holding the sensor.
    Halyx::ISensor* mSensor = nullptr;
    QString mName;
};

// A channel of the library that labels itself with a qualifier text or not, as the test says.
class QualifierChannel : public KorvoInterfaceChannel
{
public:
    bool HasQualifierName() const override { return mQualifier; }
    bool mQualifier = false;
};

TEST_F(SensorTest, RenamingAndSwitchingRaiseTheirEventOnlyOnAChange)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\"/>"));
    // The name is the one just parsed, and a new sensor is already turned on, so neither call
    // changes anything and the journal stays empty.
    sensor->SetName(QStringLiteral("Probe"));
    sensor->SetTurnedOn(true);
    EXPECT_TRUE(mJournal->mLines.isEmpty());

    sensor->SetName(QStringLiteral("Left"));
    sensor->SetTurnedOn(false);
    // Repeats the switch-off. Four calls follow the check above, but only three lines are
    // expected, because this one finds the sensor already off.
    sensor->SetTurnedOn(false);
    sensor->SetTurnedOn(true);
    EXPECT_EQ(mJournal->mLines, (QStringList{"renamed Left", "off Left", "on Left"}));
    EXPECT_EQ(sensor->GetSensorName(), QStringLiteral("Left"));
}

// Datasheets rarely mark measurements visible; what is not internal is announced all the same.
TEST_F(SensorTest, AnnouncingASensorAddsEveryMeasurementThatIsNotInternal)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\">"
                                       "<Measurement ID=\"1\" Name=\"Plain\"/>"
                                       "<Measurement ID=\"2\" Name=\"Kept\" Internal=\"1\" Visible=\"1\"/>"
                                       "<Measurement ID=\"3\" Name=\"Shown\" Visible=\"1\"/></Sensor>"));
    // The expected lines also fix the order: the sensor is added, its announcement opens, its
    // measurements follow in datasheet order, and the announcement closes. "Kept" is marked
    // visible and is still left out, because Internal wins.
    mRoot->AnnounceSensor(sensor.get());
    EXPECT_EQ(mJournal->mLines, (QStringList{"added Probe", "announcing Probe", "measurement Plain",
                                             "measurement Shown", "announced Probe"}));
}

TEST_F(SensorTest, TheUseCountNeverGoesBelowZero)
{
    auto sensor = Parse(QStringLiteral("<Sensor/>"));
    Halyx::IHardwareAsset* asset = sensor->GetHardwareAsset();
    // The asset is the sensor object itself seen through another base, so it lives exactly as long
    // as the sensor and must not be deleted on its own.
    ASSERT_EQ(asset, static_cast<Halyx::IHardwareAsset*>(sensor.get()));
    // The count is unsigned, so a plain subtraction at 0 would wrap to a huge number. The
    // increment that follows gives 1, which shows that the extra decrement is not remembered as a
    // debt.
    EXPECT_EQ(asset->DecrementUsageCount(), 0u);
    EXPECT_EQ(asset->IncrementUsageCount(), 1u);
    EXPECT_EQ(asset->IncrementUsageCount(), 2u);
    EXPECT_EQ(asset->DecrementUsageCount(), 1u);
    EXPECT_EQ(asset->GetUsageCount(), 1u);
}

TEST_F(SensorTest, ASensorIsConnectedWhileEveryChannelHoldingItIs)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"4102\"/>"));
    EXPECT_FALSE(sensor->IsConnected());
    // Sensor 21000 counts as connected without any channel or interface, until it is marked
    // removed. Sensor 4102 above needs a channel.
    auto builtIn = Parse(QStringLiteral("<Sensor ID=\"21000\"/>"));
    EXPECT_TRUE(builtIn->IsConnected());
    builtIn->SetRemoved(true);
    EXPECT_FALSE(builtIn->IsConnected());

    LabelInterface interface;
    HoldingChannel first;
    HoldingChannel second;
    sensor->SetInterface(&interface);
    sensor->SetChannels({&first, &second});
    // Being listed is not enough: neither channel holds the sensor yet, so there is no connection
    // to report.
    EXPECT_FALSE(sensor->IsConnected());
    first.mSensor = sensor.get();
    // Only the first channel holds the sensor. The second holds none and is passed over instead of
    // counting as disconnected.
    EXPECT_TRUE(sensor->IsConnected());
    interface.mConnected = false;
    EXPECT_FALSE(sensor->IsConnected());
    EXPECT_FALSE(sensor->IsSampling());
    sensor->SetInterface(nullptr);
}

TEST_F(SensorTest, LinkedSensorsComeFromTheInterface)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"4102\"/>"));
    auto partner = Parse(QStringLiteral("<Sensor ID=\"4103\"/>"));
    EXPECT_TRUE(sensor->GetLinkedSensors().isEmpty());
    LabelInterface interface;
    // The fake returns this list whichever sensor asks. Before the interface is set, the sensor
    // has nobody to ask and returns an empty list.
    interface.mPartners = {partner.get()};
    sensor->SetInterface(&interface);
    EXPECT_EQ(sensor->GetLinkedSensors(), (QVector<Halyx::ISensor*>{partner.get()}));
    EXPECT_EQ(sensor->GetInterface(), &interface);
    sensor->SetInterface(nullptr);
}

TEST_F(SensorTest, ChannelLabelsJoinEveryChannelUnlessTheMeasurementPicksOne)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\">"
                                       "<Measurement ID=\"1\" Name=\"All\"/>"
                                       "<Measurement ID=\"2\" Name=\"Second\" Ordinal=\"2\"/>"
                                       "<Measurement ID=\"3\" Name=\"Beyond\" Ordinal=\"4\"/></Sensor>"));
    HoldingChannel a;
    HoldingChannel b;
    HoldingChannel c;
    a.mName = QStringLiteral("1");
    b.mName = QStringLiteral("2");
    // The name contains a placeholder on purpose. If the label were filled in one argument at a
    // time, the %2 inside this name could be replaced by a later argument.
    c.mName = QStringLiteral("3%2");
    sensor->SetChannels({&a, &b, &c});
    const QString join = ZHWResourceInfo::GetInstance()->GetInterfaceString(QStringLiteral("MultiChanJoin"));
    // Joins from the left: "1" with "2" first, then that result with the third name. The
    // two-argument arg fills both places in one pass, so the %2 in the name survives.
    const QString all = join.arg(join.arg(QStringLiteral("1"), QStringLiteral("2")), QStringLiteral("3%2"));
    EXPECT_EQ(sensor->GetChannelLabel(), all);
    EXPECT_EQ(sensor->GetMeasurementChannelLabel(sensor->FindMeasurement(1)), all);
    EXPECT_EQ(sensor->GetMeasurementChannelLabel(sensor->FindMeasurement(2)), QStringLiteral("2"));
    // Ordinal 4 points past the three channels, so the label falls back to the joined one, as it
    // does without an ordinal. Ordinal 2 above counts from one and picks the second channel.
    EXPECT_EQ(sensor->GetMeasurementChannelLabel(sensor->FindMeasurement(3)), all);
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe, Ch ") + all);

    LabelInterface interface;
    sensor->SetInterface(&interface);
    interface.mSubType = 2;
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe, ") + all);
    // The subtype is set back so that the device label alone has to remove the "Ch" from the name
    // in the next check.
    interface.mSubType = 0;
    interface.mHasDeviceLabel = true;
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe, ") + all);
    sensor->SetInterface(nullptr);
}

// A sensor the root holds on no channel is labelled by its place in that list.
TEST_F(SensorTest, SensorsOnNoChannelAreNumberedByTheRoot)
{
    auto* first = new GroupedSensor;
    auto* second = new GroupedSensor;
    first->ParseDatasheet(Element(QStringLiteral("<Sensor ID=\"987654\" Name=\"One\"/>")));
    second->ParseDatasheet(Element(QStringLiteral("<Sensor ID=\"987654\" Name=\"Two\"/>")));
    mAccess->AddUnconnectedSensor(first);
    mAccess->AddUnconnectedSensor(second);
    const QString pattern = ZHWResourceInfo::GetInstance()->GetInterfaceString(QStringLiteral("NoChannelID"));
    // Places count from one, so the sensor added second gets 2. The pattern's %1 is replaced as
    // plain text to build the expectation.
    EXPECT_EQ(second->GetChannelLabel(), QString(pattern).replace(QStringLiteral("%1"), QStringLiteral("2")));
    EXPECT_FALSE(second->IsChannelQualifierLabel(nullptr));
}

TEST_F(SensorTest, WithoutChannelsTheFullNameIsTheNameOrTheDevicePrefix)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\"/>"));
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe"));
    // This sensor was not added to the root's list of unconnected sensors, so it has no place
    // number to show either.
    EXPECT_TRUE(sensor->GetChannelLabel().isEmpty());
    LabelInterface interface;
    interface.mHasDeviceLabel = true;
    interface.mPrefix = QStringLiteral("GDX-7");
    sensor->SetInterface(&interface);
    // There is no channel label to append, so the interface's prefix takes its place after the
    // comma.
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe, GDX-7"));
    sensor->SetInterface(nullptr);
}

TEST_F(SensorTest, StandaloneTimingSensorsAreThoseNoAdapterInputHolds)
{
    auto gate = Parse(QStringLiteral("<Sensor ID=\"1129\"/>"));
    EXPECT_TRUE(gate->IsStandaloneTimingSensor());
    auto plain = Parse(QStringLiteral("<Sensor ID=\"4102\"/>"));
    EXPECT_FALSE(plain->IsStandaloneTimingSensor());
    auto range = Parse(QStringLiteral("<Sensor ID=\"221\"/>"));
    // Sensor 221 counts only once a channel holds it, whereas 1129 above counts without a channel
    // and 4102 does not count at all.
    EXPECT_FALSE(range->IsStandaloneTimingSensor());
    HoldingChannel channel;
    channel.mSensor = range.get();
    range->SetChannels({&channel});
    EXPECT_TRUE(range->IsStandaloneTimingSensor());

    // With the root's digital adapter, a sensor on one of the timing sensor's inputs makes it a part.
    auto* adapters = new AdapterInputs; // owned by the root
    mAccess->SetModulonDigitalInterface(adapters);
    HoldingChannel inputs[2];
    // The null entry has to be skipped. Both real inputs are empty at first, so the sensor stays
    // standalone; the sensor is later placed on the last input, which is found only if the search
    // goes on past the null.
    adapters->mInputs[gate.get()] = {&inputs[0], nullptr, &inputs[1]};
    EXPECT_TRUE(gate->IsStandaloneTimingSensor());
    inputs[1].mSensor = plain.get();
    EXPECT_FALSE(gate->IsStandaloneTimingSensor());
}

// The full name is composed with the application's label patterns, which the page may change.
TEST_F(SensorTest, TheFullNameUsesTheApplicationsLabelPatterns)
{
    // Starts from the current patterns and changes three, so the remaining ones keep their values.
    LabelFormatTexts formats = GetLabelFormats();
    formats.mChannelFormat = QStringLiteral("%1 [Kanal %2]");
    formats.mFreePartFormat = QStringLiteral("%1 / %2");
    formats.mPortFormat = QStringLiteral("%1 @ %2");
    SetLabelFormats(formats);

    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\"/>"));
    auto paired = Parse(QStringLiteral("<Sensor ID=\"2501\" Name=\"Pair\"/>"));
    HoldingChannel channel;
    channel.mName = QStringLiteral("2");
    sensor->SetChannels({&channel});
    paired->SetChannels({&channel});
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe [Kanal 2]"));

    LabelInterface interface;
    sensor->SetInterface(&interface);
    paired->SetInterface(&interface);
    interface.mHasDeviceLabel = true;
    EXPECT_EQ(sensor->GetFullName(), QStringLiteral("Probe / 2"));
    // Both sensors share the channel and the interface, yet 2501 takes the port pattern while the
    // other takes the free part pattern. The kind of sensor decides before the device label does.
    EXPECT_EQ(paired->GetFullName(), QStringLiteral("Pair @ 2"));
    sensor->SetInterface(nullptr);
    paired->SetInterface(nullptr);
}

// Sensors of a pair are told apart by port, and by device once the pair spans two interfaces.
TEST_F(SensorTest, PairedSensorsNameTheirPortAndTheDeviceWhenThePairIsSplit)
{
    auto left = Parse(QStringLiteral("<Sensor ID=\"2501\" Name=\"Probe\"/>"));
    auto right = Parse(QStringLiteral("<Sensor ID=\"2502\" Name=\"Probe\"/>"));
    HoldingChannel channel;
    channel.mName = QStringLiteral("2");
    left->SetChannels({&channel});
    // Owned by the root, which lists them as its interfaces.
    auto* first = new LabelInterface;
    auto* second = new LabelInterface;
    mAccess->AddInterface(first);
    mAccess->AddInterface(second);
    left->SetInterface(first);
    // The name part comes from GetName, so the checks below concern only the port and device
    // parts.
    const QString port = left->GetName() + QStringLiteral(", Port 2");

    first->mSensors = {left.get(), right.get()};
    EXPECT_EQ(left->GetFullName(), port);
    // Each half of the pair is now listed by a different interface, which adds the device to the
    // name. The channel and the port stay the same.
    first->mSensors = {left.get()};
    second->mSensors = {right.get()};
    EXPECT_EQ(left->GetFullName(), port + QStringLiteral(", Device 7"));
    // A device label of the interface does not replace the port.
    first->mHasDeviceLabel = true;
    EXPECT_EQ(left->GetFullName(), port + QStringLiteral(", Device 7"));

    // The root's interfaces outlive the two sensors, which are destroyed when this body ends.
    // Without clearing, the lists would keep pointers to destroyed sensors.
    first->mSensors.clear();
    second->mSensors.clear();
    left->SetInterface(nullptr);
}

TEST_F(SensorTest, OnAnInterfaceWithADeviceLabelSensor2055IsNamedByThePrefix)
{
    struct Case
    {
        int32_t id;
        const char* prefix;
        // What must follow the name: the prefix for 2055, but the channel's "1" when the prefix is
        // empty or the sensor has another id.
        const char* part;
    } const cases[] = {{2055, "GDX-7", "GDX-7"}, {2055, "", "1"}, {4102, "GDX-7", "1"}};
    for (const Case& c : cases) {
        auto sensor = Parse(QStringLiteral("<Sensor ID=\"%1\" Name=\"Probe\"/>").arg(c.id));
        HoldingChannel channel;
        channel.mName = QStringLiteral("1");
        sensor->SetChannels({&channel});
        LabelInterface interface;
        interface.mHasDeviceLabel = true;
        interface.mPrefix = QString::fromLatin1(c.prefix);
        sensor->SetInterface(&interface);
        EXPECT_EQ(sensor->GetFullName(), sensor->GetName() + QStringLiteral(", ") + QLatin1String(c.part))
            << c.id << " " << c.prefix;
        sensor->SetInterface(nullptr);
    }
}

TEST_F(SensorTest, SensorsOfGroup25TakeTheColourOfTheirInterface)
{
    struct Case
    {
        // The cases drop one condition at a time: group 25 with a colour is coloured, group 25
        // without one is not, and group 3 is not even though the interface has one.
        QSet<int32_t> groups;
        bool interfaceHasColour;
        bool coloured;
    } const cases[] = {{{25}, true, true}, {{25}, false, false}, {{3}, true, false}};
    for (const Case& c : cases) {
        auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\">"
                                           "<Measurement ID=\"1\" Name=\"Shown\"/>"
                                           "<Measurement ID=\"2\" Name=\"Kept\" Internal=\"1\"/></Sensor>"),
                            c.groups);
        LabelInterface interface;
        interface.mHasColor = c.interfaceHasColour;
        sensor->SetInterface(&interface);
        const KorvoMeasurement* shown = sensor->FindMeasurement(1);
        EXPECT_EQ(shown->HasPreferredColor(), c.coloured) << c.interfaceHasColour;
        if (c.coloured) {
            EXPECT_EQ(shown->GetPreferredColor(), interface.mColor);
        }
        // The internal measurement stays without a colour in all three cases, including the one
        // where its neighbour gets one.
        EXPECT_FALSE(sensor->FindMeasurement(2)->HasPreferredColor());
        sensor->SetInterface(nullptr);
    }
}

TEST_F(SensorTest, MeasurementsAreFoundByConstantKindRangeAndChannel)
{
    auto sensor = Parse(QStringLiteral(
        "<Sensor ID=\"987654\" Name=\"Probe\">"
        "<Measurement ID=\"1\" Name=\"Sound\" Type=\"Constant\" Value=\"343\" ConstType=\"SpeedOfSound\"/>"
        "<Measurement ID=\"2\" Name=\"Low\" IsRange=\"1\"/>"
        "<Measurement ID=\"3\" Name=\"Port A\"/>"
        "<Measurement ID=\"4\" Name=\"High\" IsRange=\"1\"/>"
        "<Measurement ID=\"5\" Name=\"Port B\"/>"
        "<Measurement ID=\"6\" Name=\"Port C\"/></Sensor>"));
    // Type 76 makes these three the port measurements that GetMeasurementForChannel counts. The
    // range measurement with id 4 lies between them and must not shift the count.
    for (int32_t id : {3, 5, 6}) {
        sensor->FindMeasurement(id)->SetMeasurementType(76, QString());
    }
    // Kind 0 is no kind, however many measurements have none.
    EXPECT_EQ(sensor->FindMeasurementByConstType(1), sensor->FindMeasurement(1));
    EXPECT_EQ(sensor->FindMeasurementByConstType(2), nullptr);
    EXPECT_EQ(sensor->FindMeasurementByConstType(0), nullptr);

    EXPECT_EQ(sensor->CountRangeMeasurements(), 2);
    // The index counts range measurements only, from zero: 0 is id 2 and 1 is id 4, with the one
    // between them skipped. Indexes outside 0 to 1 give null.
    EXPECT_EQ(sensor->GetRangeMeasurement(0), sensor->FindMeasurement(2));
    EXPECT_EQ(sensor->GetRangeMeasurement(1), sensor->FindMeasurement(4));
    EXPECT_EQ(sensor->GetRangeMeasurement(2), nullptr);
    EXPECT_EQ(sensor->GetRangeMeasurement(-1), nullptr);

    // The k-th port measurement belongs to the k-th channel; the third has no channel.
    HoldingChannel a;
    HoldingChannel b;
    HoldingChannel elsewhere;
    sensor->SetChannels({&a, &b});
    EXPECT_EQ(sensor->GetMeasurementForChannel(&a), sensor->FindMeasurement(3));
    // The channel is second in the list, so it gets the second port measurement, id 5.
    EXPECT_EQ(sensor->GetMeasurementForChannel(&b), sensor->FindMeasurement(5));
    EXPECT_EQ(sensor->GetMeasurementForChannel(&elsewhere), nullptr);
    EXPECT_EQ(sensor->GetMeasurementForChannel(nullptr), nullptr);
}

TEST_F(SensorTest, SensorBusGroup3SensorsNeedTheBusAndAConnection)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"4102\"/>"), {3});
    LabelInterface interface;
    HoldingChannel channel;
    channel.mSensor = sensor.get();
    sensor->SetChannels({&channel});
    sensor->SetInterface(&interface);
    for (const auto& [type, bus] : {std::pair<int32_t, bool>{7, true},
                                    {13, true},
                                    {1024, true},
                                    {9, false},
                                    {10, false},
                                    {2000, false}}) {
        interface.mType = type;
        EXPECT_EQ(sensor->IsSensorBusGroup3Sensor(), bus) << type;
    }
    // Back to a type that was accepted above, so the lost connection is the only reason left for
    // the answer to be false.
    interface.mType = 7;
    interface.mConnected = false;
    EXPECT_FALSE(sensor->IsSensorBusGroup3Sensor());
    sensor->SetInterface(nullptr);
}

// With several channels the measurement's ordinal picks the channel; with one, that channel counts.
TEST_F(SensorTest, TheChannelOfTheMeasurementSaysWhetherItsLabelIsAQualifier)
{
    auto sensor = Parse(QStringLiteral("<Sensor ID=\"987654\" Name=\"Probe\">"
                                       "<Measurement ID=\"1\" Name=\"All\"/>"
                                       "<Measurement ID=\"2\" Name=\"Second\" Ordinal=\"2\"/>"
                                       "<Measurement ID=\"3\" Name=\"Beyond\" Ordinal=\"3\"/></Sensor>"));
    QualifierChannel plain;
    QualifierChannel qualified;
    qualified.mQualifier = true;
    sensor->SetChannels({&plain, &qualified});
    // With two channels and no ordinal, no single channel speaks for the measurement, so the
    // answer is false even though one of them is qualified. Ordinal 3 has no channel and gives
    // false too.
    EXPECT_FALSE(sensor->IsChannelQualifierLabel(sensor->FindMeasurement(1)));
    EXPECT_TRUE(sensor->IsChannelQualifierLabel(sensor->FindMeasurement(2)));
    EXPECT_FALSE(sensor->IsChannelQualifierLabel(sensor->FindMeasurement(3)));
    sensor->SetChannels({&qualified});
    EXPECT_TRUE(sensor->IsChannelQualifierLabel(sensor->FindMeasurement(1)));
    // With a single channel the measurement is not needed, so null is accepted and the channel
    // answers.
    EXPECT_TRUE(sensor->IsChannelQualifierLabel(nullptr));
    sensor->SetChannels({});
    EXPECT_FALSE(sensor->IsChannelQualifierLabel(sensor->FindMeasurement(1)));
}

} // namespace
