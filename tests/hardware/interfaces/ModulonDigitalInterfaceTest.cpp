#include "core/events/ZEventHandlerHost.h"
#include "hardware/HardwareErrorLog.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/InterfaceBaseFakes.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"
#include "support/WaitFor.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QDomDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kPhotogate = 1132;
constexpr uint16_t kCounter = 1133;

// Seven-byte frames of a two-input adapter: time in 2 µs ticks, input bits, the counts of inputs 1 and 0.
QByteArray TimerFrame(int32_t ticks, uint8_t state, uint8_t countB, uint8_t countA)
{
    QByteArray frame;
    for (int k = 0; k < 4; ++k) {
        frame.append(char(uint32_t(ticks) >> (8 * k)));
    }
    frame.append(char(state));
    frame.append(char(countB));
    frame.append(char(countA));
    return frame;
}

// A three-byte event record: flags, then the 16-bit time.
QByteArray EventRecord(uint8_t flags, uint16_t time)
{
    QByteArray record;
    record.append(char(flags));
    record.append(char(time & 0xFF));
    record.append(char(time >> 8));
    return record;
}

class ModulonDigitalInterfaceTest : public BuiltServicesRootTest
{
protected:
    // A two-port link with the adapters on its ports, found by the root's scan.
    void PlugAdapters(uint16_t first, uint16_t second)
    {
        for (const auto& [port, id] : {std::pair<int, uint16_t>{0, first}, {1, second}}) {
            if (id != 0) {
                mDevice->PlugSensor(port, id);
                mDevice->SetAdapterPort(port);
            }
        }
        mBus->Plug(QStringLiteral("1-4"), mDevice);
        mRoot->PollConnections();
        for (Halyx::IInterface* interface : mRoot->GetInterfaces()) {
            mLink = mLink != nullptr ? mLink : dynamic_cast<ModulonInterface*>(interface);
            mAdapters = mAdapters != nullptr ? mAdapters : dynamic_cast<ModulonDigitalInterface*>(interface);
        }
    }
    Halyx::ISensor* OnPort(int port) const { return mLink->GetChannels().value(port)->GetSensor(); }
    Halyx::IInterfaceChannel* Input(int index) const { return mAdapters->GetChannels().value(index); }
    // A sensor of the id on a digital input, as the user places it.
    Halyx::ISensor* PlaceOnInput(int index, int32_t id)
    {
        return mAdapters->AddSensor({Input(index)}, id, 0, 0);
    }
    QVector<int32_t> Choices(int index) const
    {
        QVector<int32_t> ids;
        QStringList names;
        Input(index)->GetSensorChoices(ids, names, false);
        return ids;
    }

    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    ModulonInterface* mLink = nullptr;            // owned by the root
    ModulonDigitalInterface* mAdapters = nullptr; // owned by the root
};

// Adapters found on the ports bring their inputs to the root's one adapter interface, named after their
// port and offering the sensors of each input; a freed record keeps its channels for the next adapter.
TEST_F(ModulonDigitalInterfaceTest, AdaptersOnPortsBringTheirInputsAsDigitalChannels)
{
    PlugAdapters(1129, 266);
    ASSERT_NE(mLink, nullptr);
    ASSERT_NE(mAdapters, nullptr);
    EXPECT_EQ(mAdapters->GetType(), 1);
    EXPECT_TRUE(mAdapters->IsConnected());
    Halyx::ISensor* motion = OnPort(0);
    Halyx::ISensor* gates = OnPort(1);
    ASSERT_NE(motion, nullptr);
    ASSERT_NE(gates, nullptr);

    // The 1129's two inputs first, then the 266's four, in channel order.
    ASSERT_EQ(mAdapters->GetChannels().size(), 6);
    EXPECT_EQ(mAdapters->GetAdapterChannels(motion), mAdapters->GetChannels().mid(0, 2));
    EXPECT_EQ(mAdapters->GetAdapterChannels(gates), mAdapters->GetChannels().mid(2, 4));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Input(i)->GetChannelID(), i);
        EXPECT_EQ(Input(i)->GetChannelType(), 1);
    }
    EXPECT_EQ(mAdapters->GetAdapters()[1].mHostChannel, mLink->GetChannels()[1]->GetChannelID());
    EXPECT_EQ(Input(3)->GetName(), gates->GetChannelLabel() + QStringLiteral(" Input 2"));
    EXPECT_EQ(Input(0)->GetName(), motion->GetChannelLabel() + QStringLiteral(" Input 1"));

    const struct
    {
        int input;
        QVector<int32_t> offered;
    } lists[] = {
        {0, {kPhotogate, kCounter}}, // a two-input adapter
        {2, {kPhotogate, 21022}},    // photogate inputs 1 and 2
        {4, {kPhotogate, kCounter}}, // input 3
        {5, {kPhotogate}},           // input 4
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.input);
        QVector<int32_t> offered = Choices(list.input);
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, list.offered);
    }

    // The photogate adapter leaves: its record keeps channels 2-5, which a 2055 on that port takes over.
    mDevice->UnplugSensor(1);
    mRoot->PollConnections();
    EXPECT_EQ(mAdapters->GetAdapters()[1].mSensor, nullptr);
    EXPECT_TRUE(Choices(2).isEmpty());
    mDevice->PlugSensor(1, 2055);
    mRoot->PollConnections();
    Halyx::ISensor* fast = OnPort(1);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->GetSensorID(), 2055);
    EXPECT_EQ(mAdapters->IndexOfAdapter(fast), 1);
    EXPECT_EQ(mAdapters->GetAdapterChannels(fast), mAdapters->GetChannels().mid(2, 4));
    EXPECT_EQ(mAdapters->GetChannels().size(), 6);

    // With the last adapter gone, the adapter interface leaves the list but stays the root's.
    mDevice->UnplugSensor(0);
    mDevice->UnplugSensor(1);
    mRoot->PollConnections();
    EXPECT_EQ(mAdapters->CountAttachedAdapters(), 0);
    EXPECT_FALSE(mRoot->GetInterfaces().contains(mAdapters));
    EXPECT_EQ(mRoot->GetModulonDigitalInterface(false), mAdapters);
    mDevice->PlugSensor(0, 1129);
    mRoot->PollConnections();
    EXPECT_EQ(mAdapters->CountAttachedAdapters(), 1);
    EXPECT_TRUE(mRoot->GetInterfaces().contains(mAdapters));
}

// An adapter that comes back on another port takes its old record, and is read through the new port.
TEST_F(ModulonDigitalInterfaceTest, AReusedRecordFollowsItsAdapterToTheNewPort)
{
    PlugAdapters(1129, 0);
    ASSERT_NE(mAdapters, nullptr);
    ASSERT_EQ(mAdapters->GetAdapters().size(), 1);
    EXPECT_EQ(mAdapters->GetAdapters()[0].mHostChannel, mLink->GetChannels()[0]->GetChannelID());
    mDevice->UnplugSensor(0);
    mRoot->PollConnections();
    ASSERT_EQ(mAdapters->GetAdapters()[0].mSensor, nullptr);
    mDevice->PlugSensor(1, 1129);
    mDevice->SetAdapterPort(1);
    mRoot->PollConnections();
    ASSERT_NE(OnPort(1), nullptr);
    ASSERT_EQ(mAdapters->GetAdapters().size(), 1) << "the free record is taken again";
    EXPECT_EQ(mAdapters->GetAdapters()[0].mSensor, OnPort(1));
    EXPECT_EQ(mAdapters->GetAdapters()[0].mHostChannel, mLink->GetChannels()[1]->GetChannelID());
}

// A run on the 1129: its frames, read from the stream of its port, become a photogate's gate time and the
// counter's count samples.
TEST_F(ModulonDigitalInterfaceTest, ARunsFramesGiveGateTimesAndCountSamples)
{
    PlugAdapters(1129, 0);
    ASSERT_NE(mAdapters, nullptr);
    Halyx::ISensor* gate = PlaceOnInput(0, kPhotogate);
    Halyx::ISensor* counter = PlaceOnInput(1, kCounter);
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(counter, nullptr);
    // Five frames of the adapter make one count sample.
    ASSERT_EQ(counter->SetSamplePeriod(5 * OnPort(0)->GetSamplePeriod(true)), 0);

    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(mAdapters->GetAdapters()[0].mInputs[1].mFramesPerSample, 5);
    QByteArray frames;
    frames += TimerFrame(0, 0, 1, 0);
    frames += TimerFrame(1000000, 1, 2, 0); // input 0 set at 2 s
    frames += TimerFrame(1250000, 0, 3, 0); // cleared at 2.5 s
    frames += TimerFrame(1375000, 1, 4, 0); // set again at 2.75 s
    frames += TimerFrame(1400000, 1, 5, 0);
    mDevice->StreamAdapterFrames(0, frames);
    ASSERT_TRUE(WaitFor([&] {
        mRoot->PollSampling();
        return counter->GetSampleIndex() >= 1;
    }));
    EXPECT_EQ(counter->GetSampleIndex(), 1);
    EXPECT_DOUBLE_EQ(counter->GetMeasurementByID(1)->GetCurrentValue(), 15.0);
    EXPECT_DOUBLE_EQ(gate->GetMeasurementByID(1)->GetCurrentValue(), 0.25);
    mRoot->StopSampling(true, false);
}

// Timing sensors and probes on adapter inputs count for the root's digital events: one adapter's inputs
// at a time, and the 1129's inputs as those of its host.
TEST_F(ModulonDigitalInterfaceTest, AdapterInputsCountInTheTimingChecks)
{
    PlugAdapters(1129, 266);
    ASSERT_NE(mAdapters, nullptr);
    auto* events = dynamic_cast<KorvoDigitalInterface*>(mRoot->GetDigitalInterface());
    ASSERT_NE(events, nullptr);
    Halyx::ISensor* gate = PlaceOnInput(2, kPhotogate);
    ASSERT_NE(gate, nullptr);
    EXPECT_TRUE(events->CanUseTimingSensor(mAdapters, gate));
    EXPECT_TRUE(events->GetTimingSensors().isEmpty());

    Halyx::ISensor* counter = PlaceOnInput(1, kCounter);
    ASSERT_NE(counter, nullptr);
    EXPECT_FALSE(events->CanUseTimingSensor(mAdapters, gate)) << "the 1129 has an input in use";
    EXPECT_FALSE(events->CanUseTimingSensor(mAdapters, counter)) << "the 266 has an input in use";
    EXPECT_EQ(events->GetTimingSensors(), QVector<Halyx::ISensor*>{counter});

    Input(0)->SetProbeType(22016);
    EXPECT_EQ(events->CountInterfaceTimingProbes(mLink, true), 1);
    EXPECT_EQ(events->CountInterfaceTimingProbes(mLink, false), 0);
}

// The photogate adapters' event records: a time base, edges on the inputs, counts of a counting input,
// and an overflow that stops the run once per flagged record.
TEST_F(ModulonDigitalInterfaceTest, PhotogateAdapterRecordsCarryTimeBaseEdgesAndCounts)
{
    PlugAdapters(266, 2055);
    ASSERT_NE(mAdapters, nullptr);
    Halyx::ISensor* slow = PlaceOnInput(1, kPhotogate);
    Halyx::ISensor* counter = PlaceOnInput(2, kCounter);
    Halyx::ISensor* fast = PlaceOnInput(4, kPhotogate);
    ASSERT_NE(slow, nullptr);
    ASSERT_NE(counter, nullptr);
    ASSERT_NE(fast, nullptr);
    ASSERT_EQ(counter->SetSamplePeriod(OnPort(0)->GetSamplePeriod(true)), 0);
    // Before a run has set the frame size, bytes of the 266 decode nothing (and end).
    const uint8_t early[20] = {};
    EXPECT_TRUE(mAdapters->DecodeAdapterData(OnPort(0), early, sizeof early, false));
    EXPECT_EQ(counter->GetSampleIndex(), 0);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // Status, the count of input 3, five records.
    EXPECT_EQ(mAdapters->GetAdapters()[0].mFrameSize, 17);

    // 266: a time base of 65.536 s, input 2 blocked at +50 ms (flags 0x07) and clear at +60 ms.
    QByteArray frame = QByteArray(1, '\0') + QByteArray(1, char(7)) + EventRecord(0x10, 1000) +
                       EventRecord(0x07, 50000) + EventRecord(0x06, 60000) + EventRecord(0, 0) +
                       EventRecord(0, 0);
    ASSERT_EQ(frame.size(), 17);
    EXPECT_TRUE(mAdapters->DecodeAdapterData(OnPort(0), reinterpret_cast<const uint8_t*>(frame.constData()),
                                             frame.size(), false));
    EXPECT_NEAR(slow->GetMeasurementByID(1)->GetCurrentValue(), 0.010, 1e-9);
    EXPECT_NEAR(mAdapters->GetAdapters()[0].mTimeBase, 65.536, 1e-9);
    EXPECT_EQ(counter->GetSampleIndex(), 1);
    EXPECT_DOUBLE_EQ(counter->GetMeasurementByID(1)->GetCurrentValue(), 7.0);

    // 2055 after a state of 0: input 1 set with a time-base step, cleared 30 µs later.
    const QByteArray records = EventRecord(0x00, 0) + EventRecord(0x11, 100) + EventRecord(0x00, 110);
    EXPECT_TRUE(mAdapters->DecodeAdapterData(OnPort(1), reinterpret_cast<const uint8_t*>(records.constData()),
                                             records.size(), false));
    EXPECT_NEAR(mAdapters->GetAdapters()[1].mTimeBase, 0.196608, 1e-12);
    EXPECT_NEAR(fast->GetMeasurementByID(1)->GetCurrentValue(), 0.000030, 1e-9);

    // An overflow flag stops the run with error 3, once per flagged record.
    HardwareErrorLog errors(*mRoot);
    const QByteArray overflow = QByteArray(2, '\0') + EventRecord(0x20, 0) + EventRecord(0x20, 0) +
                                EventRecord(0, 0) + EventRecord(0, 0) + EventRecord(0, 0);
    mAdapters->DecodeAdapterData(OnPort(0), reinterpret_cast<const uint8_t*>(overflow.constData()),
                                 overflow.size(), false);
    EXPECT_EQ(errors.mCodes, (QVector<int32_t>{3, 3}));
    mRoot->StopSampling(true, false);
}

// A host port whose adapter keeps the photogate spacing it was made with.
class SpacingHost : public BaseFamily
{
public:
    explicit SpacingHost(QVector<double> values) : BaseFamily(3), mValues(std::move(values)) {}
    bool ReadFactoryCalibration(int32_t, int32_t count, QVector<double>& values) override
    {
        values = mValues;
        return count == 1 && !mValues.isEmpty();
    }
    QVector<double> mValues;
};

// A photogate on the first input of a photogate adapter takes the adapter's spacing when it lies between
// 13 and 17 mm, and 15 mm otherwise.
TEST_F(ModulonDigitalInterfaceTest, APhotogateTakesItsAdaptersFactorySpacing)
{
    const struct Case
    {
        uint16_t adapter;
        QVector<double> stored;
        double spacing;
    } cases[] = {
        {266, {0.0149}, 0.0149},        {266, {0.017}, 0.015},   {266, {}, 0.015},
        {2055, {0.014, 0.015}, 0.0145}, {2055, {0.0145}, 0.015}, {2055, {0.012, 0.024}, 0.015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.adapter << " " << c.spacing);
        SpacingHost host(c.stored);
        ASSERT_FALSE(host.GetChannels().isEmpty());
        Halyx::ISensor* adapter = host.AddSensor({host.GetChannels().first()}, c.adapter, 0, 0);
        ASSERT_NE(adapter, nullptr);
        ModulonDigitalInterface* adapters = mRoot->GetModulonDigitalInterface(false);
        Halyx::IInterfaceChannel* first = adapters->GetAdapterChannel(adapter, 0);
        ASSERT_NE(first, nullptr);
        Halyx::ISensor* gate = adapters->AddSensor({first}, kPhotogate, 0, 0);
        ASSERT_NE(gate, nullptr);
        // The host's connection poll finds its adapter again.
        host.IdentifySensor(0, c.adapter, false, false);
        EXPECT_DOUBLE_EQ(gate->GetMeasurementByID(2)->GetConstantValue(), c.spacing);
        adapters->RemoveChannelSensor(first, false, false, nullptr);
    }
}

// The adapters come back from a file as they were saved; a file's adapters take only 2 or 4 inputs and
// its channels only indices within them.
TEST_F(ModulonDigitalInterfaceTest, AdapterSettingsRoundTripAndOddOnesAreRefused)
{
    PlugAdapters(266, 1129);
    ASSERT_NE(mAdapters, nullptr);
    QDomDocument document;
    QDomElement saved = document.createElement(QStringLiteral("Interface"));
    ASSERT_TRUE(mAdapters->SaveSettings(saved));
    const QVector<ModulonDigitalInterface::Adapter> before = mAdapters->GetAdapters();
    ASSERT_TRUE(mAdapters->OpenSettings(saved));
    ASSERT_EQ(mAdapters->GetAdapters().size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_EQ(mAdapters->GetAdapters()[i].mSensor, before[i].mSensor);
        EXPECT_EQ(mAdapters->GetAdapters()[i].mFirstChannel, before[i].mFirstChannel);
        EXPECT_EQ(mAdapters->GetAdapters()[i].mInputs.size(), before[i].mInputs.size());
    }

    // Through the root's reading of a saved experiment.
    const struct Case
    {
        const char* children;
        QVector<int> firstChannels;
        int channels;
    } cases[] = {
        {"<Adapter Size='4'/><Adapter Size='2'/>", {0, 4}, 6},
        {"<Adapter/><Adapter Size='0'/>", {0, 2}, 4},
        {"<Adapter Size='3'/><Adapter Size='4'/><Adapter Size='-4'/><Adapter Size='2000000000'/>", {0}, 4},
        {"<Adapter Size='2'/><Channel Index='2000000000'/><Channel Index='1'/>", {0}, 2},
        {"<Channel Index='5'/>", {0, 2, 4}, 6},
        {"<Channel Index='99999999'/>", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        const QString text = QStringLiteral("<Hardware><Interface Type='1'>%1</Interface></Hardware>")
                                 .arg(QLatin1String(c.children));
        QDomDocument file;
        ASSERT_TRUE(file.setContent(text));
        mAdapters->ResetInterface();
        mRoot->LoadSettings(file.documentElement());
        ModulonDigitalInterface* loaded = mRoot->GetModulonDigitalInterface(false);
        QVector<int> firstChannels;
        for (const ModulonDigitalInterface::Adapter& adapter : loaded->GetAdapters()) {
            firstChannels.append(adapter.mFirstChannel);
        }
        EXPECT_EQ(firstChannels, c.firstChannels);
        EXPECT_EQ(loaded->GetChannels().size(), c.channels);
    }
}

// A file that seats an adapter on one of its own inputs makes a ring with no host: it is not connected.
TEST_F(ModulonDigitalInterfaceTest, AnAdapterSeatedOnItsOwnInputIsNotConnected)
{
    QDomDocument file;
    ASSERT_TRUE(file.setContent(QStringLiteral("<Hardware><Interface Type='1'><Channel Index='0'><Sensor "
                                               "ID='2055'/></Channel></Interface></Hardware>")));
    mRoot->LoadSettings(file.documentElement());
    ModulonDigitalInterface* loaded = mRoot->GetModulonDigitalInterface(false);
    ASSERT_NE(loaded, nullptr);
    ASSERT_FALSE(loaded->GetAdapters().isEmpty());
    Halyx::ISensor* gate = loaded->GetChannels().first()->GetSensor();
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(loaded->GetAdapters().first().mSensor, gate);
    EXPECT_FALSE(gate->IsConnected());
}

// The inputs' plug state comes from each adapter's parts status, read through the port that hosts it:
// the 1129 answers its status command, the 1128 a 7-byte sample; bits 4 and 5 are its two inputs.
TEST_F(ModulonDigitalInterfaceTest, InputsFollowTheirAdaptersPartsStatus)
{
    mDevice->SetMemory(0, 64, QByteArray::fromHex("10"));         // 1129: input 1
    mDevice->SetSample(1, QByteArray::fromHex("00000000200000")); // 1128: input 2
    PlugAdapters(1129, 1128);
    ASSERT_NE(mAdapters, nullptr);
    // The adapter interface joined the root's list during that poll; the next one reads its inputs.
    mRoot->PollConnections();
    ASSERT_EQ(mAdapters->GetChannels().size(), 4);
    const auto detected = [&] {
        QVector<bool> states;
        for (Halyx::IInterfaceChannel* input : mAdapters->GetChannels()) {
            states.append(input->IsSensorDetected());
        }
        return states;
    };
    EXPECT_EQ(detected(), (QVector<bool>{true, false, false, true}));
    Halyx::ISensor* gate = PlaceOnInput(1, kPhotogate);
    ASSERT_NE(gate, nullptr);

    Record();
    mDevice->SetMemory(0, 64, QByteArray::fromHex("30"));
    mDevice->SetSample(1, QByteArray::fromHex("00000000000000"));
    mRoot->PollConnections();
    EXPECT_EQ(detected(), (QVector<bool>{true, true, false, false}));
    EXPECT_EQ(Take(), (QStringList{"ChannelPlugged 1", "ChannelUnplugged 3"}));
    EXPECT_TRUE(gate->GetMeasurementByID(1)->IsAvailable());
    // Ready are the inputs something is plugged into; the gate's adapter is on the link's first port.
    QVector<bool> ready;
    for (Halyx::IInterfaceChannel* input : mAdapters->GetChannels()) {
        ready.append(mAdapters->IsChannelReady(input));
    }
    EXPECT_EQ(ready, (QVector<bool>{true, true, false, false}));
    EXPECT_FALSE(mAdapters->IsChannelReady(mLink->GetChannels().first())) << "none of its inputs";
    EXPECT_EQ(mAdapters->GetDigitalAdapterPort(gate), mLink->GetChannels()[0]->GetChannelID());
    EXPECT_EQ(mAdapters->GetDigitalAdapterPort(OnPort(1)), -1) << "an adapter, on no input";

    mDevice->SetMemory(0, 64, QByteArray::fromHex("00"));
    mRoot->PollConnections();
    EXPECT_EQ(detected(), (QVector<bool>{false, false, false, false}));
    EXPECT_FALSE(gate->GetMeasurementByID(1)->IsAvailable());
}

// A one-shot read of a sensor on an adapter input reads one frame of the adapter from its port: the
// echo sensor on a 1129 takes the frame's first four bytes as its reading. A frame cut short is no
// reading: the last one stands.
TEST_F(ModulonDigitalInterfaceTest, AOneShotReadTakesAFrameFromTheAdaptersPort)
{
    PlugAdapters(1129, 0);
    ASSERT_NE(mAdapters, nullptr);
    Halyx::ISensor* echo = mAdapters->AddSensor({Input(0), Input(1)}, 21130, 0, 0);
    ASSERT_NE(echo, nullptr);
    const struct Case
    {
        QByteArray sample;
        double value;
    } cases[] = {
        {TimerFrame(0x10000, 0, 0, 0), 1.0},
        {TimerFrame(0x28000, 0, 0, 0), 2.5},
        {QByteArray::fromHex("000003"), 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample.toHex().toStdString());
        mDevice->SetSample(0, c.sample);
        mDevice->ClearRequests();
        EXPECT_DOUBLE_EQ(echo->GetMeasurementByID(1)->GetCurrentValue(), c.value);
        QVector<int> reads;
        for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
            if (request.request == 0x21) {
                EXPECT_EQ(request.index, 0);
                reads.append(request.length);
            }
        }
        EXPECT_EQ(reads, QVector<int>{7});
    }
}

// What a run tells each adapter through its port, by the sensors on its inputs.
struct AdapterCommandCase
{
    uint16_t adapter;
    std::vector<std::pair<int, int32_t>> placed; // input, sensor id
    QByteArray command;                          // the port's last data write
    int sampleSize;                              // as the port's channel is configured
};

class AdapterCommandTest : public ModulonDigitalInterfaceTest,
                           public testing::WithParamInterface<AdapterCommandCase>
{
};

TEST_P(AdapterCommandTest, ARunTellsTheAdapterWhatItsInputsCarry)
{
    const AdapterCommandCase& c = GetParam();
    PlugAdapters(c.adapter, 0);
    ASSERT_NE(mAdapters, nullptr);
    for (const auto& [input, id] : c.placed) {
        QVector<Halyx::IInterfaceChannel*> channels{Input(input)};
        if (id == 21130 || id == 21131) {
            channels.append(Input(input + 1));
        }
        ASSERT_NE(mAdapters->AddSensor(channels, id, 0, 0), nullptr) << id;
    }
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    EXPECT_EQ(mDevice->PortState(0).memory.value(0).toHex(), c.command.toHex());
    const QByteArray configuration = mDevice->PortState(0).configuration;
    ASSERT_EQ(configuration.size(), 8);
    EXPECT_EQ(qFromLittleEndian<quint16>(configuration.constData() + 2), c.sampleSize);
    mRoot->StopSampling(true, false);
}

// The 1129 hears which timing sensor its first input carries; the photogate adapters which inputs are
// in use (the 266 also which of them count, each count a byte more in its frames).
INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterCommandTest,
    testing::Values(
        AdapterCommandCase{1129, {}, QByteArray::fromHex("0901"), 7},
        AdapterCommandCase{1129, {{0, 21130}}, QByteArray::fromHex("0902"), 7},
        AdapterCommandCase{1129, {{0, 21131}}, QByteArray::fromHex("0903"), 7},
        AdapterCommandCase{266, {}, QByteArray::fromHex("090501"), 16},
        AdapterCommandCase{266, {{1, kPhotogate}, {3, kPhotogate}}, QByteArray::fromHex("090502"), 16},
        AdapterCommandCase{266, {{2, kCounter}}, QByteArray::fromHex("094501"), 17},
        AdapterCommandCase{2055, {}, QByteArray::fromHex("090100"), 3},
        AdapterCommandCase{2055, {{3, kPhotogate}}, QByteArray::fromHex("090500"), 3},
        AdapterCommandCase{2055, {{1, kPhotogate}, {3, kPhotogate}}, QByteArray::fromHex("090700"), 3}));

// The photogate on a photogate adapter's first input takes the spacing the adapter stores (its
// calibration record: one double for the 266, two gate spacings for the 2055).
TEST_F(ModulonDigitalInterfaceTest, APhotogateTakesTheSpacingStoredInItsAdapter)
{
    const auto doubles = [](std::initializer_list<double> values) {
        QByteArray bytes;
        for (double value : values) {
            quint64 word = 0;
            std::memcpy(&word, &value, sizeof word);
            char little[8];
            qToLittleEndian<quint64>(word, little);
            bytes.append(little, 8);
        }
        return bytes;
    };
    const struct Case
    {
        uint16_t adapter;
        QByteArray stored;
        double spacing;
    } cases[] = {
        {266, doubles({0.0149, 0.0}), 0.0149},
        {2055, doubles({0.014, 0.015}), 0.0145},
        {2055, doubles({0.017, 0.018}), 0.015},
        {266, QByteArray(), 0.015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.adapter << " " << c.spacing);
        if (mLink == nullptr) {
            PlugAdapters(c.adapter, 0);
        } else {
            mDevice->PlugSensor(0, c.adapter);
            mDevice->SetAdapterPort(0);
        }
        if (!c.stored.isEmpty()) {
            mDevice->SetStorage(0, 1, c.stored);
        }
        mRoot->PollConnections();
        ASSERT_NE(mAdapters, nullptr);
        Halyx::IInterfaceChannel* first = mAdapters->GetAdapterChannel(OnPort(0), 0);
        ASSERT_NE(first, nullptr);
        Halyx::ISensor* gate = mAdapters->AddSensor({first}, kPhotogate, 0, 0);
        ASSERT_NE(gate, nullptr);
        EXPECT_DOUBLE_EQ(gate->GetMeasurementByID(2)->GetConstantValue(), c.spacing);
        mAdapters->RemoveChannelSensor(first, false, false, nullptr);
        mDevice->UnplugSensor(0);
        mRoot->PollConnections();
    }
}

} // namespace
