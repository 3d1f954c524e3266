/*
 * Checks the texts and the JSON reply that describe connected hardware to the block editor, using
 * in-memory fakes in place of devices. Some tests ask SenseAndControlViewModel for one text and
 * read it back through EvaluateObjectBody, so that values are compared and not their escaping. The
 * last two leave the fixture's fake root empty or fill it, and compare what GetHardwareDescription
 * puts in the reply. Resource path, datasheets, interface names and locale are shared by the whole
 * process, so the fixture loads its own before each test and puts the earlier ones back
 * afterwards.
 */
#include "coding/SenseAndControlViewModel.h"

#include "core/format/SharedFormatTexts.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "coding/BlockEditorFakes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A hostile name: both quotes, a backslash, a placeholder, a script end and the line breaks.
const QString kHostileName = QStringLiteral("O'Brien \"%2\" \\ </script>\n\r") + QChar(0x2028);

// Writes an id with its braces, the form the descriptions carry, so that expected and described
// ids compare as equal strings.
std::string Id(const QUuid& id)
{
    return id.toString(QUuid::WithBraces).toStdString();
}

// The shipped datasheets (output groups) and interface names, and the label formats the bridge installs.
class BlockEditorDescriptionsTest : public ::testing::Test
{
protected:
    // The resource path is set before the two loads, so that they work from the test's directory.
    // The locale is copied by value before its decimal point is changed, so the copy still holds
    // the earlier settings. A fixed point keeps texts such as "0.5-5000" the same on any machine.
    void SetUp() override
    {
        mPreviousResources = GetCommonResourcePath();
        SetCommonResourcePath(QStringLiteral(LUMORA_RESOURCES_DIR));
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
        InstallSharedFormatTexts();
        mPreviousLocale = ZLocaleSettings::GetInstance();
        ZLocaleSettings::GetInstance().SetDecimalPoint(QStringLiteral("."));
    }
    // The path goes back before the reloads; reloading first would take the test's directory again
    // and leave its data to later tests in the process.
    void TearDown() override
    {
        ZLocaleSettings::GetInstance() = mPreviousLocale;
        SetCommonResourcePath(mPreviousResources);
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }
    // Expected names are looked up by type number and not written out, so the tests fix how a name
    // is put together but not its wording. The strings must be loaded first, so call it only after
    // SetUp.
    static std::string TypeName(int32_t type)
    {
        return ZHWResourceInfo::GetInstance()->GetInterfaceTypeName(type).toStdString();
    }

    // Earlier state that TearDown puts back. The locale is a full copy, not a reference to the
    // singleton, or the change in SetUp would reach it too.
    QString mPreviousResources;
    ZLocaleSettings mPreviousLocale;
    DescribedRoot mRoot;
};

TEST_F(BlockEditorDescriptionsTest, QuotedListsReadBackAsTheNamesTheyCarry)
{
    // An empty list still gives its brackets, and entries are joined by a bare comma. Only plain
    // names are compared as raw text; the hostile one is parsed first.
    EXPECT_EQ(SenseAndControlViewModel::FormatQuotedList({}), QStringLiteral("[]"));
    EXPECT_EQ(SenseAndControlViewModel::FormatQuotedList({QStringLiteral("a"), QStringLiteral("b")}),
              QStringLiteral("[\"a\",\"b\"]"));
    const QStringList names{QStringLiteral("Run 1"), kHostileName};
    // The list becomes the value of an unquoted key and is evaluated as the inside of an object.
    // An unescaped quote or line break would end the string early, and a "%2" taken for an
    // argument slot would change the name, so equality after the read covers both.
    const JsonValue read =
        EvaluateObjectBody(QStringLiteral("list:") + SenseAndControlViewModel::FormatQuotedList(names));
    EXPECT_EQ(read["list"], JsonValue::array({"Run 1", kHostileName.toStdString()}));
}

TEST_F(BlockEditorDescriptionsTest, SensorTextsCarryThePlainOrQualifiedNameUnaltered)
{
    NamedSensor sensor;
    sensor.mName = kHostileName;
    sensor.mSensorID = 2501;
    struct Case
    {
        bool qualified;
        bool canZero;
        std::string name;
    };
    // The second case puts the suffix after the hostile name, which must still come through
    // unchanged in front of it.
    const Case cases[] = {{false, false, kHostileName.toStdString()},
                          {true, true, (kHostileName + QStringLiteral(" (qualified)")).toStdString()}};
    for (const Case& c : cases) {
        sensor.mCanZero = c.canZero;
        const JsonValue read =
            EvaluateObjectBody(SenseAndControlViewModel::DescribeSensor(sensor, c.qualified));
        // CanZero is the number 1 or 0 in this text, while the reply of GetHardwareDescription is
        // compared with a bool for the same key. The whole object is compared, so an extra key
        // fails too.
        EXPECT_EQ(read, JsonValue({{"SensorName", c.name},
                                   {"SensorUUID", Id(sensor.mEUID)},
                                   {"SensorID", 2501},
                                   {"CanZero", c.canZero ? 1 : 0}}))
            << c.qualified;
    }
}

// The result combines one bit for each known pair of channel and sensor. Sensor 2501 on channel 0
// gives 0x1 and 2506 on channel 1 gives 0x20, together 0x21. With the two swapped the flags are
// 0x114, which holds neither bit, so the sensor id alone does not decide the bit.
TEST_F(BlockEditorDescriptionsTest, ActuonConfigurationFlagsFollowThePluggedSensors)
{
    struct Case
    {
        std::vector<std::pair<int32_t, int32_t>> plugs; // channel number, sensor id (0: empty)
        uint32_t flags;
    };
    const Case cases[] = {
        {{}, 0},
        {{{0, 2501}, {1, 2506}}, 0x21},
        {{{0, 2502}, {1, 2508}, {2, 2509}}, 0x482},
        {{{0, 2506}, {1, 2501}, {2, 2504}}, 0x114},
        {{{0, 2508}, {1, 2502}, {2, 2505}}, 0x248},
        // Sensors on channels the table does not pair them with, and empty channels, add nothing.
        {{{0, 2504}, {1, 2509}, {2, 2501}, {3, 2501}, {0, 0}}, 0},
    };
    for (const Case& c : cases) {
        DescribedInterface actuon;
        // These vectors own the fakes while the actuon keeps bare pointers to them. A growing
        // vector moves its unique_ptrs but not the objects behind them, so the stored addresses
        // stay valid.
        std::vector<std::unique_ptr<FakeInterfaceChannel>> channels;
        std::vector<std::unique_ptr<FakeHardwareSensor>> sensors;
        for (const auto& plug : c.plugs) {
            channels.push_back(std::make_unique<FakeInterfaceChannel>());
            channels.back()->mChannelID = plug.first;
            // Id 0 leaves mSensor as the fake sets it, so the flags are also worked out over a
            // channel with nothing plugged in.
            if (plug.second != 0) {
                sensors.push_back(std::make_unique<FakeHardwareSensor>(0));
                sensors.back()->mSensorID = plug.second;
                channels.back()->mSensor = sensors.back().get();
            }
            actuon.mChannels.append(channels.back().get());
        }
        EXPECT_EQ(SenseAndControlViewModel::GetActuonConfigFlags(actuon), c.flags) << c.plugs.size();
    }
}

TEST_F(BlockEditorDescriptionsTest, InterfaceTextsQualifyByDeviceLabelAndReportTheActuonsProgram)
{
    FakeInterfaceChannel plugged;
    FakeHardwareSensor servo(0);
    servo.mSensorID = 2501;
    plugged.mChannelID = 0;
    plugged.mSensor = &servo;

    // The type stays as the fake sets it; the expected name takes it to be 1057.
    DescribedInterface actuon;
    actuon.mLabel = QStringLiteral("Lab %2 \"B\"");
    actuon.mChannels = {&plugged};
    DescribedInterface brixel;
    brixel.mType = 1056;
    brixel.mLabel = QStringLiteral("Desk 4");

    struct Case
    {
        DescribedInterface* interface;
        bool qualify;
        bool readable;
        bool uploaded;
        bool executing;
        JsonValue expected;
    };
    const std::string actuonName = TypeName(1057);
    // In the first case the program flags are set but the status is unreadable, and the text
    // reports 0 for both. The second can be read and reports the flags as set. configFlags is 1 in
    // both, from sensor 2501 on channel 0. The brixel has a readable status and both flags set,
    // yet its text holds only name and id.
    const Case cases[] = {
        {&actuon,
         false,
         false,
         true,
         true,
         {{"interfaceName", actuonName},
          {"interfaceUUID", Id(actuon.mEUID)},
          {"connected", 1},
          {"codeUploaded", 0},
          {"codeExecuting", 0},
          {"configFlags", 1}}},
        {&actuon,
         true,
         true,
         true,
         false,
         {{"interfaceName", actuonName + ", Lab %2 \"B\""},
          {"interfaceUUID", Id(actuon.mEUID)},
          {"connected", 1},
          {"codeUploaded", 1},
          {"codeExecuting", 0},
          {"configFlags", 1}}},
        {&brixel,
         true,
         true,
         true,
         true,
         {{"interfaceName", TypeName(1056) + ", Desk 4"}, {"interfaceUUID", Id(brixel.mEUID)}}},
        {&brixel,
         false,
         true,
         true,
         true,
         {{"interfaceName", TypeName(1056)}, {"interfaceUUID", Id(brixel.mEUID)}}},
    };
    for (const Case& c : cases) {
        // The cases share two fakes, so the state is written just before each description. The
        // expected ids were taken when the table was built, so mEUID must not change here.
        c.interface->mStatusReadable = c.readable;
        c.interface->mUploaded = c.uploaded;
        c.interface->mExecuting = c.executing;
        EXPECT_EQ(EvaluateObjectBody(SenseAndControlViewModel::DescribeInterface(*c.interface, c.qualify)),
                  c.expected)
            << c.interface->mType << " " << c.qualify;
    }
}

TEST_F(BlockEditorDescriptionsTest, OutputTextsListCapabilitiesAndStayValidScriptWithoutAWaveformList)
{
    DescribedInterface owner;
    owner.mType = 1056;
    NamedOutput output;
    output.mName = kHostileName;
    output.mLabel = QStringLiteral("Desk 4");
    output.mInterface = &owner;

    struct Case
    {
        uint32_t type;
        QVector<int32_t> waveforms;
        bool details;
        bool qualified;
        JsonValue expected;
    };
    const JsonValue head = {{"interfaceUUID", Id(owner.mEUID)},
                            {"outputUUID", Id(output.mEUID)},
                            {"outputName", kHostileName.toStdString()}};
    // Copies head and lays the given keys over it. New keys are added, and in the qualified case
    // outputName is replaced by the name with the label after a comma.
    const auto with = [&head](JsonValue more) {
        JsonValue all = head;
        all.update(more);
        return all;
    };
    // Without details only the ids and the name appear, whatever the output can do. With them, {2,
    // 3, 1} keeps its order and its first entry, 2, becomes defWaveform. Type 4 has waveforms set
    // too but reports neither waveform nor frequency support, and its range is empty. When
    // supportsWaveform is 0, the waveforms and defWaveform keys are left out.
    const Case cases[] = {
        {1, {2, 3, 1}, false, false, head},
        {1, {2, 3, 1}, false, true, with({{"outputName", (kHostileName + ", Desk 4").toStdString()}})},
        {1,
         {2, 3, 1},
         true,
         false,
         with({{"supportsOutput", 1},
               {"supportsFrequency", 1},
               {"freqRange", "0.5-5000"},
               {"supportsWaveform", 1},
               {"waveforms", {2, 3, 1}},
               {"defWaveform", 2}})},
        // A waveform output that cannot name its waveforms offers none rather than break the script.
        {1,
         {},
         true,
         false,
         with({{"supportsOutput", 1},
               {"supportsFrequency", 1},
               {"freqRange", "0.5-5000"},
               {"supportsWaveform", 0}})},
        {4,
         {2, 3},
         true,
         false,
         with({{"supportsOutput", 1}, {"supportsFrequency", 0}, {"freqRange", ""}, {"supportsWaveform", 0}})},
    };
    for (const Case& c : cases) {
        output.mType = c.type;
        output.mWaveforms = c.waveforms;
        EXPECT_EQ(EvaluateObjectBody(
                      SenseAndControlViewModel::DescribeOutput(output, &owner, c.details, c.qualified)),
                  c.expected)
            << c.type << " " << c.details << " " << c.qualified;
    }
}

TEST_F(BlockEditorDescriptionsTest, FrequencyRangesWriteZeroForNoMinimumAndTrimTheirDecimals)
{
    NamedOutput output;
    struct Case
    {
        std::map<int32_t, std::pair<double, double>> ranges;
        QString text;
    };
    // A minimum of -3 is written as 0, and so is 0.0000001, which has no digits left once the
    // decimals are cut. 5000 and 100000 come out without decimals or exponent, while 0.125 keeps
    // its three places. A range filed under key 0 alone gives an empty text.
    const Case cases[] = {
        {{{1, {0.5, 5000}}}, QStringLiteral("0.5-5000")},
        {{{1, {-3, 0.125}}}, QStringLiteral("0-0.125")},
        {{{1, {0.0000001, 100000}}}, QStringLiteral("0-100000")},
        {{{0, {0, 14}}}, QString()},
    };
    for (const Case& c : cases) {
        output.mRanges = c.ranges;
        EXPECT_EQ(SenseAndControlViewModel::FormatFrequencyRange(output), c.text) << c.text.toStdString();
    }
}

// Nothing is added to the fixture's root here. A reader of the reply can walk all seven lists
// without testing for a missing key or null, and since the whole object is compared, an eighth key
// would fail as well.
TEST_F(BlockEditorDescriptionsTest, WithoutHardwareOrMeasurementsTheDescriptionHoldsSevenEmptyArrays)
{
    JsonValue reply = JsonValue::object();
    SenseAndControlViewModel::GetHardwareDescription(reply);
    const JsonValue empty = JsonValue::array();
    EXPECT_EQ(reply, JsonValue({{"measurements", empty},
                                {"sensors", empty},
                                {"accessories", empty},
                                {"outputs", empty},
                                {"brixels", empty},
                                {"actuons", empty},
                                {"codableInterfaces", empty}}));
}

TEST_F(BlockEditorDescriptionsTest, TheDescriptionNamesDevicesByTypeAloneOnlyWhileTheyAreAloneOfTheirKind)
{
    DescribedInterface brixelA;
    brixelA.mType = 1056;
    brixelA.mLabel = QStringLiteral("A");
    DescribedInterface brixelB = brixelA;
    // The copy took over brixelA's id, so it needs a fresh one to count as a separate device. The
    // shared type 1056 is what makes both names carry their labels.
    brixelB.mEUID = QUuid::createUuid();
    brixelB.mLabel = QStringLiteral("B");
    DescribedInterface actuon;
    actuon.mLabel = QStringLiteral("M");
    // A lost connection does not drop the actuon from the reply; it is listed with connected
    // false.
    actuon.mConnected = false;
    DescribedInterface supply;
    supply.mType = 1073;
    supply.mLabel = QStringLiteral("S");
    DescribedInterface cart;
    cart.mType = 1040;
    cart.mAccessoryType = 2;
    cart.mLabel = QStringLiteral("Cart 7");
    // It keeps the type and label of cart but gets accessory type 3, and the expected accessories
    // leave it out.
    DescribedInterface otherCart = cart;
    otherCart.mEUID = QUuid::createUuid();
    otherCart.mAccessoryType = 3;

    FakeInterfaceChannel onActuon;
    onActuon.mChannelID = 1;
    NamedSensor light;
    light.mSensorID = 2506;
    light.mName = QStringLiteral("Light");
    onActuon.mSensor = &light;
    actuon.mChannels = {&onActuon};

    NamedOutput led;
    led.mType = 1;
    led.mName = QStringLiteral("LED");
    led.mLabel = QStringLiteral("A");
    led.mInterface = &brixelA;
    NamedOutput otherLed;
    otherLed.mType = 1;
    otherLed.mName = QStringLiteral("LED");
    otherLed.mLabel = QStringLiteral("B");
    otherLed.mInterface = &brixelB;
    // This output is in the root's list and on a channel of brixelA, yet its type 5 keeps it out
    // of the reply.
    NamedOutput unlisted;
    unlisted.mType = 5;
    unlisted.mInterface = &brixelA;
    OutputChannel ledChannel;
    ledChannel.mOutput = &led;
    OutputChannel otherLedChannel;
    otherLedChannel.mOutput = &otherLed;
    OutputChannel unlistedChannel;
    unlistedChannel.mOutput = &unlisted;
    brixelA.mChannels = {&ledChannel, &unlistedChannel};
    brixelB.mChannels = {&otherLedChannel};

    NamedSensor twinA;
    twinA.mName = QStringLiteral("Force");
    twinA.mSensorID = 4103;
    twinA.mCanZero = true;
    NamedSensor twinB;
    twinB.mName = QStringLiteral("Force");
    twinB.mSensorID = 4103;
    twinB.mCanZero = true;
    // Being turned off is enough to keep this sensor out of the reply.
    NamedSensor off;
    off.mTurnedOn = false;

    // The null entry must be passed over. Order matters in these lists, since the reply is
    // compared with arrays that keep it: brixelA before brixelB, and twinA before twinB with the
    // turned-off sensor between them dropped.
    mRoot.mInterfaces = {&brixelA, nullptr, &actuon, &brixelB, &supply, &cart, &otherCart};
    mRoot.mOutputs = {&led, &otherLed, &unlisted};
    mRoot.mSensors = {&light, &twinA, &off, &twinB};
    // The root reports which sensor ids occur more than once. Both Force sensors have 4103 and get
    // the qualified name, while light, with 2506, keeps its plain one.
    mRoot.mDuplicateIds = {4103};
    actuon.mStatusReadable = true;
    actuon.mUploaded = true;

    JsonValue reply = JsonValue::object();
    SenseAndControlViewModel::GetHardwareDescription(reply);
    // The lambda is called on the spot for light, so this is a finished entry and not a function.
    const JsonValue sensor = [](const NamedSensor& s, const std::string& name) {
        return JsonValue{{"SensorName", name},
                         {"SensorUUID", Id(s.mEUID)},
                         {"SensorID", s.mSensorID},
                         {"CanZero", s.mCanZero}};
    }(light, "Light");
    EXPECT_EQ(reply["sensors"], JsonValue::array({sensor,
                                                  {{"SensorName", "Force (qualified)"},
                                                   {"SensorUUID", Id(twinA.mEUID)},
                                                   {"SensorID", 4103},
                                                   {"CanZero", true}},
                                                  {{"SensorName", "Force (qualified)"},
                                                   {"SensorUUID", Id(twinB.mEUID)},
                                                   {"SensorID", 4103},
                                                   {"CanZero", true}}}));
    // The expected name is copied from the reply so that the entry can be compared whole. It
    // proves nothing about the name itself, which the next check covers by looking for the label.
    EXPECT_EQ(reply["accessories"],
              JsonValue::array({{{"accessoryUUID", Id(cart.mEUID)},
                                 {"accessoryName", reply["accessories"][0]["accessoryName"]},
                                 {"accessoryType", 2}}}));
    EXPECT_NE(reply["accessories"][0]["accessoryName"].get<std::string>().find(", Cart 7"),
              std::string::npos);
    // The reply gives defWaveform as the string "1" and the support flags as bools, where the text
    // of DescribeOutput has numbers. Neither LED sets ranges or waveforms, so these values are the
    // ones the fake starts with.
    const auto ledEntry = [](const NamedOutput& output, const DescribedInterface& owner,
                             const std::string& name) {
        return JsonValue{
            {"interfaceUUID", Id(owner.mEUID)}, {"outputUUID", Id(output.mEUID)}, {"outputName", name},
            {"supportsOutput", true},           {"supportsFrequency", true},      {"freqRange", "0.5-5000"},
            {"supportsWaveform", true},         {"waveforms", {1, 2, 3}},         {"defWaveform", "1"}};
    };
    EXPECT_EQ(reply["outputs"],
              JsonValue::array({ledEntry(led, brixelA, "LED, A"), ledEntry(otherLed, brixelB, "LED, B")}));
    EXPECT_EQ(reply["brixels"],
              JsonValue::array(
                  {{{"interfaceUUID", Id(brixelA.mEUID)}, {"interfaceName", TypeName(1056) + ", A"}},
                   {{"interfaceUUID", Id(brixelB.mEUID)}, {"interfaceName", TypeName(1056) + ", B"}}}));
    // Sensor 2506 on channel 1 gives 0x20. No other interface has this type, so the label "M"
    // stays out of the name.
    EXPECT_EQ(reply["actuons"], JsonValue::array({{{"interfaceUUID", Id(actuon.mEUID)},
                                                   {"interfaceName", TypeName(1057)},
                                                   {"connected", false},
                                                   {"configFlags", 0x20},
                                                   {"codeUploaded", true},
                                                   {"codeExecuting", false}}}));
    EXPECT_EQ(reply["codableInterfaces"],
              JsonValue::array({{{"interfaceUUID", Id(supply.mEUID)}, {"interfaceName", TypeName(1073)}}}));

    // An actuon whose status cannot be read leaves both program keys out.
    actuon.mStatusReadable = false;
    // The same root is described a second time, so the status has to be read anew on each call.
    // DescribeInterface differs here: its text writes 0 for both keys when the status is
    // unreadable.
    JsonValue again = JsonValue::object();
    SenseAndControlViewModel::GetHardwareDescription(again);
    EXPECT_FALSE(again["actuons"][0].contains("codeUploaded"));
    EXPECT_FALSE(again["actuons"][0].contains("codeExecuting"));
}

} // namespace
