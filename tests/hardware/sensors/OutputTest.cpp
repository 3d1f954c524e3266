#include "hardware/sensors/ChannelFakes.h"

#include "core/xml/XmlAttributes.h"
#include "support/CommaDecimalLocale.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// An Output datasheet element made from its text.
QDomElement OutputElement(const QString& children, const QString& attributes = QString())
{
    static QDomDocument document;
    const QString text = QStringLiteral("<Output ID=\"3\" %1>%2</Output>").arg(attributes, children);
    EXPECT_TRUE(document.setContent(text)) << text.toStdString();
    return document.documentElement();
}

struct Range
{
    double min = -1;
    double max = -1;
    double step = -1;
    int32_t precision = -100;
    int32_t kind = -1;
};

Range RangeOf(const KorvoOutput& output, int32_t id)
{
    Range range;
    EXPECT_TRUE(output.GetParameterRange(id, range.min, range.max, range.step, range.precision, range.kind))
        << id;
    return range;
}

class OutputTest : public ::testing::Test
{
protected:
    // An output of that kind on the test interface, switched on or off without events.
    std::unique_ptr<KorvoOutput> MakeOutput(uint32_t kind, const QString& children, bool enabled)
    {
        auto output = std::make_unique<KorvoOutput>(kind, OutputElement(children));
        output->SetInterface(&mInterface);
        if (enabled) {
            output->SetEnabled(true);
        }
        mInterface.mJournal.clear();
        mEvents.mJournal.clear();
        return output;
    }

    ChannelRoot mRoot;
    ChannelEventJournal mEvents{mRoot};
    ChannelInterface mInterface;
};

TEST_F(OutputTest, RangePrecisionFollowsStepAndMinimum)
{
    struct Case
    {
        const char* attributes;
        int32_t precision;
    } cases[] = {
        {"Min=\"0\" Max=\"10\"", -3},
        {"Min=\"0\" Max=\"10\" Step=\"0.01\"", -2},
        {"Min=\"1\" Max=\"10\" Step=\"5\"", 0},
        {"Min=\"2\" Max=\"10\" Step=\"0.5\"", 0},
        {"Min=\"1\" Max=\"10\" Step=\"0.001\"", -3},
        {"Min=\"200\" Max=\"1000\" Step=\"1000\"", 2},
        {"Min=\"-5\" Max=\"5\" Step=\"0\"", 0},
        {"Min=\"0\" Max=\"1000\" Step=\"100\"", 2},
        // A zero step above a positive minimum takes the minimum's power.
        {"Min=\"200\" Max=\"1000\" Step=\"0\"", 2},
        {"Min=\"-5\" Max=\"5\" Step=\"0.01\"", -2},
        // A negative step has no power of ten: no number made of nothing.
        {"Min=\"0\" Max=\"10\" Step=\"-1\"", 0},
        {"Min=\"0\" Max=\"10\" Step=\"ten\"", 0},
    };
    for (const Case& c : cases) {
        KorvoOutput output(3,
                           OutputElement(QStringLiteral("<Frequency %1/>").arg(QLatin1String(c.attributes))));
        EXPECT_EQ(RangeOf(output, kOutputFrequency).precision, c.precision) << c.attributes;
    }
}

TEST_F(OutputTest, EveryParameterElementDefinesItsRangeById)
{
    const char* const tags[] = {"Waveform",      "Frequency",     "DCVoltage",      "Amplitude",
                                "Percent",       "Offset",        "VoltageLimit",   "CurrentLimit",
                                "SweepType",     "SweepInitFreq", "SweepFinalFreq", "SweepDuration",
                                "SweepStepFreq", "Phase",         "DutyCycle"};
    for (int32_t id = 0; id < 15; ++id) {
        KorvoOutput output(
            3, OutputElement(QStringLiteral("<Bogus Min=\"9\"/><%1 Min=\"-2.5\" Max=\"7.25\" Step=\"0.25\"/>")
                                 .arg(QLatin1String(tags[id]))));
        for (int32_t other = -1; other < 16; ++other) {
            EXPECT_EQ(output.HasParameter(other), other == id) << tags[id] << " " << other;
        }
        const Range range = RangeOf(output, id);
        EXPECT_EQ(range.min, -2.5);
        EXPECT_EQ(range.max, 7.25);
        EXPECT_EQ(range.step, 0.25);
        EXPECT_EQ(range.kind, 5);
    }
}

TEST_F(OutputTest, ALaterElementReplacesTheRangeAndMissingBoundsAreZero)
{
    KorvoOutput output(3, OutputElement(QStringLiteral("<Offset Min=\"-5\" Max=\"5\"/><Offset Max=\"2\"/>")));
    const Range range = RangeOf(output, kOutputOffset);
    EXPECT_EQ(range.min, 0.0);
    EXPECT_EQ(range.max, 2.0);
    EXPECT_EQ(range.step, 0.0);
    EXPECT_EQ(range.precision, -3);
}

TEST_F(OutputTest, UnknownParameterIdsAnswerFalseAndLeaveOutputsAlone)
{
    KorvoOutput output(3, OutputElement(QStringLiteral("<Frequency Min=\"1\" Max=\"100\"/>")));
    for (int32_t id : {-1, 2, 15, 1000, std::numeric_limits<int32_t>::min()}) {
        Range range;
        EXPECT_FALSE(
            output.GetParameterRange(id, range.min, range.max, range.step, range.precision, range.kind));
        EXPECT_EQ(range.min, -1);
        EXPECT_EQ(range.precision, -100);
        double value = 42.0;
        EXPECT_FALSE(output.GetParameterValue(id, value)) << id;
        EXPECT_EQ(value, 1.0);
    }
    int32_t option = 9;
    double scale = 9.0;
    int32_t offset = 9;
    EXPECT_TRUE(output.GetParameterOption(77, option));
    EXPECT_TRUE(output.GetParameterScale(77, scale, offset));
    EXPECT_EQ(option, 0);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(offset, 0);
}

TEST_F(OutputTest, NonFiniteLimitsInTheDatasheetDropTheRange)
{
    KorvoOutput output(3, OutputElement(QStringLiteral(
                              "<VoltageLimit Min=\"0\" Max=\"inf\"/><Amplitude Min=\"nan\" "
                              "Max=\"10\"/><Offset Step=\"-inf\"/><Phase Min=\"0\" Max=\"360\"/>")));
    EXPECT_FALSE(output.HasParameter(kOutputVoltageLimit));
    EXPECT_FALSE(output.HasParameter(kOutputAmplitude));
    EXPECT_FALSE(output.HasParameter(kOutputOffset));
    EXPECT_TRUE(output.HasParameter(kOutputPhase));
    EXPECT_EQ(output.GetAmplitude(), 0.0);
    double limit = 0.0;
    EXPECT_FALSE(output.GetParameterValue(kOutputVoltageLimit, limit));
}

TEST_F(OutputTest, DatasheetNumbersIgnoreTheDecimalComma)
{
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    KorvoOutput output(3, OutputElement(QStringLiteral("<DCVoltage Min=\"-12.5\" Max=\"12.5\" Step=\"0.1\" "
                                                       "Default=\"1.5\"/><Offset Min=\"0,5\" Max=\"1\"/>")));
    const Range range = RangeOf(output, kOutputDCVoltage);
    EXPECT_EQ(range.min, -12.5);
    EXPECT_EQ(range.step, 0.1);
    EXPECT_EQ(output.GetAmplitude(), 1.5);
    // "0,5" is no number of a datasheet.
    EXPECT_EQ(RangeOf(output, kOutputOffset).min, 0.0);
}

TEST_F(OutputTest, WaveformListKeepsKnownNamesAndFindsTheDefault)
{
    struct Case
    {
        const char* attributes;
        QVector<int32_t> waveforms;
        int32_t defaultIndex;
        int32_t waveType;
    } cases[] = {
        {"Waveforms=\"Sine,Square,Sawtooth\" Default=\"Square\"", {1, 2}, 1, 2},
        {"Waveforms=\"Sine,Square,Sawtooth\" Default=\"Sawtooth\"", {1, 2}, 0, 1},
        {"Waveforms=\"Triangle,DC,ModRampDown\"", {3, 9, 14}, 0, 3},
        {"Waveforms=\"sine, Square,PosRampUp,,External\" Default=\"External\"", {7, 10}, 1, 10},
        {"Waveforms=\"\" Default=\"Sine\"", {}, 0, 0},
        {"Default=\"DC\"", {}, 0, 0},
    };
    for (const Case& c : cases) {
        KorvoOutput output(3,
                           OutputElement(QStringLiteral("<Waveform %1/>").arg(QLatin1String(c.attributes))));
        QVector<int32_t> waveforms{99};
        int32_t defaultIndex = -1;
        EXPECT_TRUE(output.GetWaveforms(waveforms, defaultIndex));
        EXPECT_EQ(waveforms, c.waveforms) << c.attributes;
        EXPECT_EQ(defaultIndex, c.defaultIndex) << c.attributes;
        EXPECT_EQ(output.GetWaveType(), c.waveType) << c.attributes;
        double value = -1;
        EXPECT_TRUE(output.GetParameterValue(kOutputWaveform, value));
        EXPECT_EQ(value, c.waveType);
    }
}

TEST_F(OutputTest, OnlyTheFirstWaveformElementListsWaveTypes)
{
    KorvoOutput output(
        3, OutputElement(QStringLiteral(
               "<Waveform Waveforms=\"Sine\"/><Waveform Waveforms=\"Square\" Default=\"Square\"/>")));
    QVector<int32_t> waveforms;
    int32_t defaultIndex = -1;
    output.GetWaveforms(waveforms, defaultIndex);
    EXPECT_EQ(waveforms, QVector<int32_t>{1});
    EXPECT_EQ(output.GetWaveType(), 1);
}

TEST_F(OutputTest, ConstructionAppliesTheRangeDependentDefaults)
{
    struct Case
    {
        uint32_t kind;
        const char* children;
        double amplitude;
        double voltageLimit;
        int32_t currentLimitType;
        double frequency;
    } cases[] = {
        {19, "<Amplitude Min=\"0\" Max=\"10\"/>", 2.0, 1000.0, 0, 1000.0},
        {19, "<DCVoltage Default=\"7.5\"/><Amplitude Min=\"5\" Max=\"10\"/>", 7.5, 1000.0, 0, 1000.0},
        {1, "<Amplitude Min=\"0\" Max=\"10\"/>", 1.0, 1000.0, 0, 1000.0},
        {1, "<Amplitude Min=\"0\" Max=\"0.5\"/>", 0.0, 1000.0, 0, 1000.0},
        // The bounds belong to the range.
        {19, "<Amplitude Min=\"2\" Max=\"2\"/>", 2.0, 1000.0, 0, 1000.0},
        {1, "<Amplitude Min=\"1\" Max=\"1\"/>", 1.0, 1000.0, 0, 1000.0},
        {1, "<VoltageLimit Min=\"0\" Max=\"15\"/><CurrentLimit/>", 0.0, 15.0, 2, 1000.0},
        {1, "<Frequency Min=\"1\" Max=\"1000\" Default=\"250\"/>", 0.0, 1000.0, 0, 250.0},
        // A default frequency that is no integer keeps the built-in one.
        {1, "<Frequency Default=\"12.5\"/>", 0.0, 1000.0, 0, 1000.0},
        {1, "<Frequency Default=\"99999999999\"/>", 0.0, 1000.0, 0, 1000.0},
        {1, "<DCVoltage Default=\"nan\"/>", 0.0, 1000.0, 0, 1000.0},
    };
    for (const Case& c : cases) {
        KorvoOutput output(c.kind, OutputElement(QLatin1String(c.children)));
        EXPECT_EQ(output.GetAmplitude(), c.amplitude) << c.children;
        EXPECT_EQ(output.GetVoltageLimit(), c.voltageLimit) << c.children;
        EXPECT_EQ(output.GetCurrentLimitType(), c.currentLimitType) << c.children;
        EXPECT_EQ(output.GetFrequency(), c.frequency) << c.children;
        EXPECT_FALSE(output.GetEUID().isNull());
    }
}

TEST_F(OutputTest, WithoutDatasheetTheOutputKeepsItsDefaults)
{
    KorvoOutput output(3, QDomElement());
    EXPECT_TRUE(output.GetName().isEmpty());
    EXPECT_EQ(output.GetFrequency(), 1000.0);
    EXPECT_EQ(output.GetDutyCycle(), 50.0);
    EXPECT_EQ(output.GetVoltageLimit(), 1000.0);
    EXPECT_EQ(output.GetSweepInitFrequency(), 10.0);
    EXPECT_EQ(output.GetSweepFinalFrequency(), 100.0);
    EXPECT_EQ(output.GetSweepDuration(), 5.0);
    EXPECT_EQ(output.GetOutputMode(), kOutputOff);
    EXPECT_FALSE(output.IsEnabled());
    EXPECT_FALSE(output.HasParameter(kOutputFrequency));
    QVector<int32_t> waveforms;
    int32_t defaultIndex = -1;
    EXPECT_TRUE(output.GetWaveforms(waveforms, defaultIndex));
    EXPECT_TRUE(waveforms.isEmpty());
    EXPECT_EQ(defaultIndex, 0);
    EXPECT_FALSE(output.ReadDatasheet(4242));
    EXPECT_NE(KorvoOutput(3, QDomElement()).GetEUID(), output.GetEUID());
}

TEST_F(OutputTest, KindDecidesPresenceAndAccessoryType)
{
    for (uint32_t kind = 0; kind <= 20; ++kind) {
        KorvoOutput output(kind, QDomElement());
        const bool present = kind == 1 || kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 9 ||
                             kind == 13 || kind == 14 || kind == 19;
        EXPECT_EQ(output.IsPresent(), present) << kind;
        EXPECT_EQ(output.GetAccessoryType(), kind == 7 ? 1 : kind == 12 ? 4 : 0) << kind;
        EXPECT_EQ(output.GetOutputType(), kind);
        EXPECT_EQ(output.GetKind(), static_cast<int32_t>(kind));
        EXPECT_EQ(output.GetOutput(), &output);
    }
}

TEST_F(OutputTest, NameTagIsLocalisedAndNumberedByTheOrdinal)
{
    ScopedChannelTexts texts;
    KorvoOutput numbered(3, OutputElement(QString(), QStringLiteral("NameTag=\"SigGen\" Ordinal=\"2\"")));
    EXPECT_EQ(numbered.GetName(), QStringLiteral("Signal Generator 2"));
    EXPECT_EQ(numbered.GetOrdinal(), 2);
    KorvoOutput unnumbered(3, OutputElement(QString(), QStringLiteral("NameTag=\"SigGen\" Ordinal=\"x\"")));
    EXPECT_EQ(unnumbered.GetName(), QStringLiteral("Signal Generator %1"));
    EXPECT_EQ(unnumbered.GetOrdinal(), 0);
}

TEST_F(OutputTest, DisplayNameCarriesTheInterfaceLabelInThePortForm)
{
    ScopedChannelTexts texts;
    KorvoOutput output(3, QDomElement());
    output.SetName(QStringLiteral("Power"));
    EXPECT_EQ(output.GetDisplayName(), QStringLiteral("Power"));
    EXPECT_FALSE(output.HasInterfaceLabel());
    output.SetInterface(&mInterface);
    EXPECT_EQ(output.GetDisplayName(), QStringLiteral("Power"));
    EXPECT_FALSE(output.HasInterfaceLabel());
    mInterface.StoreDeviceLabel(QStringLiteral("KX-7A3"));
    EXPECT_EQ(output.GetDisplayName(), QStringLiteral("Power, Port KX-7A3"));
    EXPECT_TRUE(output.HasInterfaceLabel());
}

TEST_F(OutputTest, VoltageLimitMovesTheOffsetFirstAndClipsTheAmplitude)
{
    struct Case
    {
        int32_t waveType;
        double amplitude;
        double offset;
        double limit;
        double expectedAmplitude;
        double expectedOffset;
    } cases[] = {
        {kWaveDC, -12, 3, 10, -10, 3}, {kWaveDC, 12, -30, 10, 10, -30}, {kWaveDC, 8, 0, 10, 8, 0},
        {kWaveSine, 4, 8, 10, 4, 6},   {kWaveSine, 12, -3, 10, 10, 0},  {kWaveSine, 4, -8, 10, 4, -6},
        {kWaveSine, 12, 3, 10, 10, 0}, {kWaveSine, 3, 2, 10, 3, 2},     {kWaveSquare, 10, 1, 10, 10, 0},
    };
    for (const Case& c : cases) {
        auto output = MakeOutput(3, QString(), false);
        output->SetVoltageLimit(c.limit);
        output->SetWaveType(c.waveType);
        output->SetOffset(c.offset);
        output->SetAmplitude(c.amplitude);
        EXPECT_EQ(output->GetAmplitude(), c.expectedAmplitude)
            << c.waveType << " " << c.amplitude << " " << c.offset;
        EXPECT_EQ(output->GetOffset(), c.expectedOffset)
            << c.waveType << " " << c.amplitude << " " << c.offset;
    }
}

using Setter = bool (*)(KorvoOutput&);

TEST_F(OutputTest, EverySetterOfTheLevelsAndTheWaveTypeReappliesTheLimit)
{
    struct Case
    {
        const char* what;
        int32_t waveType;
        double amplitude;
        double offset;
        double limit;
        Setter change;
        double expectedAmplitude;
        double expectedOffset;
    } cases[] = {
        {"a lower limit moves the offset", kWaveSine, 4, 3, 10,
         [](KorvoOutput& o) { return o.SetVoltageLimit(5); }, 4, 1},
        {"a lower limit clips a DC level", kWaveDC, 8, 0, 10,
         [](KorvoOutput& o) { return o.SetVoltageLimit(5); }, 5, 0},
        {"a higher offset is moved back", kWaveSine, 4, 3, 10, [](KorvoOutput& o) { return o.SetOffset(8); },
         4, 6},
        {"a lower offset is moved back", kWaveSine, 4, 3, 10, [](KorvoOutput& o) { return o.SetOffset(-9); },
         4, -6},
        {"switching to DC clips the level", kWaveSine, -12, 0, 10,
         [](KorvoOutput& o) { return o.SetWaveType(kWaveDC); }, -10, 0},
        {"switching from DC moves the offset", kWaveDC, 6, 7, 10,
         [](KorvoOutput& o) { return o.SetWaveType(kWaveSine); }, 6, 4},
    };
    for (const Case& c : cases) {
        auto output = MakeOutput(3, QString(), false);
        output->SetVoltageLimit(c.limit);
        output->SetWaveType(c.waveType);
        output->SetAmplitude(c.amplitude);
        output->SetOffset(c.offset);
        ASSERT_EQ(output->GetAmplitude(), c.amplitude) << c.what;
        ASSERT_EQ(output->GetOffset(), c.offset) << c.what;

        EXPECT_TRUE(c.change(*output)) << c.what;
        EXPECT_EQ(output->GetAmplitude(), c.expectedAmplitude) << c.what;
        EXPECT_EQ(output->GetOffset(), c.expectedOffset) << c.what;
    }
}

TEST_F(OutputTest, SettersSendTheirValueOnlyWhileTheOutputIsOn)
{
    struct Case
    {
        const char* operation;
        Setter set;
        int32_t id;
        double value;
    } cases[] = {
        {"SetOutputWaveform", [](KorvoOutput& o) { return o.SetWaveType(3); }, kOutputWaveform, 3},
        {"SetOutputFrequency", [](KorvoOutput& o) { return o.SetFrequency(250); }, kOutputFrequency, 250},
        {"SetOutputScale", [](KorvoOutput& o) { return o.SetScale(40); }, kOutputPercent, 40},
        {"SetOutputPhase", [](KorvoOutput& o) { return o.SetPhase(90); }, kOutputPhase, 90},
        {"SetOutputDutyCycle", [](KorvoOutput& o) { return o.SetDutyCycle(25); }, kOutputDutyCycle, 25},
        {"SetOutputVoltage", [](KorvoOutput& o) { return o.SetAmplitude(2.5); }, kOutputAmplitude, 2.5},
        {"SetOutputVoltage", [](KorvoOutput& o) { return o.SetAmplitude(-4); }, kOutputDCVoltage, -4},
        {"SetOutputOffset", [](KorvoOutput& o) { return o.SetOffset(-1.5); }, kOutputOffset, -1.5},
        {"SetOutputVoltageLimit", [](KorvoOutput& o) { return o.SetVoltageLimit(12); }, kOutputVoltageLimit,
         12},
        {"SetOutputCurrentLimit", [](KorvoOutput& o) { return o.SetCurrentLimitType(1); },
         kOutputCurrentLimit, 1},
        {"SetOutputSweepType", [](KorvoOutput& o) { return o.SetSweepType(2); }, kOutputSweepType, 2},
        {"SetOutputSweepStart", [](KorvoOutput& o) { return o.SetSweepInitFrequency(20); },
         kOutputSweepInitFreq, 20},
        {"SetOutputSweepEnd", [](KorvoOutput& o) { return o.SetSweepFinalFrequency(2000); },
         kOutputSweepFinalFreq, 2000},
        {"SetOutputSweepStep", [](KorvoOutput& o) { return o.SetSweepStepFrequency(5); },
         kOutputSweepStepFreq, 5},
        {"SetOutputSweepDuration", [](KorvoOutput& o) { return o.SetSweepDuration(8); }, kOutputSweepDuration,
         8},
    };
    const QString everyRange = QStringLiteral(
        "<Waveform/><Frequency/><DCVoltage/><Amplitude/><Percent/><Offset/><VoltageLimit "
        "Max=\"1000\"/><CurrentLimit/>"
        "<SweepType/><SweepInitFreq/><SweepFinalFreq/><SweepDuration/><SweepStepFreq/><Phase/><DutyCycle/>");
    for (const Case& c : cases) {
        auto off = MakeOutput(3, everyRange, false);
        EXPECT_TRUE(c.set(*off)) << c.operation;
        EXPECT_TRUE(mInterface.mJournal.isEmpty()) << c.operation;
        double value = 0;
        EXPECT_TRUE(off->GetParameterValue(c.id, value));
        EXPECT_EQ(value, c.value) << c.operation;

        auto on = MakeOutput(3, everyRange, true);
        EXPECT_TRUE(c.set(*on)) << c.operation;
        EXPECT_EQ(mInterface.mJournal, QStringList{QLatin1String(c.operation) + QStringLiteral(" on")});
        mInterface.mAnswer = false;
        EXPECT_FALSE(c.set(*on)) << c.operation;
        EXPECT_TRUE(on->GetParameterValue(c.id, value));
        EXPECT_EQ(value, c.value) << c.operation;
        mInterface.mAnswer = true;

        KorvoOutput loose(3, OutputElement(everyRange));
        EXPECT_FALSE(c.set(loose)) << c.operation;
        EXPECT_TRUE(loose.GetParameterValue(c.id, value));
        EXPECT_EQ(value, c.value) << c.operation;
    }
}

TEST_F(OutputTest, SettersRefuseNumbersThatAreNotFinite)
{
    auto output = MakeOutput(3, QStringLiteral("<VoltageLimit Max=\"10\"/>"), true);
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        EXPECT_FALSE(output->SetFrequency(value));
        EXPECT_FALSE(output->SetAmplitude(value));
        EXPECT_FALSE(output->SetOffset(value));
        EXPECT_FALSE(output->SetVoltageLimit(value));
        EXPECT_FALSE(output->SetSweepDuration(value));
        EXPECT_FALSE(output->SetVoltageLimitMaximum(value, true));
    }
    EXPECT_EQ(output->GetFrequency(), 1000.0);
    EXPECT_EQ(output->GetAmplitude(), 0.0);
    EXPECT_EQ(output->GetVoltageLimit(), 10.0);
    EXPECT_TRUE(mInterface.mJournal.isEmpty());
}

TEST_F(OutputTest, WaveTypesOutsideTheTableAreRefused)
{
    auto output = MakeOutput(3, QStringLiteral("<Waveform Waveforms=\"Sine,Square\"/>"), true);
    for (int32_t waveType : {-1, 15, 1000, std::numeric_limits<int32_t>::min()}) {
        EXPECT_FALSE(output->SetWaveType(waveType)) << waveType;
        EXPECT_EQ(output->GetWaveType(), kWaveSine);
    }
    EXPECT_TRUE(mInterface.mJournal.isEmpty());
    EXPECT_TRUE(output->SetWaveType(kWaveModRampDown));
    EXPECT_TRUE(output->SetWaveType(kWaveNone));
    EXPECT_EQ(mInterface.mJournal, (QStringList{"SetOutputWaveform on", "SetOutputWaveform on"}));
}

TEST_F(OutputTest, SwitchingAnnouncesTheStateTheInterfaceReached)
{
    KorvoOutput loose(3, QDomElement());
    loose.SetName(QStringLiteral("Loose"));
    mEvents.mJournal.clear();
    EXPECT_FALSE(loose.SetEnabled(true));
    EXPECT_TRUE(loose.IsEnabled());
    EXPECT_TRUE(mEvents.mJournal.isEmpty());

    auto output = MakeOutput(3, QString(), false);
    output->SetName(QStringLiteral("Power"));
    mEvents.mJournal.clear();
    EXPECT_TRUE(output->SetEnabled(true));
    EXPECT_TRUE(output->IsEnabled());
    mInterface.mAnswer = false;
    EXPECT_FALSE(output->SetEnabled(true));
    EXPECT_FALSE(output->IsEnabled());
    EXPECT_EQ(mEvents.mJournal, (QStringList{"OutputSettingsChanged Power on interface true",
                                             "OutputSettingsChanged Power on interface false"}));
    EXPECT_EQ(mInterface.mJournal, (QStringList{"ApplyOutputSettings on", "ApplyOutputSettings on"}));
}

TEST_F(OutputTest, OutputModesSwitchTheOutputAndFollowSampling)
{
    struct Case
    {
        int32_t previous;
        bool sampling;
        int32_t mode;
        bool result;
        bool enabled;
        int sent;
    } cases[] = {
        {kOutputOff, false, kOutputOn, true, true, 1},
        {kOutputOn, false, kOutputOff, true, false, 1},
        {kOutputOff, false, kOutputFollowsSampling, true, false, 1},
        {kOutputOn, false, kOutputFollowsSampling, true, false, 1},
        {kOutputOn, true, kOutputFollowsSampling, false, true, 0},
        {kOutputFollowsSampling, false, kOutputFollowsSampling, false, false, 0},
        {kOutputOn, false, 3, false, true, 0},
        {kOutputOn, false, -1, false, true, 0},
    };
    for (const Case& c : cases) {
        auto output = MakeOutput(3, QString(), false);
        output->SetOutputMode(c.previous);
        mInterface.mJournal.clear();
        mRoot.mSampling = c.sampling;
        EXPECT_EQ(output->SetOutputMode(c.mode), c.result) << c.previous << " -> " << c.mode;
        EXPECT_EQ(output->GetOutputMode(), c.mode);
        EXPECT_EQ(output->IsEnabled(), c.enabled) << c.previous << " -> " << c.mode;
        EXPECT_EQ(mInterface.mJournal.size(), c.sent) << c.previous << " -> " << c.mode;
    }
}

TEST_F(OutputTest, RenamingAnnouncesOldAndNewNameEvenWhenUnchanged)
{
    KorvoOutput output(3, QDomElement());
    output.SetName(QStringLiteral("Power"));
    output.SetName(QStringLiteral("Power"));
    output.SetName(QString());
    EXPECT_EQ(mEvents.mJournal,
              (QStringList{"OutputNameChanged  -> Power", "OutputNameChanged Power -> Power",
                           "OutputNameChanged Power -> "}));
}

TEST_F(OutputTest, VoltageLimitMaximumNeedsARangeAndRaisesOnRequest)
{
    KorvoOutput without(3, QDomElement());
    EXPECT_FALSE(without.SetVoltageLimitMaximum(5.0, true));

    KorvoOutput output(3, OutputElement(QStringLiteral("<VoltageLimit Min=\"0\" Max=\"20\"/>")));
    mEvents.Watch(output);
    EXPECT_TRUE(output.SetVoltageLimitMaximum(12.5, false));
    EXPECT_EQ(RangeOf(output, kOutputVoltageLimit).max, 12.5);
    EXPECT_TRUE(output.SetVoltageLimitMaximum(6.0, true));
    EXPECT_EQ(RangeOf(output, kOutputVoltageLimit).max, 6.0);
    EXPECT_EQ(output.GetVoltageLimit(), 20.0);
    EXPECT_EQ(mEvents.mJournal, QStringList{"VoltageLimitChanged 6"});
}

TEST_F(OutputTest, UsageCountNeverGoesBelowZero)
{
    KorvoOutput output(3, QDomElement());
    Halyx::IHardwareAsset* asset = output.GetHardwareAsset();
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(static_cast<Halyx::IHardwareAccessory&>(output).GetHardwareAsset(), asset);
    EXPECT_EQ(asset->DecrementUsageCount(), 0u);
    EXPECT_EQ(asset->IncrementUsageCount(), 1u);
    EXPECT_EQ(asset->IncrementUsageCount(), 2u);
    EXPECT_EQ(asset->DecrementUsageCount(), 1u);
    EXPECT_EQ(output.GetUsageCount(), 1u);
}

TEST_F(OutputTest, ReadingsComeFromTheInterface)
{
    KorvoOutput loose(3, QDomElement());
    double value = -1;
    EXPECT_FALSE(loose.GetOutputReading(2, value));
    EXPECT_EQ(value, -1);
    auto output = MakeOutput(3, QString(), false);
    EXPECT_TRUE(output->GetOutputReading(2, value));
    EXPECT_EQ(value, 0.5);
    EXPECT_EQ(mInterface.mJournal, QStringList{"GetOutputStatus 2"});
}

// ---- Settings in the experiment file ----

QDomElement SettingsElement(QDomDocument& document)
{
    QDomElement element = document.createElement(QStringLiteral("Output"));
    document.appendChild(element);
    return element;
}

void SetEverySetting(KorvoOutput& output)
{
    output.SetName(QStringLiteral("Generator <1> & \"2\""));
    output.SetVoltageLimit(15.0);
    output.SetWaveType(kWaveTriangle);
    output.SetFrequency(0.1);
    output.SetPhase(-45.5);
    output.SetScale(12.5);
    output.SetAmplitude(2.25);
    output.SetOffset(-0.75);
    output.SetCurrentLimitType(1);
    output.SetSweepType(3);
    output.SetSweepInitFrequency(1e-3);
    output.SetSweepFinalFrequency(12345.678);
    output.SetSweepStepFrequency(2.5);
    output.SetSweepDuration(60.0);
}

TEST_F(OutputTest, SavedSettingsOpenToTheSameOutput)
{
    CommaDecimalLocale comma;
    ASSERT_TRUE(comma.IsActive()) << comma.Error().toStdString();
    for (uint32_t kind : {3u, 5u}) {
        auto saved = MakeOutput(kind, QString(), false);
        SetEverySetting(*saved);
        saved->SetEnabled(true);
        QDomDocument document;
        QDomElement element = SettingsElement(document);
        ASSERT_TRUE(saved->SaveSettings(element));

        const QStringList expectedNames{"ID",
                                        "EUID",
                                        "OutputName",
                                        "Enabled",
                                        "WaveType",
                                        "Frequency",
                                        "Phase",
                                        "Scale",
                                        "DCVoltage",
                                        "DCOffset",
                                        "DCLimit",
                                        "CurrentLimitType",
                                        "SweepType",
                                        "SweepInitFrequency",
                                        "SweepFinalFrequency",
                                        "SweepStepFrequency",
                                        "SweepDuration"};
        EXPECT_EQ(element.attributes().count(), expectedNames.size());
        for (const QString& name : expectedNames) {
            EXPECT_TRUE(element.hasAttribute(name)) << name.toStdString();
        }
        EXPECT_EQ(element.attribute("ID"), QString::number(kind));
        EXPECT_EQ(element.attribute("Frequency"), QStringLiteral("0.1"));
        EXPECT_EQ(element.attribute("Phase"), QStringLiteral("-45.5"));
        EXPECT_EQ(element.attribute("Enabled"), QStringLiteral("1"));

        QDomDocument reread;
        ASSERT_TRUE(reread.setContent(document.toString()));
        auto opened = MakeOutput(kind, QString(), false);
        mEvents.mJournal.clear();
        ASSERT_TRUE(opened->LoadSettings(reread.documentElement()));
        EXPECT_EQ(opened->GetEUID(), saved->GetEUID());
        EXPECT_EQ(opened->GetName(), saved->GetName());
        EXPECT_EQ(opened->IsEnabled(), kind == 5) << kind;
        EXPECT_EQ(opened->GetWaveType(), kWaveTriangle);
        EXPECT_EQ(opened->GetFrequency(), 0.1);
        EXPECT_EQ(opened->GetPhase(), -45.5);
        EXPECT_EQ(opened->GetScale(), 12.5);
        EXPECT_EQ(opened->GetAmplitude(), 2.25);
        EXPECT_EQ(opened->GetOffset(), -0.75);
        EXPECT_EQ(opened->GetVoltageLimit(), 15.0);
        EXPECT_EQ(opened->GetCurrentLimitType(), 1);
        EXPECT_EQ(opened->GetSweepType(), 3);
        EXPECT_EQ(opened->GetSweepInitFrequency(), 1e-3);
        EXPECT_EQ(opened->GetSweepFinalFrequency(), 12345.678);
        EXPECT_EQ(opened->GetSweepStepFrequency(), 2.5);
        EXPECT_EQ(opened->GetSweepDuration(), 60.0);
        EXPECT_TRUE(mInterface.mJournal.isEmpty());
        EXPECT_EQ(mEvents.mJournal,
                  QStringList{QStringLiteral("OutputSettingsChanged Generator <1> & \"2\" on interface ") +
                              (kind == 5 ? "true" : "false")});
    }
}

TEST_F(OutputTest, MissingAndHostileSettingsTakeTheirFallbacks)
{
    struct Case
    {
        const char* attributes;
        double frequency;
        double voltageLimit;
        int32_t waveType;
        double sweepDuration;
    } cases[] = {
        {"", 1.0, 0.0, 0, 5.0},
        {"Frequency=\"inf\" DCLimit=\"nan\" WaveType=\"x\" SweepDuration=\"-inf\"", 1.0, 0.0, 0, 5.0},
        {"Frequency=\"2,5\" DCLimit=\"1e400\" WaveType=\"99999999999\"", 1.0, 0.0, 0, 5.0},
        {"Frequency=\" 50 \" DCLimit=\"10\" WaveType=\"9\" SweepDuration=\"2\"", 50.0, 10.0, 9, 2.0},
        // Wave types beyond the table never reach the interface; an unreadable EUID keeps the output's.
        {"WaveType=\"15\"", 1.0, 0.0, 0, 5.0},
        {"WaveType=\"-1\" EUID=\"not a uuid\"", 1.0, 0.0, 0, 5.0},
    };
    for (const Case& c : cases) {
        auto output = MakeOutput(3, QString(), false);
        output->SetName(QStringLiteral("kept"));
        const QUuid euid = output->GetEUID();
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QStringLiteral("<Output %1/>").arg(QLatin1String(c.attributes))));
        EXPECT_TRUE(output->LoadSettings(document.documentElement()));
        EXPECT_EQ(output->GetFrequency(), c.frequency) << c.attributes;
        EXPECT_EQ(output->GetVoltageLimit(), c.voltageLimit) << c.attributes;
        EXPECT_EQ(output->GetWaveType(), c.waveType) << c.attributes;
        EXPECT_EQ(output->GetSweepDuration(), c.sweepDuration) << c.attributes;
        EXPECT_EQ(output->GetName(), QStringLiteral("kept"));
        EXPECT_EQ(output->GetEUID(), euid);
    }
}

TEST_F(OutputTest, LevelsMissingFromTheSettingsOpenAsZero)
{
    auto output = MakeOutput(3, QString(), false);
    SetEverySetting(*output);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral("<Output/>")));

    EXPECT_TRUE(output->LoadSettings(document.documentElement()));

    EXPECT_EQ(output->GetFrequency(), 1.0);
    EXPECT_EQ(output->GetPhase(), 0.0);
    EXPECT_EQ(output->GetScale(), 0.0);
    EXPECT_EQ(output->GetAmplitude(), 0.0);
    EXPECT_EQ(output->GetOffset(), 0.0);
    EXPECT_EQ(output->GetVoltageLimit(), 0.0);
    EXPECT_FALSE(output->IsEnabled());
    EXPECT_EQ(output->GetName(), QStringLiteral("Generator <1> & \"2\""));
}

TEST_F(OutputTest, APowerOutputBesideTheTenVoltSensorKeepsItsLimitRangeAtTenVolts)
{
    struct Case
    {
        uint32_t kind;
        int32_t sensorID;
        double max;
    } cases[] = {{4, 20129, 10.0}, {4, 4101, 30.0}, {3, 20129, 30.0}};
    for (const Case& c : cases) {
        ChannelSensor sensor(c.sensorID);
        mInterface.mSensors = {nullptr, &sensor};
        auto output = MakeOutput(c.kind, QStringLiteral("<VoltageLimit Min=\"0\" Max=\"30\"/>"), false);
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QStringLiteral("<Output DCLimit=\"8\"/>")));
        output->LoadSettings(document.documentElement());
        EXPECT_EQ(RangeOf(*output, kOutputVoltageLimit).max, c.max) << c.kind << " " << c.sensorID;
    }
    mInterface.mSensors.clear();
}

} // namespace
