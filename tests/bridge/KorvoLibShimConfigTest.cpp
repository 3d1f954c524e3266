// The bridge's configuration operations over a fake root: free KX700 channels listed for the page,
// adapters and channels made into sensors, adapter pairs joined, and the settings of a sensor.
#include "BridgeFixture.h"

#include "hardware/api/ChannelEventArgs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace KorvoLibShimConfigTest {

using bridgetest::PageEvents;

// ConfigChannel and ConfigInterface refer to each other: a channel hands a sensor request to its
// interface, and the interface owns its channels. The declaration lets the channel hold a pointer,
// while the body of SetSensorID has to wait until ConfigInterface is complete.
class ConfigInterface;

// A channel whose answers the case sets; asked for a sensor, it asks its interface for one on itself.
class ConfigChannel : public FakeInterfaceChannel
{
public:
    int32_t GetChannelType() const override { return mType; }
    QString GetName() const override { return mName; }
    bool IsAnalogInputChannel() const override { return mAnalogInput; }
    bool LacksPlugDetect() const override { return mLacksPlug; }
    Halyx::ISensor* GetDigitalAdapter(int32_t& port) const override
    {
        // The port is written only when an adapter is set, so for a channel without one the
        // caller's variable keeps the value it came in with and the null result is the sole
        // answer.
        if (mAdapter != nullptr) {
            port = 0;
        }
        return mAdapter;
    }
    Halyx::ISensor* SetSensorID(int32_t id) override;

    // Filled in by the ConfigInterface constructor. A channel built without an interface keeps
    // null here, and SetSensorID then answers null instead of reaching AddSensor.
    ConfigInterface* mOwner = nullptr;
    // The cases set 1 for channels that are to count as digital, such as positions 6 and 7 of
    // MakeKX700. The rest stay at 2, and being an analog input is a separate flag.
    int32_t mType = 2;
    QString mName;
    bool mAnalogInput = false;
    bool mLacksPlug = false;
    Halyx::ISensor* mAdapter = nullptr;
};

// A sensor constant with its choices.
class Constant : public FakeHardwareMeasurement
{
public:
    double GetConstantValue() const override { return mValue; }
    bool SetConstantValue(double value) override
    {
        mValue = value;
        return true;
    }
    double GetDatasheetConstantValue() const override { return mDefault; }
    int32_t GetConstantType() const override { return mConstType; }
    QString GetDescription() const override { return mDescription; }
    // The display name falls back to the plain name, so a constant without a custom name gives the
    // same text for both. With "Own" set on constant 102, the property still lists "Constant 102"
    // as its name and "Own" as its custom name.
    QString GetDisplayName() const override { return mCustomName.isEmpty() ? mName : mCustomName; }
    // Labels and values are handed out as they stand, even when their lengths differ; the case
    // with two names and three values relies on that. The result depends on the values alone, so
    // labels without values count as no choices.
    bool GetValueLabels(QStringList& labels, std::vector<double>& values, bool& custom) const override
    {
        labels = mLabels;
        values = mValues;
        custom = mCustom;
        return !mValues.empty();
    }
    bool IsRange() const override { return mRange; }

    double mValue = 0.0;
    double mDefault = 0.0;
    int32_t mConstType = 0;
    QString mDescription;
    QString mCustomName;
    QStringList mLabels;
    std::vector<double> mValues;
    bool mCustom = false;
    bool mRange = false;
};

// A sensor whose abilities are plain fields the case sets before calling the bridge, and whose
// setters write fields the case reads afterwards. It stores what it is given without checking it,
// so what a case finds in it is what the bridge passed.
class ConfigSensor : public FakeHardwareSensor
{
public:
    ConfigSensor(int32_t id, Halyx::IInterface* owner) : FakeHardwareSensor(0, owner) { mSensorID = id; }
    QVector<Halyx::IInterfaceChannel*> GetChannels() const override { return mChannels; }
    bool IsDigitalTimingSensor() const override
    {
        // The answer comes from the id alone: these are the adapter ids the cases put on digital
        // channels. A sensor made through such an adapter, for example 21036 or 23003, therefore
        // answers false without any flag to set.
        return mSensorID == 1128 || mSensorID == 1129 || mSensorID == 266 || mSensorID == 2055;
    }
    bool SupportsGain() const override { return mGainSupported; }
    bool IsInGroup6() const override { return mGroup6; }
    void SetGain(int32_t index) override { mGain = index; }
    int32_t GetGain() const override { return mGain; }
    bool SupportsZeroOnStart() const override { return mZeroable; }
    bool CanChangeSign() const override { return mSignChangeable; }
    // A negative resolution stands for a sensor that has none, so one field serves both questions.
    // The default of -1 keeps resolution out unless a case sets it, as the configuration info case
    // does with 12.
    bool SupportsResolution() const override { return mResolution >= 0; }
    int32_t GetResolution() const override { return mResolution; }
    bool HasRotationPresets() const override { return mRotationPresets; }
    int32_t GetRotationPresetIndex() const override { return 2; }
    double GetDistanceForFullRotation() const override { return mDistance; }
    void SetDistanceForFullRotation(double distance) override { mDistance = distance; }
    void SetTimingConfiguration(int32_t type, int32_t mask) override { mTiming = {type, mask}; }
    bool GetO3Calibration(QString& text) override
    {
        // The text is filled in even when the reading is to fail. The ozone case can thereby show
        // that the bridge goes by the returned flag: on false it reports an empty sensitivity
        // although a text was supplied.
        text = QStringLiteral("1.25 0042");
        return mOzoneReads;
    }
    QList<Halyx::IMeasurement*> GetConstants() const override
    {
        QList<Halyx::IMeasurement*> list;
        for (const auto& constant : mConstants) {
            list.append(constant.get());
        }
        return list;
    }
    // The same list serves as constants and as ISE measurements, so a case adds an ISE measurement
    // with AddConstant.
    QList<Halyx::IMeasurement*> GetISEMeasurements() const override { return GetConstants(); }
    bool ReplaceChannels(const QVector<Halyx::IInterfaceChannel*>& from,
                         const QVector<Halyx::IInterfaceChannel*>& to) override
    {
        // The move is refused unless the caller names the present channels exactly, in the same
        // order and number. A refusal leaves the list untouched. After AddSensor this is the only
        // method that changes a made sensor's channels, so ChannelIds shows whether a move took
        // place.
        if (!mMovable || from != mChannels) {
            return false;
        }
        mChannels = to;
        return true;
    }
    bool SetMeasurementState(int32_t id, bool enabled, bool visible, bool, int32_t) override
    {
        // Each call adds one line of id, enabled and visible, with the flags as 0 or 1: switching
        // measurement 5 off gives "5:0:0". The last two arguments are not recorded, so a case
        // cannot check them here.
        mStates << QStringLiteral("%1:%2:%3").arg(id).arg(enabled).arg(visible);
        return true;
    }
    Constant& AddConstant(int32_t id, double value, int32_t constType = 0)
    {
        // The constants are held by pointer so that the reference returned here stays valid when a
        // later call makes the vector grow. Cases keep such a reference and go on setting fields
        // through it.
        mConstants.push_back(std::make_unique<Constant>());
        Constant& constant = *mConstants.back();
        constant.mID = id;
        constant.mValue = value;
        constant.mConstType = constType;
        constant.mSensor = this;
        constant.mName = QStringLiteral("Constant %1").arg(id);
        return constant;
    }
    // The channels as their ids, "-" for a missing one.
    QString ChannelIds() const
    {
        QStringList ids;
        for (const Halyx::IInterfaceChannel* channel : mChannels) {
            ids << (channel != nullptr ? QString::number(channel->GetChannelID()) : QStringLiteral("-"));
        }
        return ids.join(QLatin1Char(','));
    }

    QVector<Halyx::IInterfaceChannel*> mChannels; // not owned
    std::vector<std::unique_ptr<Constant>> mConstants;
    bool mGainSupported = false;
    bool mGroup6 = false;
    // -1 is no gain index the bridge produces in these cases, so finding it afterwards means
    // SetGain was not called. The timing pair below uses -1 in the same way.
    int32_t mGain = -1;
    bool mZeroable = false;
    bool mSignChangeable = false;
    int32_t mResolution = -1;
    bool mRotationPresets = false;
    double mDistance = 0.0;
    std::pair<int32_t, int32_t> mTiming{-1, -1};
    bool mOzoneReads = true;
    bool mMovable = true;
    QStringList mStates;
};

// Adds the interface list to the shared fake root. The interfaces belong to the fixture, and the
// sensors are entered separately by MakeSensor, so emptying one list does not touch the other.
class ConfigRoot : public bridgetest::Root
{
public:
    QVector<Halyx::IInterface*> GetInterfaces() const override { return mInterfaces; }
    QVector<Halyx::IInterface*> mInterfaces; // not owned
};

// An interface of the type with its channels; makes the sensors asked for, announcing each to the root.
class ConfigInterface : public FakeHardwareInterface
{
public:
    // A channel's position doubles as its id and as the number in its name, so "Ch 2" in an
    // expected list and "@2" in a recorded request both mean position 2. The pointers in mChannels
    // refer to the objects held by mOwned.
    ConfigInterface(ConfigRoot& root, int32_t type, int channelCount) : mRoot(root)
    {
        mType = type;
        for (int i = 0; i < channelCount; ++i) {
            mOwned.push_back(std::make_unique<ConfigChannel>());
            ConfigChannel& channel = *mOwned.back();
            channel.mInterface = this;
            channel.mOwner = this;
            channel.mChannelID = i;
            channel.mName = QStringLiteral("Ch %1").arg(i);
            mChannels.append(&channel);
        }
    }
    bool IsConnected() const override { return mConnected; }
    Halyx::ISensor* AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t id, int32_t,
                              int32_t) override
    {
        // The request is noted before the interface decides, so a refused one is visible as well.
        // The form is the sensor id, "@" and the channel ids: a two-input timer on channels 6 and
        // 7 reads "23003@6,7".
        QStringList ids;
        for (const Halyx::IInterfaceChannel* channel : channels) {
            ids << QString::number(channel->GetChannelID());
        }
        mAsked << QStringLiteral("%1@%2").arg(id).arg(ids.join(QLatin1Char(',')));
        if (!mAccepts) {
            return nullptr;
        }
        // The sensor gets its channels and its gain support, and each channel its sensor, before
        // the announcement goes out. The bridge handles the announcement while this call is still
        // running, so a handler that looks at the sensor must find it fully linked.
        ConfigSensor& sensor = MakeSensor(id);
        sensor.mChannels = channels;
        sensor.mGainSupported = true;
        for (Halyx::IInterfaceChannel* channel : channels) {
            // The cast is valid because the channels passed in come from this fake's own lists,
            // where each one is a ConfigChannel. A different channel class in a case would break
            // it.
            static_cast<ConfigChannel*>(channel)->mSensor = &sensor;
        }
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        return &sensor;
    }
    bool ReadOdoProbeInfo(int32_t&, int32_t&, QString& serial) override
    {
        // The serial number is handed out even when the probe is set not to answer. The case with
        // a good serial and a false answer thus proves that the group falls back to 0 because of
        // the result, not because of an empty text.
        serial = mSerial;
        return mProbeAnswers;
    }
    bool StoreISEMeasurementID() override
    {
        // The false result is deliberate material for the ISE case: the bridge is still expected
        // to report success there, so its answer does not hang on this one. The counter shows that
        // the store was requested.
        ++mISEStores;
        return false;
    }
    // Creates the sensor and enters it in the root's list without raising an event. Use it alone
    // for a sensor that is simply present, and Announce for one the bridge is to be told about.
    // Holding the sensors by pointer keeps earlier references valid as more are made.
    ConfigSensor& MakeSensor(int32_t id)
    {
        mMade.push_back(std::make_unique<ConfigSensor>(id, this));
        mRoot.mSensors << mMade.back().get();
        return *mMade.back();
    }
    // The checked access throws for a position the interface does not have. Cases with short
    // channel lists, such as 3 or 7 channels, must therefore not touch positions 6 and 7 while
    // setting up.
    ConfigChannel& At(int position) { return *mOwned.at(static_cast<size_t>(position)); }

    ConfigRoot& mRoot;
    std::vector<std::unique_ptr<ConfigChannel>> mOwned;
    std::vector<std::unique_ptr<ConfigSensor>> mMade;
    QStringList mAsked;
    bool mConnected = true;
    bool mAccepts = true;
    bool mProbeAnswers = false;
    QString mSerial;
    int mISEStores = 0;
};

Halyx::ISensor* ConfigChannel::SetSensorID(int32_t id)
{
    // A channel asked for a sensor becomes a one-channel request to its interface, so both ways of
    // making a sensor end up in the same record: id 3 on the first channel appears as "3@0".
    // Refusal by the interface comes back as null.
    return mOwner != nullptr ? mOwner->AddSensor({this}, id, 0, 0) : nullptr;
}

class KorvoLibShimConfigTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override
    {
        // The page events are set before the bridge exists and withdrawn after it is destroyed, so
        // the bridge has them for its whole life.
        KorvoLibShim::SetPageEvents(&mEvents);
        KorvoLibShim::CreateInstanceOver(mRoot);
        mBridge = KorvoLibShim::GetInstance();
    }
    void TearDown() override
    {
        KorvoLibShim::DestroyInstance();
        KorvoLibShim::SetPageEvents(nullptr);
    }

    // A new bridge over a root without interfaces, for the next case of a table.
    void Restart()
    {
        // The old bridge goes first, so it never sees its root lose interfaces. Only the root's
        // list is emptied: mInterfaces still owns the earlier objects until the fixture ends,
        // which keeps pointers to their channels and sensors valid across the cases of a table.
        TearDown();
        mRoot.mInterfaces.clear();
        SetUp();
    }

public:
    // The cases' set-ups build with these.
    ConfigInterface& MakeInterface(int32_t type, int channelCount)
    {
        // The fixture owns the interface and the root merely lists it. Since the objects are held
        // by pointer, the reference stays good when more interfaces are made.
        mInterfaces.push_back(std::make_unique<ConfigInterface>(mRoot, type, channelCount));
        mRoot.mInterfaces << mInterfaces.back().get();
        return *mInterfaces.back();
    }
    // A KX700 interface as the page sees it: analog inputs at 2 and 3, digital channels 6 and 7.
    ConfigInterface& MakeKX700()
    {
        // Type 22 with eight channels is what the cases use as a KX700. The analog inputs 2 and 3
        // answer to the page's indexes 98 and 99, and the digital pair 6 and 7 to the single index
        // 198.
        ConfigInterface& interface = MakeInterface(22, 8);
        interface.At(2).mAnalogInput = true;
        interface.At(3).mAnalogInput = true;
        interface.At(6).mType = 1;
        interface.At(7).mType = 1;
        return interface;
    }
    // A sensor of the interface the root announces.
    ConfigSensor& Announce(ConfigInterface& interface, int32_t id)
    {
        ConfigSensor& sensor = interface.MakeSensor(id);
        mRoot.Raise(mRoot.SensorAnnounced, sensor);
        return sensor;
    }
    // An adapter announced by the root, owning the digital interface's channels first to last.
    ConfigSensor& AnnounceAdapter(ConfigInterface& digital, int32_t id, int first, int last)
    {
        // The channels are tied to the adapter through their own GetDigitalAdapter answer, and
        // only after the announcement. The adapter's own channel list stays empty, so the bridge
        // has to find the channels by way of the digital interface at the time it configures the
        // adapter.
        ConfigSensor& adapter = Announce(digital, id);
        for (int i = first; i <= last; ++i) {
            digital.At(i).mAdapter = &adapter;
        }
        return adapter;
    }
    void PlugDigitalChannel(ConfigChannel& channel)
    {
        // Raises the event and changes nothing on the channel. Whatever the bridge does next rests
        // on the channel's type, its adapter and its sensor as the case has set them beforehand.
        Halyx::ChannelEventArgs args(&channel);
        mRoot.ChannelPlugged.Raise(mRoot, args);
    }
    KLSSensorEntry* EntryOf(const Halyx::ISensor& sensor) const
    {
        // Goes by the sensor's EUID through the bridge's own lookup. That lookup gives null for an
        // adapter once it is configured, although its entry is still in the list that Entries
        // reads.
        return mBridge->FindSensorByEuid(sensor.GetEUID());
    }
    // "id:adapterState" per entry, in list order.
    QStringList Entries() const
    {
        // The states the cases expect are -1 for a plain sensor, 0 for an adapter not yet
        // configured, 1 for a configured one, 2 for one that joined a configured partner and 3 for
        // one left out. A configured 1129 thus reads "1129:1".
        QStringList lines;
        mBridge->ReadLists([&](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
            for (const KLSSensorEntry* entry : sensors) {
                lines << QStringLiteral("%1:%2").arg(entry->sensor->GetSensorID()).arg(entry->adapterState);
            }
        });
        return lines;
    }
    bool PromptedForAdapter()
    {
        // Taking the lines also uses them up, so ask once per step. Cases call Take just before
        // they raise a request, which keeps prompts from the set-up out of the answer.
        return mSink.Take().filter(QStringLiteral("AdapterConfigurationRequested")).size() > 0;
    }

    RecordingSink mSink;
    PageEvents mEvents;
    ConfigRoot mRoot;
    // Declared after mRoot, so the interfaces are destroyed before the root they hold a reference
    // to. The bridge is gone by then, as TearDown runs before the members are destroyed.
    std::vector<std::unique_ptr<ConfigInterface>> mInterfaces;
    KorvoLibShim* mBridge = nullptr;
};

// Analog entries are numbered from 98 in each interface, counting its analog inputs, and the
// digital entry is always 198. A list that was not asked for has no key at all, while one asked
// for with nothing to show is an empty array.
TEST_F(KorvoLibShimConfigTest, FreeKX700ChannelsAreListedByTheirPageIndex)
{
    struct Case
    {
        const char* name;
        // The set-up takes the fixture as a parameter because the table is built before Restart.
        // It runs after the restart, so its interfaces belong to the fresh root.
        std::function<void(KorvoLibShimConfigTest&)> build;
        bool checkDigital;
        bool checkAnalog;
        const char* expected;
    };
    const Case cases[] = {
        {"digital asked before any digital channel was plugged",
         [](KorvoLibShimConfigTest& t) { t.MakeKX700(); }, true, false, R"({"digitalChannels":[]})"},
        {"each interface counts its analog channels from 98",
         [](KorvoLibShimConfigTest& t) {
             t.MakeKX700();
             t.MakeKX700();
         },
         false, true,
         R"({"analogChannels":[{"channelIdString":"Ch 2","analogChIndex":98},
             {"channelIdString":"Ch 3","analogChIndex":99},{"channelIdString":"Ch 2","analogChIndex":98},
             {"channelIdString":"Ch 3","analogChIndex":99}]})"},
        {"an occupied channel 2 still counts",
         [](KorvoLibShimConfigTest& t) {
             ConfigInterface& kx = t.MakeKX700();
             // Channel 2 has a sensor and is left out of the list, but it still uses up index 98.
             // Channel 3 therefore keeps 99, and an index sent back by the page goes on meaning
             // the same channel.
             kx.At(2).mSensor = &kx.MakeSensor(2001);
         },
         false, true, R"({"analogChannels":[{"channelIdString":"Ch 3","analogChIndex":99}]})"},
        {"channel 6 is listed once plugged, channel 7 never",
         [](KorvoLibShimConfigTest& t) {
             ConfigInterface& kx = t.MakeKX700();
             // Both digital channels are plugged, yet one entry appears, for channel 6. Index 198
             // stands for the pair, and which of the two is used is settled later, when the sensor
             // is configured.
             t.PlugDigitalChannel(kx.At(6));
             t.PlugDigitalChannel(kx.At(7));
         },
         true, true,
         R"({"analogChannels":[{"channelIdString":"Ch 2","analogChIndex":98},
             {"channelIdString":"Ch 3","analogChIndex":99}],
             "digitalChannels":[{"channelIdString":"Ch 6","digitalChIndex":198,"channelID":198,"sensorId":1129}]})"},
        {"disconnected interfaces, other types and channels that are no analog input are skipped",
         [](KorvoLibShimConfigTest& t) {
             ConfigInterface& kx = t.MakeKX700();
             t.PlugDigitalChannel(kx.At(6));
             // The plugged interface is disconnected and the remaining KX700 was never plugged,
             // yet channel 6 is listed. The plug is remembered by the bridge as a whole, not for a
             // single interface.
             kx.mConnected = false;
             t.MakeInterface(13, 8).At(2).mAnalogInput = true;
             // With channel 2 no analog input, channel 3 is the first one counted and gets 98
             // instead of 99. The index follows the count of analog inputs, not the position.
             t.MakeKX700().At(2).mAnalogInput = false;
         },
         true, true,
         R"({"analogChannels":[{"channelIdString":"Ch 3","analogChIndex":98}],
             "digitalChannels":[{"channelIdString":"Ch 6","digitalChIndex":198,"channelID":198,"sensorId":1129}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        c.build(*this);
        JsonValue result = JsonValue::object();
        mBridge->GetHardwareChannels(c.checkDigital, c.checkAnalog, result);
        EXPECT_EQ(result, JsonValue::parse(c.expected));
    }
}

// The sensor list's object keeps its other keys; the channel lists replace what was there.
TEST_F(KorvoLibShimConfigTest, TheChannelListsReplaceTheirKeysOnAGivenObject)
{
    // No digital channel was plugged on this bridge, so the old text under that key gives way to
    // an empty array, not to a missing key.
    MakeKX700();
    JsonValue object = JsonValue::parse(R"({"sensors":[1],"analogChannels":"old","digitalChannels":"old"})");
    mBridge->AppendFreeKX700Channels(true, true, object);
    EXPECT_EQ(object, JsonValue::parse(R"({"sensors":[1],"digitalChannels":[],"analogChannels":[
        {"channelIdString":"Ch 2","analogChIndex":98},{"channelIdString":"Ch 3","analogChIndex":99}]})"));
}

// For the analog indexes the id passes unchanged and the gain value 100 becomes index 2. At the
// digital index 198 the id is translated, 3 becoming 23003 and 9 becoming 0, and no gain is set.
// Channel 6 is used unless channel 7 alone lacks plug detection; a two-input timer takes both.
TEST_F(KorvoLibShimConfigTest, AKX700ChannelBecomesTheSensorAskedFor)
{
    struct Case
    {
        const char* name;
        int channelCount; // 0: no KX700 interface
        int32_t channelIndex;
        int32_t sensorId;
        bool lacks6;
        bool lacks7;
        bool accepts;
        bool expected;
        QStringList asked;
        int32_t gain;
    };
    const Case cases[] = {
        {"analog 98 takes channel 2 with the id as it is", 8, 98, 3, false, false, true, true, {"3@2"}, 2},
        {"analog 99 takes channel 3", 8, 99, 2001, false, false, true, true, {"2001@3"}, 2},
        {"a two-input timer starts at channel 6", 8, 198, 3, false, false, true, true, {"23003@6,7"}, -1},
        {"a kind without a sensor passes id 0", 8, 198, 9, false, false, true, true, {"0@6"}, -1},
        {"channel 7 alone lacks plug detection", 8, 198, 21036, false, true, true, true, {"21036@7"}, -1},
        {"both lack plug detection", 8, 198, 21036, true, true, true, true, {"21036@6"}, -1},
        {"the interface refuses", 8, 99, 2001, false, false, false, false, {"2001@3"}, -1},
        {"no KX700 interface", 0, 98, 2001, false, false, true, false, {}, -1},
        {"an unknown channel index", 8, 97, 2001, false, false, true, false, {}, -1},
        {"a list without position 3", 3, 99, 2001, false, false, true, false, {}, -1},
        {"a list without position 7", 7, 198, 3, false, false, true, false, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // The cases without a KX700 still get an interface of another type with eight channels.
        // The refusal then comes from the type, and the empty record shows that this interface was
        // not asked.
        ConfigInterface& kx = c.channelCount > 0 ? MakeInterface(22, c.channelCount) : MakeInterface(1, 8);
        kx.mAccepts = c.accepts;
        // At throws for positions a shorter list does not have, so the flags are set only where 6
        // and 7 exist.
        if (c.channelCount == 8) {
            kx.At(6).mLacksPlug = c.lacks6;
            kx.At(7).mLacksPlug = c.lacks7;
        }
        QUuid made;
        EXPECT_EQ(mBridge->ConfigureChannelAsSensor(c.channelIndex, c.sensorId, 100, made), c.expected);
        EXPECT_EQ(kx.mAsked, c.asked);
        EXPECT_EQ(made.isNull(), !c.expected);
        // An empty mMade is read as -1, the same value a sensor has when its gain was not set, so
        // one column covers both refusal and no gain.
        EXPECT_EQ(kx.mMade.empty() ? -1 : kx.mMade.front()->mGain, c.gain);
    }
}

// The adapter passes id 3 on as it is and uses its first channel, even when it has two. A gain
// value of 1000 arrives as index 3. The cases share one bridge, each with an interface of its own.
TEST_F(KorvoLibShimConfigTest, AChannelAdapterPassesItsFirstChannelOn)
{
    struct Case
    {
        const char* name;
        int channels;
        bool accepts;
        bool expected;
    };
    const Case cases[] = {
        {"the first channel takes the sensor and its gain", 2, true, true},
        {"an adapter without a channel answers false", 0, true, false},
        {"a channel that refuses the id", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigInterface& interface = MakeInterface(7, 2);
        interface.mAccepts = c.accepts;
        ConfigSensor& adapter = Announce(interface, 221);
        for (int i = 0; i < c.channels; ++i) {
            adapter.mChannels << &interface.At(i);
        }
        QUuid made;
        EXPECT_EQ(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), 3, 1000, false, made), c.expected);
        EXPECT_EQ(made.isNull(), !c.expected);
        EXPECT_EQ(interface.mAsked, c.channels > 0 ? QStringList{"3@0"} : QStringList{});
        if (c.expected) {
            // The adapter itself was made by the same interface and stands first in mMade, so the
            // new sensor is the last one.
            EXPECT_EQ(made, interface.mMade.back()->GetEUID());
            EXPECT_EQ(interface.mMade.back()->mGain, 3);
        }
    }
}

// For adapter 1129 a one-input sensor takes the first channel that lacks plug detection, or
// position 0 if none does; a two-input one starts at 0 regardless. Adapter 266 looks at such a
// channel only for the laser switch, and then only at position 3. Adapter 1128 is refused without
// a request.
TEST_F(KorvoLibShimConfigTest, ADigitalAdapterTakesItsChannelsFromTheFirstWithoutPlugDetection)
{
    struct Case
    {
        const char* name;
        int32_t adapterId;
        int32_t kind;
        int unpluggedPosition; // -1: every channel has plug detection
        bool laserSwitch;
        QStringList asked;
    };
    const Case cases[] = {
        {"one input from the first channel without plug detection", 1129, 21036, 2, false, {"21036@2"}},
        {"one input, every channel detects plugs", 1129, 21036, -1, false, {"21036@0"}},
        {"two inputs start at 0", 1129, 3, 2, false, {"23003@0,1"}},
        {"the laser switch takes the fourth channel", 266, 21036, 3, true, {"21036@3"}},
        {"the laser switch without a fourth channel lacking detection", 266, 21036, -1, true, {"21036@0"}},
        {"a pair's adapter without the laser switch takes its first channel",
         266,
         21036,
         2,
         false,
         {"21036@0"}},
        {"not an adapter that carries sensors", 1128, 21036, -1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ConfigInterface& digital = MakeInterface(1, 4);
        ConfigSensor& adapter = AnnounceAdapter(digital, c.adapterId, 0, 3);
        if (c.unpluggedPosition >= 0) {
            digital.At(c.unpluggedPosition).mLacksPlug = true;
        }
        QUuid made;
        // The gain value -1 stands for no gain here. The expected answer is read off the record: a
        // case that lists a request must succeed, and the one with an empty list must fail.
        EXPECT_EQ(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), c.kind, -1, c.laserSwitch, made),
                  !c.asked.isEmpty());
        EXPECT_EQ(digital.mAsked, c.asked);
    }
}

// The configured adapter points at its sensor; other unconfigured carrying adapters leave the list
// wherever they stood, adapters of a pair stay marked as left out.
TEST_F(KorvoLibShimConfigTest, AConfiguredAdapterSettlesTheOtherAdapters)
{
    // The entries start as 1128, 266, 1129, 1129, 100, 2055, 1128, the third being the one
    // configured. Both 1128 and the second 1129 disappear, 266 and 2055 stay with state 3, the
    // plain sensor 100 is untouched, and the new 23003 is appended at the end.
    ConfigInterface& digital = MakeInterface(1, 8);
    ConfigInterface& other = MakeInterface(7, 1);
    Announce(other, 1128);
    Announce(other, 266);
    ConfigSensor& adapter = AnnounceAdapter(digital, 1129, 0, 1);
    Announce(other, 1129);
    Announce(other, 100);
    Announce(other, 2055);
    Announce(other, 1128);

    QUuid made;
    ASSERT_TRUE(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), 3, -1, false, made));
    EXPECT_EQ(Entries(), (QStringList{"266:3", "1129:1", "100:-1", "2055:3", "23003:-1"}));
    const KLSSensorEntry* configured = EntryOf(*digital.mMade.back());
    ASSERT_NE(configured, nullptr);
    mBridge->ReadLists([&](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
        // Position 1 is the configured adapter now that the 1128 before it has left the list. The
        // entry has to be reached by position, since the lookup by EUID no longer returns it.
        EXPECT_EQ(sensors.at(1)->adapterConfiguration, configured);
    });
    // The configured adapter is no live sensor any more.
    EXPECT_EQ(EntryOf(adapter), nullptr);
}

// A one-input sensor on an adapter whose channels all detect plugs waits for a channel: the next one
// plugged on the adapter takes it over.
TEST_F(KorvoLibShimConfigTest, AOneInputSensorWaitsForTheAdaptersNextPluggedChannel)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        int unpluggedPosition; // -1: every channel has plug detection
        QString channels;      // of the configured sensor after channel 2 is plugged
    };
    const Case cases[] = {
        {"one input waits", 21036, -1, "2"},
        {"two inputs do not wait", 3, -1, "0,1"},
        {"a channel without plug detection took it", 21036, 1, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ConfigInterface& digital = MakeInterface(1, 4);
        ConfigSensor& adapter = AnnounceAdapter(digital, 1129, 0, 3);
        for (int i = 0; i < 4; ++i) {
            // AnnounceAdapter leaves the channel type at its default. The channels must be digital
            // for the plug event below to concern the adapter.
            digital.At(i).mType = 1;
        }
        if (c.unpluggedPosition >= 0) {
            digital.At(c.unpluggedPosition).mLacksPlug = true;
        }
        QUuid made;
        ASSERT_TRUE(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), c.kind, -1, false, made));
        // In the first case the sensor was made on channel 0 and moves to 2 with this event. The
        // two-input timer stays on 0 and 1, and the sensor already sitting on a channel without
        // plug detection stays on 1.
        PlugDigitalChannel(digital.At(2));
        EXPECT_EQ(digital.mMade.back()->ChannelIds(), c.channels);
    }
}

TEST_F(KorvoLibShimConfigTest, AnAdapterWithoutTheHardwareItNeedsAnswersFalse)
{
    // The adapter's own interface has channels but is not of the digital type, so it does not
    // help. After each refusal the entry must still be there with state 0, ready for a later
    // attempt.
    ConfigInterface& elsewhere = MakeInterface(7, 2);
    ConfigSensor& adapter = Announce(elsewhere, 1129);
    QUuid made;
    // No digital interface, then one on which the adapter has no channel.
    EXPECT_FALSE(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), 3, -1, false, made));
    // This interface has the right type, but none of its channels names the adapter, which
    // AnnounceAdapter would have arranged. The type alone is not enough.
    MakeInterface(1, 4);
    EXPECT_FALSE(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), 3, -1, false, made));
    EXPECT_FALSE(mBridge->ConfigureAdapterAsSensor(nullptr, 3, -1, false, made));
    EXPECT_TRUE(made.isNull());
    EXPECT_EQ(Entries(), QStringList{"1129:0"});
}

// A second adapter of a pair next to a configured one takes over the configured sensor's last channel,
// without asking the page.
TEST_F(KorvoLibShimConfigTest, ASecondAdapterJoinsTheConfiguredPair)
{
    struct Case
    {
        const char* name;
        bool lastLacksPlug;
        bool movable;
        bool viewModels;
        QString state;
        QString channels;
        bool prompted;
    };
    const Case cases[] = {
        {"joined", false, true, true, "2055:2", "0,3", false},
        {"the last channel lacks plug detection", true, true, true, "2055:3", "0,1", false},
        {"the sensor refuses the move", false, false, true, "2055:3", "0,1", false},
        {"no view models", false, true, false, "2055:0", "0,1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ConfigInterface& digital = MakeInterface(1, 6);
        ConfigSensor& first = AnnounceAdapter(digital, 266, 0, 2);
        QUuid made;
        ASSERT_TRUE(mBridge->ConfigureAdapterAsSensor(EntryOf(first), 3, -1, false, made));
        ConfigSensor& configured = *digital.mMade.back();
        configured.mMovable = c.movable;
        // Set after the first adapter was configured, so it bears on the join alone. Channel 1 is
        // the configured sensor's last one; lacking plug detection, it is kept and the second
        // adapter is left out.
        digital.At(1).mLacksPlug = c.lastLacksPlug;

        ConfigSensor& second = AnnounceAdapter(digital, 2055, 3, 5);
        mEvents.mViewModels = c.viewModels;
        mSink.Take();
        // Joining swaps the sensor's last channel for the first of the second adapter: 0,1 becomes
        // 0,3. If the swap is not possible the second adapter gets state 3. Without view models
        // its state stays 0 and nothing is sent to the page either.
        mRoot.Raise(mRoot.AdapterConfigurationRequested, second);
        EXPECT_EQ(Entries().last(), c.state);
        EXPECT_EQ(configured.ChannelIds(), c.channels);
        EXPECT_EQ(PromptedForAdapter(), c.prompted);
        if (c.state == QStringLiteral("2055:2")) {
            mBridge->ReadLists([&](const QList<KLSSensorEntry*>& sensors, const QList<KLSMeasurement*>&) {
                // Both adapter entries of the pair point at the one configured sensor, which
                // stands between them in the list.
                EXPECT_EQ(sensors.last()->adapterConfiguration, sensors.first()->adapterConfiguration);
            });
        }
    }
}

// The first adapter is present but not configured, so there is no sensor to share. The request
// goes to the page and both entries keep state 0, neither being left out.
TEST_F(KorvoLibShimConfigTest, AnAdapterWithoutAConfiguredPartnerAsksThePage)
{
    ConfigInterface& digital = MakeInterface(1, 6);
    AnnounceAdapter(digital, 266, 0, 2);
    ConfigSensor& second = AnnounceAdapter(digital, 2055, 3, 5);
    mSink.Take();
    mRoot.Raise(mRoot.AdapterConfigurationRequested, second);
    EXPECT_TRUE(PromptedForAdapter());
    EXPECT_EQ(Entries(), (QStringList{"266:0", "2055:0"}));
}

// The known values 10, 100 and 1000 give the indexes 1, 2 and 3, and another value from 0 up, such
// as 5, gives 0. A negative value or a sensor without gain support is answered with false, and the
// gain stays at -1, so SetGain was not reached.
TEST_F(KorvoLibShimConfigTest, GainValuesBecomeGainIndexes)
{
    struct Case
    {
        int32_t value;
        bool supported;
        bool expected;
        int32_t index;
    };
    const Case cases[] = {
        {10, true, true, 1}, {100, true, true, 2},  {1000, true, true, 3},  {0, true, true, 0},
        {5, true, true, 0},  {-1, true, false, -1}, {10, false, false, -1},
    };
    ConfigInterface& interface = MakeInterface(7, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ConfigSensor& sensor = interface.MakeSensor(2001);
        sensor.mGainSupported = c.supported;
        EXPECT_EQ(KorvoLibShim::SetSensorGain(&sensor, c.value), c.expected);
        EXPECT_EQ(sensor.mGain, c.index);
    }
    EXPECT_FALSE(KorvoLibShim::SetSensorGain(nullptr, 10));
}

// The value 7.5 is offered to constants holding 1 and 2. Without an id the first constant takes
// it, except for sensor 2033, which uses 102. If the id asked for does not exist, the value may
// still go to the rotation distance or, for sensor 20100, to the gain, where it ends as index 0.
TEST_F(KorvoLibShimConfigTest, AConstantValueGoesToTheMeasurementTheSensorTakesItFor)
{
    // Marks a case that sends no "measID" at all, which the bridge treats differently from an id
    // the sensor lacks. It must stay clear of the ids used in the table.
    constexpr int32_t kAbsent = -1000;
    struct Case
    {
        const char* name;
        int32_t sensorId;
        int32_t measId; // kAbsent: no "measID"
        bool rotation;
        bool expected;
        QString constants; // the values of constants 101 and 102 afterwards
        double distance;
        int32_t gain;
    };
    const Case cases[] = {
        {"the first constant", 2001, kAbsent, false, true, "7.5,2", 0.0, -1},
        {"the one asked for", 2001, 102, false, true, "1,7.5", 0.0, -1},
        {"a sensor whose constant is 102", 2033, kAbsent, false, true, "1,7.5", 0.0, -1},
        {"an id it does not have", 2001, 5, false, false, "1,2", 0.0, -1},
        {"the range linearisation distance too", 2047, kAbsent, false, true, "7.5,2", 7.5, -1},
        {"no constant asked for: the distance", 2001, 5, true, true, "1,2", 7.5, -1},
        {"no constant asked for: the gain", 20100, 5, false, true, "1,2", 0.0, 0},
    };
    ConfigInterface& interface = MakeInterface(7, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigSensor& sensor = Announce(interface, c.sensorId);
        sensor.AddConstant(101, 1.0);
        sensor.AddConstant(102, 2.0);
        sensor.mRotationPresets = c.rotation;
        // Gain support is on in every case, so that an untouched gain of -1 shows the sensor id
        // decides, not the mere ability.
        sensor.mGainSupported = true;
        JsonValue params{{"sensorEUID", sensor.GetEUID().toString().toStdString()}, {"value", 7.5}};
        if (c.measId != kAbsent) {
            params["measID"] = c.measId;
        }
        JsonValue result;
        mBridge->SetMeasurementConstantValue(params, result);
        EXPECT_EQ(result, JsonValue(c.expected));
        EXPECT_EQ(QStringLiteral("%1,%2").arg(sensor.mConstants[0]->mValue).arg(sensor.mConstants[1]->mValue),
                  c.constants);
        EXPECT_EQ(sensor.mDistance, c.distance);
        EXPECT_EQ(sensor.mGain, c.gain);
    }
}

// Parameters of the wrong type end the request before the bridge's lock is taken: the next request
// finds it free.
TEST_F(KorvoLibShimConfigTest, AConstantValueRequestWithWrongParametersEndsBeforeTheLock)
{
    ConfigSensor& sensor = Announce(MakeInterface(7, 1), 2001);
    sensor.AddConstant(101, 1.0);
    const std::string euid = sensor.GetEUID().toString().toStdString();
    const JsonValue wrong[] = {
        JsonValue::parse(R"({"sensorEUID":5,"value":1})"),
        JsonValue{{"sensorEUID", euid}, {"value", "1"}},
        JsonValue{{"sensorEUID", euid}, {"value", true}},
        JsonValue{{"sensorEUID", euid}},
    };
    for (const JsonValue& params : wrong) {
        SCOPED_TRACE(params.dump());
        JsonValue result;
        // The exception must leave the result null: a partial answer would look like a reply to
        // the page.
        EXPECT_THROW(mBridge->SetMeasurementConstantValue(params, result), std::exception);
        EXPECT_TRUE(result.is_null());
    }
    JsonValue result;
    // An id short of its first character is still a string, so it is no error of type: it matches
    // no sensor and the answer is false. In the next request a "measID" that is not a number
    // counts as absent, and the value goes to the first constant.
    mBridge->SetMeasurementConstantValue(JsonValue{{"sensorEUID", euid.substr(1)}, {"value", 3}}, result);
    EXPECT_EQ(result, JsonValue(false));
    mBridge->SetMeasurementConstantValue(JsonValue{{"sensorEUID", euid}, {"value", 3}, {"measID", "x"}},
                                         result);
    EXPECT_EQ(result, JsonValue(true));
    EXPECT_EQ(sensor.mConstants[0]->mValue, 3.0);
}

TEST_F(KorvoLibShimConfigTest, TimerVariablesAndTimingConfiguration)
{
    ConfigInterface& interface = MakeInterface(7, 1);
    ConfigSensor& timer = Announce(interface, 23050);
    // The ids reach one below and one above the two values sent. With {0.5, 0.25}, variable 100
    // gets 0.5 and 101 gets 0.25, while 99 and 102 keep -1.
    for (int32_t id : {99, 100, 101, 102}) {
        timer.AddConstant(id, -1.0);
    }
    ConfigSensor& speed = Announce(interface, 1130);
    // The first constant has another type and the next two share type 1. The speed of sound must
    // skip the former and go to the first match only, which leaves the last at 0.
    speed.AddConstant(5, 0.0, 2);
    speed.AddConstant(6, 0.0, 1);
    speed.AddConstant(7, 0.0, 1);

    // Surplus values are ignored; variables outside 100 onwards keep theirs.
    EXPECT_TRUE(mBridge->SetTimerProperties(23050, timer.GetEUID(), {0.5, 0.25}));
    EXPECT_EQ((std::vector<double>{timer.mConstants[0]->mValue, timer.mConstants[1]->mValue,
                                   timer.mConstants[2]->mValue, timer.mConstants[3]->mValue}),
              (std::vector<double>{-1.0, 0.5, 0.25, -1.0}));
    // The sensor id and the EUID must both fit. Here the EUID is right and the id is not; in the
    // next call it is the other way round, with an EUID nobody has.
    EXPECT_FALSE(mBridge->SetTimerProperties(23051, timer.GetEUID(), {1.0}));
    EXPECT_FALSE(mBridge->SetTimerProperties(23050, QUuid::createUuid(), {1.0}));

    EXPECT_TRUE(KorvoLibShim::SetSpeedOfSound(&speed, 340.0));
    EXPECT_EQ(speed.mConstants[1]->mValue, 340.0);
    EXPECT_EQ(speed.mConstants[2]->mValue, 0.0);
    EXPECT_FALSE(KorvoLibShim::SetSpeedOfSound(&timer, 340.0));
    EXPECT_FALSE(KorvoLibShim::SetSpeedOfSound(nullptr, 340.0));

    struct Case
    {
        int32_t row;
        int32_t column;
        bool expected;
        int32_t type;
    };
    // Row 0 gives type 0 for both columns tried, and in row 2 the column is added to 16, so column
    // 3 gives 19 and column 4 gives 20. Rows run from 0 to 2 and columns from 0 to 4; outside that
    // the call answers false.
    const Case cases[] = {
        {0, 0, true, 0},   {0, 4, true, 0},    {1, 4, true, 8},   {2, 4, true, 20},   {2, 3, true, 19},
        {3, 0, false, -1}, {-1, 0, false, -1}, {0, 5, false, -1}, {1, -1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.row).arg(c.column).toStdString());
        // The same timer serves all the cases, so the pair is reset first. Otherwise a refused
        // case would show the type and mask the case before it left behind.
        timer.mTiming = {-1, -1};
        EXPECT_EQ(mBridge->SetUKTimingConfiguration(timer.GetEUID(), c.row, c.column, 6), c.expected);
        EXPECT_EQ(timer.mTiming, std::make_pair(c.type, c.expected ? 6 : -1));
    }
    // Row, column and mask are valid here, so the refusal comes from the sensor, which is not a
    // timer of the kind the call accepts.
    EXPECT_FALSE(mBridge->SetUKTimingConfiguration(speed.GetEUID(), 1, 1, 6));
}

// The order of the recorded states matters: the old measurement is switched off before the new one
// is switched on. A null entry is answered with false.
TEST_F(KorvoLibShimConfigTest, AnISESensorSwitchesItsActiveMeasurement)
{
    ConfigInterface& interface = MakeInterface(1026, 1);
    ConfigSensor& sensor = Announce(interface, 2001);
    sensor.AddConstant(5, 0.0);
    EXPECT_TRUE(mBridge->ConfigureISEMeasurement(EntryOf(sensor), 5, 6));
    // Without recorded data the measurement given up is not kept.
    EXPECT_EQ(sensor.mStates, (QStringList{"5:0:0", "6:1:1"}));
    EXPECT_EQ(interface.mISEStores, 1);
    EXPECT_FALSE(mBridge->ConfigureISEMeasurement(nullptr, 5, 6));
}

TEST_F(KorvoLibShimConfigTest, TheConfigurationInfoDescribesTheSensorsSettings)
{
    ConfigInterface& interface = MakeInterface(7, 1);
    ConfigSensor& sensor = Announce(interface, 2033);
    sensor.mGainSupported = true;
    sensor.mGain = 2;
    sensor.mSignChangeable = true;
    sensor.mResolution = 12;
    sensor.AddConstant(101, 1.0);
    // Sensor 2033 uses constant 102, so it is the only property listed and 101 does not appear.
    // Its value 3 is none of the choices 1, 2 and 5, so the last choice is shown with 3 in place
    // of 5.
    Constant& chosen = sensor.AddConstant(102, 3.0);
    chosen.mDefault = 4.0;
    chosen.mDefaultUnit = -1;
    chosen.mDescription = QStringLiteral("Spacing");
    chosen.mCustomName = QStringLiteral("Own");
    chosen.mLabels = QStringList{"a", "b", "custom"};
    chosen.mValues = {1.0, 2.0, 5.0};
    chosen.mCustom = true;
    chosen.mRange = true;

    JsonValue info;
    mBridge->GetSensorConfigInfo(sensor.GetEUID(), info);
    JsonValue expected =
        JsonValue::parse(R"({"sensorID":2033,"shouldZeroOnStart":false,"supportsZeroing":false,
        "changeSign":false,"gainIndex":2,"resolution":12,"resolutionLabel":"Resolution","properties":[
        {"measID":102,"propertyValue":3,"propertyName":"Constant 102","propertyUnit":"","restoreConstantValue":4,
         "propertyDescription":"Spacing","customName":"Own","hasCustomValue":true,"useTextEdit":false,
         "isRange":true,"options":[{"name":"a","value":1},{"name":"b","value":2},{"name":"custom","value":3}]}]})");
    // The EUID is new in each run, so it cannot stand in the literal text and is added to the
    // expected object.
    expected["sensorEUID"] = sensor.GetEUID().toString().toStdString();
    EXPECT_EQ(info, expected);

    // The object still holds the previous answer. An unknown sensor must replace it with an empty
    // object, or the page would be shown another sensor's settings.
    mBridge->GetSensorConfigInfo(QUuid::createUuid(), info);
    EXPECT_EQ(info, JsonValue::object());
}

// The constant's value replaces the last choice only if custom values are allowed and the value is
// not already a choice: 3 turns 1, 2, 5 into 1, 2, 3, while 2 leaves them alone. If names and
// values differ in number, the property becomes a text field. A constant of type 1 is marked as
// the speed of sound and offers no choices.
TEST_F(KorvoLibShimConfigTest, APropertysChoicesFollowItsCurrentValue)
{
    struct Case
    {
        const char* name;
        int32_t sensorId;
        double value;
        bool custom;
        int labelCount;
        int32_t constType;
        const char* expected; // the property, without the keys every listed property has
    };
    const Case cases[] = {
        {"a custom value replaces the last choice", 100, 3.0, true, 3, 0,
         R"({"hasCustomValue":true,"useTextEdit":false,"isRange":true,
             "options":[{"name":"a","value":1},{"name":"b","value":2},{"name":"c","value":3}]})"},
        {"a value among the choices keeps them", 100, 2.0, true, 3, 0,
         R"({"hasCustomValue":true,"useTextEdit":false,"isRange":true,
             "options":[{"name":"a","value":1},{"name":"b","value":2},{"name":"c","value":5}]})"},
        {"without a custom value the choices stay", 100, 3.0, false, 3, 0,
         R"({"useTextEdit":false,"isRange":true,
             "options":[{"name":"a","value":1},{"name":"b","value":2},{"name":"c","value":5}]})"},
        {"names and values of different lengths", 100, 3.0, true, 2, 0, R"({"useTextEdit":true})"},
        {"sensor 2059 is never a range", 2059, 2.0, false, 3, 0,
         R"({"useTextEdit":false,
             "options":[{"name":"a","value":1},{"name":"b","value":2},{"name":"c","value":5}]})"},
        {"the speed of sound", 100, 3.0, true, 3, 1, R"({"isSpeedOfSound":true})"},
    };
    ConfigInterface& interface = MakeInterface(7, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigSensor& sensor = Announce(interface, c.sensorId);
        Constant& constant = sensor.AddConstant(7, c.value, c.constType);
        // Only the names are shortened; there are always three values. A count of 2 therefore
        // gives the mismatch that the text field case needs.
        constant.mLabels = QStringList{"a", "b", "c"}.mid(0, c.labelCount);
        constant.mValues = {1.0, 2.0, 5.0};
        constant.mCustom = c.custom;
        // Set for every case, so that the missing "isRange" for sensor 2059 comes from its id.
        constant.mRange = true;
        JsonValue info;
        mBridge->GetSensorConfigInfo(sensor.GetEUID(), info);
        JsonValue property = info.at("properties").at(0);
        for (const char* key : {"measID", "propertyValue", "propertyName", "propertyUnit"}) {
            property.erase(key);
        }
        EXPECT_EQ(property, JsonValue::parse(c.expected));
    }
}

// The serial must have twelve characters and contain "YL70" in capitals, though not necessarily at
// the start. The seventh and eighth characters then decide: "10" gives group 1, and "11", "12" or
// "99" give group 2. Group 0 covers the rest, including a probe that does not answer.
TEST_F(KorvoLibShimConfigTest, TheCapCoefficientGroupFollowsTheProbesSerialNumber)
{
    struct Case
    {
        const char* serial;
        bool answers;
        int32_t group;
    };
    const Case cases[] = {
        {"YL7022101234", true, 1}, {"YL7022111234", true, 2}, {"YL7022121234", true, 2},
        {"YL702210123", true, 0},  {"XX7022101234", true, 0}, {"yl7022101234", true, 0},
        {"YL70AB101234", true, 1}, {"ABYL70991234", true, 2}, {"YL7022101234", false, 0},
    };
    ConfigInterface& probe = MakeInterface(1045, 1);
    ConfigSensor& sensor = Announce(probe, 2049);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        probe.mSerial = QString::fromLatin1(c.serial);
        probe.mProbeAnswers = c.answers;
        EXPECT_EQ(KorvoLibShim::GetCapCoefficientGroup(&sensor), c.group);
        JsonValue info;
        mBridge->GetSensorConfigInfo(sensor.GetEUID(), info);
        // The default -1 is no group, so a missing key cannot pass for group 0. The key is
        // expected even when the group is 0.
        EXPECT_EQ(info.value("capCoefficientGroup", -1), c.group);
        EXPECT_EQ(info.value("supportsCapCoefficient", false), true);
    }
    EXPECT_EQ(KorvoLibShim::GetCapCoefficientGroup(nullptr), 0);
    // A sensor without an interface has no probe to ask, so it falls back to group 0 just as a
    // null sensor does.
    ConfigSensor loose(2049, nullptr);
    EXPECT_EQ(KorvoLibShim::GetCapCoefficientGroup(&loose), 0);
}

TEST_F(KorvoLibShimConfigTest, AnOzoneSensorReportsItsSensitivity)
{
    ConfigSensor& sensor = Announce(MakeInterface(7, 1), 2084);
    for (bool reads : {true, false}) {
        sensor.mOzoneReads = reads;
        JsonValue info;
        mBridge->GetSensorConfigInfo(sensor.GetEUID(), info);
        EXPECT_EQ(info.at("supportsOzoneConfiguration"), JsonValue(true));
        EXPECT_EQ(info.at("ozoneSensitivity"), JsonValue(reads ? "1.25 0042" : ""));
    }
}

// Saved setups: how hand-configured sensors were set up, captured before an experiment opens and applied
// again when their hardware returns.
class SavedSetupsTest : public KorvoLibShimConfigTest
{
protected:
    // Takes the sensor off its channels and out of the root, as when its hardware went.
    void Forget(ConfigSensor& sensor)
    {
        // Both directions matter: the channels must look free and the root must no longer list the
        // sensor. The object itself stays alive in its interface's mMade, so references to it
        // remain usable. No removal event is raised.
        for (Halyx::IInterfaceChannel* channel : sensor.mChannels) {
            static_cast<ConfigChannel*>(channel)->mSensor = nullptr;
        }
        mRoot.mSensors.removeAll(&sensor);
    }
    bool AskedToConfigureChannel()
    {
        // Uses up the recorded lines, like PromptedForAdapter, so each call answers for the time
        // since the last one.
        return mSink.Take().filter(QStringLiteral("ChannelConfigurationRequested")).size() > 0;
    }
    // An adapter of the interface whose channels are the digital interface's.
    ConfigSensor& AnnounceAdapterOn(ConfigInterface& interface, ConfigInterface& digital, int32_t id)
    {
        ConfigSensor& adapter = Announce(interface, id);
        // All the channels are handed over to the newest adapter and freed of their sensor. An
        // earlier adapter thus owns none of them any more, and a restored sensor finds its
        // channels unoccupied.
        for (const auto& channel : digital.mOwned) {
            channel->mAdapter = &adapter;
            channel->mSensor = nullptr;
        }
        return adapter;
    }
};

// A sensor on an adapter is saved under the adapter's interface, so an adapter announced on an interface
// of that type takes it without asking the page, once.
TEST_F(SavedSetupsTest, AnAdapterOfTheSavedInterfaceTypeTakesTheSensorBack)
{
    ConfigInterface& digital = MakeInterface(1, 4);
    for (const auto& channel : digital.mOwned) {
        channel->mType = 1;
    }
    // The adapter sits on an interface of type 7 while its channels belong to the digital
    // interface of type 1. This split lets the steps below tell which of the two types the setup
    // was saved under.
    ConfigSensor& adapter = AnnounceAdapterOn(MakeInterface(7, 1), digital, 1129);
    QUuid made;
    ASSERT_TRUE(mBridge->ConfigureAdapterAsSensor(EntryOf(adapter), 21036, -1, false, made));
    ConfigSensor& configured = *digital.mMade.back();
    mBridge->CaptureSensorSetups(true);
    Forget(configured);

    struct Step
    {
        int32_t interfaceType;
        bool restored;
    };
    // Type 8 does not match, so the page is asked and the setup is kept. Type 7 then restores the
    // sensor on channel 0. The second type 7 finds the setup used up, and the page is asked again.
    for (const Step& step : {Step{8, false}, Step{7, true}, Step{7, false}}) {
        ConfigSensor& returning = AnnounceAdapterOn(MakeInterface(step.interfaceType, 1), digital, 1129);
        // The record still holds the request of the first configuration or of the step before, so
        // it is cleared to leave this step's alone.
        digital.mAsked.clear();
        mSink.Take();
        mRoot.Raise(mRoot.AdapterConfigurationRequested, returning);
        EXPECT_EQ(digital.mAsked, step.restored ? QStringList{"21036@0"} : QStringList{})
            << step.interfaceType;
        EXPECT_EQ(PromptedForAdapter(), !step.restored) << step.interfaceType;
    }
}

// A timer on KX700 digital channel 7 comes back through the page's digital channel index when a digital
// channel of a KX700 is plugged; nothing is saved before the capture, and a setup is used once.
TEST_F(SavedSetupsTest, ATimerOnAKX700DigitalChannelComesBackWhenAChannelIsPlugged)
{
    ConfigInterface& kx = MakeKX700();
    ConfigSensor& timer = kx.MakeSensor(21036);
    timer.mChannels = {&kx.At(7)};
    kx.At(7).mSensor = &timer;
    mBridge->CaptureSensorSetups(true);
    Forget(timer);

    // The interface's digital channel is plugged again.
    PlugDigitalChannel(kx.At(7));
    // The timer was on channel 7 but returns on 6. The setup goes back through index 198, and
    // neither channel lacks plug detection here, so the choice falls on 6.
    EXPECT_EQ(kx.mAsked, QStringList{"21036@6"});
    EXPECT_FALSE(AskedToConfigureChannel());
    kx.At(7).mSensor = nullptr;
    PlugDigitalChannel(kx.At(7));
    // The count stays at one from the first plug: the setup was used up, so this time the page is
    // asked.
    EXPECT_EQ(kx.mAsked.size(), 1);
    EXPECT_TRUE(AskedToConfigureChannel());

    // A capture with clear over no sensors leaves nothing to restore.
    Restart();
    mBridge->CaptureSensorSetups(true);
    ConfigInterface& empty = MakeKX700();
    PlugDigitalChannel(empty.At(7));
    EXPECT_TRUE(empty.mAsked.isEmpty());
    EXPECT_TRUE(AskedToConfigureChannel());
}

// Two bus sensors on the KX700's analog channels come back by one reconnection, the one saved last first,
// each with the gain index it had.
TEST_F(SavedSetupsTest, AReconnectedKX700GetsItsAnalogSensorsBackWithTheirGains)
{
    ConfigInterface& kx = MakeKX700();
    // The two sensors differ in channel, id and gain index, so a mix-up in any of them shows
    // below: 2001 on channel 2 with index 1, and 2002 on channel 3 with index 2.
    for (const auto& [position, id, gain] : {std::tuple{2, 2001, 1}, std::tuple{3, 2002, 2}}) {
        ConfigSensor& sensor = kx.MakeSensor(id);
        sensor.mGroup6 = true;
        sensor.mGain = gain;
        sensor.mChannels = {&kx.At(position)};
        kx.At(position).mSensor = &sensor;
    }
    mBridge->CaptureSensorSetups(true);
    Forget(*kx.mMade[0]);
    Forget(*kx.mMade[1]);

    // The first round restores both sensors. The second must add nothing, which the two recorded
    // requests and the four sensors made, two originals and two restored, confirm.
    for (int reconnection = 0; reconnection < 2; ++reconnection) {
        Halyx::InterfaceEventArgs args(&kx);
        mRoot.InterfaceConnected.Raise(mRoot, args);
    }
    EXPECT_EQ(kx.mAsked, (QStringList{"2002@3", "2001@2"}));
    ASSERT_EQ(kx.mMade.size(), 4u);
    // The restored sensors follow the originals in the order they were asked for, so position 2 is
    // 2002 with index 2 and position 3 is 2001 with index 1.
    EXPECT_EQ(kx.mMade[2]->mGain, 2);
    EXPECT_EQ(kx.mMade[3]->mGain, 1);
}

// After an experiment whose hardware holds a photogate timer is loaded, saved digital setups of other
// sensors are dropped and the timer's own stays.
TEST_F(SavedSetupsTest, ALoadedPhotogateTimerDropsTheOtherDigitalSetups)
{
    ConfigInterface& kx = MakeKX700();
    for (const auto& [position, id] : {std::pair{6, 2001}, std::pair{7, 21036}}) {
        ConfigSensor& sensor = kx.MakeSensor(id);
        sensor.mChannels = {&kx.At(position)};
        kx.At(position).mSensor = &sensor;
    }
    mBridge->CaptureSensorSetups(true);
    Forget(*kx.mMade[0]);
    Forget(*kx.mMade[1]);
    // The loaded timer sits on an interface without channels, so it occupies no KX700 channel and
    // affects the restoring only by being found when the settings are loaded.
    ConfigInterface& loaded = MakeInterface(1, 0);
    ConfigSensor& photogate = loaded.MakeSensor(21036);
    photogate.mPhotogateTimer = true;
    mRoot.SettingsLoaded.Raise(mRoot);
    // The timer has to be in the root while the event runs, as that is when the setups are sorted
    // out. It is taken out afterwards so that it plays no part in the plug events.
    mRoot.mSensors.removeAll(&photogate);

    mSink.Take();
    // The setup of 2001 for this channel was dropped, so the page is asked. The timer's setup is
    // still held but does not answer to channel 6: it waits for the channel it was saved from, 7,
    // and then returns on 6 by way of index 198.
    PlugDigitalChannel(kx.At(6));
    EXPECT_TRUE(kx.mAsked.isEmpty());
    EXPECT_TRUE(AskedToConfigureChannel());
    PlugDigitalChannel(kx.At(7));
    EXPECT_EQ(kx.mAsked, QStringList{"21036@6"});
    EXPECT_FALSE(AskedToConfigureChannel());
}

} // namespace KorvoLibShimConfigTest
