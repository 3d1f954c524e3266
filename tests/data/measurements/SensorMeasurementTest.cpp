/*
 * Puts a sensor measurement on fake hardware and checks what it takes over, how it names itself,
 * what it saves and opens, and how it records. The fixture links one hardware measurement with its
 * sensor, channel and interface. Attach makes a new sensor measurement on it, Record begins a run,
 * and Emit sends samples through the stream into the data set of that run. Some hardware fields
 * are read at the attach and others when a query is made, so it matters whether a test sets them
 * before or after Attach.
 */
#include "core/events/ZEventHandlerHost.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "core/strings/LabelFormats.h"
#include "core/values/IUnitInfoSource.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataStorage.h"
#include "data/measurements/ZSensorMeasurement.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/FakeReplayControl.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"
#include "support/FakeHardware.h"
#include "MeasurementFixture.h"
#include "../repository/RepositoryFixture.h"

#include <QDomDocument>
#include <QVariantMap>

#include <cfloat>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Three different values, so that the chosen unit tells where it came from: the hardware, the
// datasheet default or its US default.
constexpr UnitType kVolt = 0x1500;
constexpr UnitType kDatasheetDefault = 0x1501;
constexpr UnitType kDatasheetUSDefault = 0x1502;

// The datasheets' default units of sensor 100's measurement 1.
class FakeUnitDefaults : public IUnitInfoSource
{
public:
    // Takes the place of the source in force and remembers it; the destructor puts it back. Two
    // such objects must therefore be destroyed in reverse order, as local variables are.
    FakeUnitDefaults() : mEarlier(GetUnitInfoSource()) { SetUnitInfoSource(this); }
    ~FakeUnitDefaults() override { SetUnitInfoSource(mEarlier); }
    QDomDocument GetDocument() const override { return QDomDocument(); }
    bool GetMeasurementDefaultUnits(int sensorId, int measurementId, UnitType& defaultUnit,
                                    UnitType& usDefaultUnit) const override
    {
        // For any other measurement there is no answer, and both units are left as the caller set
        // them.
        if (sensorId != 100 || measurementId != 1) {
            return false;
        }
        defaultUnit = kDatasheetDefault;
        usDefaultUnit = kDatasheetUSDefault;
        return true;
    }
    QString GetUnitName(UnitType) const override { return QString(); }

private:
    // Not owned: it has to outlive this object, which installs it again at the end.
    IUnitInfoSource* mEarlier;
};

// The label formats in force for the test, restored afterwards.
class LabelFormatScope
{
public:
    LabelFormatScope() : mSaved(GetLabelFormats())
    {
        // Starts from a copy of the formats in force, so texts not set here keep their meaning.
        LabelFormatTexts formats = mSaved;
        // %1 takes the name built so far and %2 the part to add: "Voltage" and "A" become
        // "Voltage, Port A". The formats differ in wording, so a result shows which one was used.
        formats.mPortFormat = QStringLiteral("%1, Port %2");
        formats.mChannelFormat = QStringLiteral("%1, Ch %2");
        formats.mFreePartFormat = QStringLiteral("%1, %2");
        formats.mLabelFormat = QStringLiteral("%1 | %2");
        SetLabelFormats(formats);
    }
    ~LabelFormatScope() { SetLabelFormats(mSaved); }

private:
    LabelFormatTexts mSaved;
};

// Counts the interface events a test looks at.
class EventLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::ISensorMeasurement& measurement)
    {
        measurement.DataSourceChanged.AddHandler(MakeDelegate(this, &EventLog::OnChanged));
        measurement.NameChanged.AddHandler(MakeDelegate(this, &EventLog::OnNameChanged));
        measurement.NumberFormatterChanged.AddHandler(MakeDelegate(this, &EventLog::OnFormatter));
        measurement.SensorConnected.AddHandler(MakeDelegate(this, &EventLog::OnConnected));
        measurement.SensorDisconnected.AddHandler(MakeDelegate(this, &EventLog::OnDisconnected));
    }
    void OnChanged(ZData::IDataSource&) { ++mChanged; }
    void OnNameChanged(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args)
    {
        // Old and new names are kept for every change in order, but the kind only for the last
        // one.
        mNames.push_back({args.mOldName, args.mNewName});
        mNameKind = args.mKind;
    }
    void OnFormatter(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs&) { ++mFormatter; }
    void OnConnected(ZData::ISensorMeasurement&, ZData::ZSensorMeasurementEventArgs&) { ++mConnected; }
    void OnDisconnected(ZData::ISensorMeasurement&, ZData::ZSensorMeasurementEventArgs&) { ++mDisconnected; }

    int mChanged = 0;
    int mFormatter = 0;
    int mConnected = 0;
    int mDisconnected = 0;
    int mNameKind = 0;
    std::vector<std::pair<QString, QString>> mNames;
};

// One sensor with one measurement on channel 1 of an interface, a hardware root that knows the channel,
// and a repository for the unit system and the run parameters.
class SensorMeasurementTest : public RepositoryTest
{
protected:
    // The sensor is given the interface's address; mInterface is declared before mSensor and so is
    // already constructed at that point.
    SensorMeasurementTest() : mSensor(1, &mInterface)
    {
        mChannel.mInterface = &mInterface;
        mChannel.mSensor = &mSensor;
        // The links go both ways: the channel points to its interface and sensor, and the
        // interface and the root list the channel.
        mInterface.mChannels = {&mChannel};
        mRoot.mChannels = {&mChannel};
    }
    // The measurement goes before the repository is torn down, because it depends on it for the
    // unit system and the run parameters.
    void TearDown() override
    {
        mMeasurement.reset();
        RepositoryTest::TearDown();
    }

    FakeHardwareMeasurement& Hardware() { return mSensor.At(0); }

    // A real sensor measurement attached to the hardware measurement.
    ZSensorMeasurement& Attach()
    {
        // A second call makes the new measurement first and then destroys the old one, so a
        // reference returned earlier is no longer valid afterwards. The id is that of the hardware
        // measurement each time.
        mMeasurement = std::make_unique<ZSensorMeasurement>(Hardware().mEUID);
        EXPECT_TRUE(mMeasurement->AttachHardwareMeasurement(&Hardware()));
        return *mMeasurement;
    }

    // A run recorded from the stream in that mode; null when no data set was made.
    ZDataSet* Record(const QUuid& runId, int32_t mode, const std::vector<std::pair<double, double>>& pairs)
    {
        // Data group 1, group number 1 and an end limit of 0.0, which means none: the data set
        // then answers DBL_MAX.
        mMeasurement->BeginRecording(runId, 1, 1, mode, 0.0, false, 0.0, true);
        // BeginRecording returns nothing, so the data set is looked up by the run's id. Null tells
        // that the measurement was not ready to record, and then no samples are sent.
        ZDataSet* dataSet = mMeasurement->GetDataSet(runId);
        if (dataSet != nullptr) {
            // The samples are in the data set when Emit returns, so tests can read it directly
            // afterwards.
            Hardware().Emit(pairs);
        }
        return dataSet;
    }

    // The times (independent) or values of every point of the data set.
    static std::vector<double> Column(const ZDataSet& dataSet, bool independent)
    {
        std::vector<double> column;
        for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
            ZStoredValue value;
            EXPECT_EQ(independent ? dataSet.GetIndependentValue(i, value) : dataSet.GetValue(i, value), 0u);
            column.push_back(value.GetValue());
        }
        return column;
    }
    static std::vector<double> Values(const ZDataSet& dataSet) { return Column(dataSet, false); }

    // Declared first, so the formats are set before the other members are built and restored only
    // after those are gone.
    LabelFormatScope mFormats;
    FakeHardwareRoot mRoot;
    FakeHardwareInterface mInterface;
    FakeInterfaceChannel mChannel;
    FakeHardwareSensor mSensor;
    std::unique_ptr<ZSensorMeasurement> mMeasurement;
};

// ---- Attaching ----

TEST_F(SensorMeasurementTest, AttachChoosesTheUnitOfTheRepositoryUnitSystem)
{
    // Has to be in place before Attach, as that is where the unit is chosen.
    FakeUnitDefaults defaults;
    // Unit system -1 keeps the unit of the hardware, 0 takes the datasheet default and 1 the US
    // default.
    const struct Case
    {
        int32_t unitSystem;
        UnitType unit;
    } cases[] = {{-1, kVolt}, {0, kDatasheetDefault}, {1, kDatasheetUSDefault}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitSystem);
        mRepository->SetUnitSystem(c.unitSystem);
        ZSensorMeasurement& measurement = Attach();
        // The base unit stays that of the hardware in all three cases; only the unit in use
        // follows the unit system.
        EXPECT_EQ(measurement.GetBaseUnit(), kVolt);
        EXPECT_EQ(measurement.GetUnit(), c.unit);
        EXPECT_EQ(measurement.GetGenericType(), Hardware().mMeasurementType);
        EXPECT_TRUE(measurement.GetShowUnits());
    }
}

TEST_F(SensorMeasurementTest, AttachHidesUnitsOfAMeasurementWithoutBaseUnit)
{
    // Set before Attach, since the attach decides whether units are shown; 0 means the measurement
    // has no base unit.
    Hardware().mUnitType = 0;
    EXPECT_FALSE(Attach().GetShowUnits());
}

TEST_F(SensorMeasurementTest, AttachRefusesNullAndASecondHardwareMeasurement)
{
    // The id is not that of the hardware measurement: attaching does not require the two to match.
    ZSensorMeasurement measurement(QUuid::createUuid());
    EXPECT_FALSE(measurement.AttachHardwareMeasurement(nullptr));
    EXPECT_EQ(measurement.GetHardwareMeasurement(), nullptr);
    FakeHardwareSensor other;
    ASSERT_TRUE(measurement.AttachHardwareMeasurement(&Hardware()));
    // The first hardware measurement has to be detached before another can take its place; the
    // refused call leaves it attached.
    EXPECT_FALSE(measurement.AttachHardwareMeasurement(&other.At(0)));
    EXPECT_EQ(measurement.GetHardwareMeasurement(), &Hardware());
    EXPECT_EQ(measurement.GetSensor(), &mSensor);
}

TEST_F(SensorMeasurementTest, RealMeasurementTakesMissingNamesAndVirtualCopyKeepsItsOwn)
{
    Hardware().mChannelLabel = QStringLiteral("A");
    Hardware().mVisible = false;

    ZSensorMeasurement fresh(QUuid::createUuid());
    ASSERT_TRUE(fresh.AttachHardwareMeasurement(&Hardware()));
    EXPECT_EQ(fresh.GetLongName(), QStringLiteral("Voltage"));
    EXPECT_EQ(fresh.GetMeasurementName(), QStringLiteral("Voltage"));
    EXPECT_EQ(fresh.GetShortName(), QStringLiteral("V"));
    EXPECT_EQ(fresh.GetSymbolName(), QStringLiteral("U"));
    EXPECT_FALSE(fresh.IsVisible());
    EXPECT_EQ(fresh.GetChannelLabel(), QStringLiteral("A"));

    ZSensorMeasurement named(QUuid::createUuid());
    // Names are filled in one by one: the long name set before the attach stays, while the empty
    // short name is taken from the hardware.
    named.SetLongName(QStringLiteral("Cell voltage"));
    ASSERT_TRUE(named.AttachHardwareMeasurement(&Hardware()));
    EXPECT_EQ(named.GetLongName(), QStringLiteral("Cell voltage"));
    EXPECT_EQ(named.GetShortName(), QStringLiteral("V"));

    // The second id makes this a virtual copy of that measurement. Attaching gives it the hardware
    // but no names, no channel label and no visibility, so it stays visible although the hardware
    // measurement is hidden.
    ZSensorMeasurement copy(QUuid::createUuid(), fresh.GetEUID());
    copy.SetLongName(QStringLiteral("Copy"));
    ASSERT_TRUE(copy.AttachHardwareMeasurement(&Hardware()));
    EXPECT_EQ(copy.GetLongName(), QStringLiteral("Copy"));
    EXPECT_TRUE(copy.GetShortName().isEmpty());
    EXPECT_TRUE(copy.GetSymbolName().isEmpty());
    EXPECT_TRUE(copy.IsVisible());
    EXPECT_TRUE(copy.GetChannelLabel().isEmpty());
    EXPECT_EQ(copy.GetRealMeasurementID(), fresh.GetEUID());
    EXPECT_EQ(copy.GetDataGroup(), 1);
}

TEST_F(SensorMeasurementTest, AttachTakesDisplayRangeAccuracyAndFormatFromTheHardware)
{
    // Modes 0 to 3 are taken as they are and 5 becomes 1. The digits are held between 0 and 15, so
    // 40 gives 15 and -2 gives 0.
    const struct Case
    {
        int32_t hardwareMode;
        double digits;
        int mode;
        int digitCount;
    } cases[] = {{2, 4.0, 2, 4}, {0, 3.0, 0, 3}, {5, 1.0, 1, 1}, {1, 40.0, 1, 15}, {3, -2.0, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareMode);
        Hardware().mOutputFormatMode = c.hardwareMode;
        Hardware().mPrecision = c.digits;
        // A new measurement for each case, as the format is taken over when the hardware is
        // attached.
        ZSensorMeasurement& measurement = Attach();
        EXPECT_EQ(measurement.GetNumberFormatter().GetOutputFormatMode(), c.mode);
        EXPECT_EQ(measurement.GetNumberFormatter().GetDigitCount(), c.digitCount);
        EXPECT_DOUBLE_EQ(measurement.GetDefaultAccuracy(), Hardware().mAccuracy);
        EXPECT_DOUBLE_EQ(measurement.GetDefaultMinimumDisplayValue(), Hardware().mTypicalMinimum);
        EXPECT_DOUBLE_EQ(measurement.GetDefaultMaximumDisplayValue(), Hardware().mTypicalMaximum);
        EXPECT_DOUBLE_EQ(measurement.GetResolution(), Hardware().mResolution);
    }
}

TEST_F(SensorMeasurementTest, WithoutHardwareEveryQueryAnswersItsFallback)
{
    ZSensorMeasurement measurement(QUuid::createUuid());
    // Values the failing query must leave alone: it reports the missing connection only through
    // its result.
    ZStoredValue minimum(3.0);
    ZStoredValue maximum(4.0);
    EXPECT_EQ(measurement.GetLiveValue(minimum, maximum),
              static_cast<uint32_t>(DataErrorCode::NoDataConnection));
    EXPECT_EQ(minimum.GetValue(), 3.0);
    EXPECT_EQ(maximum.GetValue(), 4.0);
    EXPECT_EQ(measurement.GetSensor(), nullptr);
    EXPECT_FALSE(measurement.IsReadyToRecord());
    EXPECT_FALSE(measurement.IsIonSelective());
    EXPECT_DOUBLE_EQ(measurement.GetResolution(), 1e-8);
    EXPECT_EQ(measurement.GetSamplePeriod(), 0.0);
    EXPECT_FALSE(measurement.IsRegularlySampled());
    EXPECT_FALSE(measurement.HasRunSamplePeriods());
    EXPECT_EQ(measurement.GetIndependentVariableType(), 0);
    EXPECT_DOUBLE_EQ(measurement.GetIndependentAccuracy(), measurement.GetDefaultAccuracy());
    // Starts as true, so the check below shows that the query sets it to false even when it has no
    // answer to give.
    bool prefer = true;
    EXPECT_FALSE(measurement.GetStoredNamesPreference(prefer));
    EXPECT_FALSE(prefer);
}

TEST_F(SensorMeasurementTest, SensorStateEventFollowsTheConnection)
{
    ZSensorMeasurement& measurement = Attach();
    EventLog log;
    log.Watch(measurement);
    // Raised three times: with the sensor connected, with it disconnected and with no hardware at
    // all. The last counts as disconnected too, which makes one event of the first kind and two of
    // the second.
    measurement.RaiseSensorStateEvent();
    mSensor.mConnected = false;
    measurement.RaiseSensorStateEvent();
    measurement.DetachHardwareMeasurement();
    measurement.RaiseSensorStateEvent();
    EXPECT_EQ(log.mConnected, 1);
    EXPECT_EQ(log.mDisconnected, 2);
}

TEST_F(SensorMeasurementTest, OnlyTheUserDefinedSensorTakesTypeAndUnitAndTellsItsCalibration)
{
    // Both numbers have to fit: neither sensor 20165 with measurement 1 nor measurement 5 on
    // sensor 100 is enough.
    const struct Case
    {
        int32_t sensorId;
        int32_t measurementId;
        bool allowed;
    } cases[] = {{20165, 5, true}, {20165, 1, false}, {100, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensorId * 10 + c.measurementId);
        mSensor.mSensorID = c.sensorId;
        Hardware().mID = c.measurementId;
        // The fake outlives the case and remembers what it was told, so it is reset; -1 and an
        // empty text then mean that nothing arrived.
        Hardware().mCalibrationType = -1;
        Hardware().mCalibrationUnit = -1;
        Hardware().mCalibrationCustomUnit.clear();
        Hardware().mCalibrationTypeText.clear();
        ZSensorMeasurement& measurement = Attach();
        EXPECT_EQ(measurement.AllowsUserDefinedType(), c.allowed);
        EXPECT_EQ(measurement.AcceptsCustomUnit(), c.allowed);
        EXPECT_EQ(measurement.AcceptsBaseUnitChange(), c.allowed);

        // Where the type may be chosen, the request changes the measurement and goes on to the
        // hardware's calibration. Elsewhere it is ignored as a whole: the type stays that of the
        // hardware, and the hardware is told nothing.
        measurement.SetGenericTypeAndBaseUnit(30, 0x0900, true, false);
        EXPECT_EQ(measurement.GetGenericType(), c.allowed ? 30 : Hardware().mMeasurementType);
        EXPECT_EQ(Hardware().mCalibrationType, c.allowed ? 30 : -1);
        EXPECT_EQ(Hardware().mCalibrationUnit, c.allowed ? 0x0900 : -1);

        measurement.SetGenericTypeWithCustomUnit(1000, QStringLiteral("drops"), false);
        EXPECT_EQ(Hardware().mCalibrationCustomUnit, c.allowed ? QStringLiteral("drops") : QString());
        // The result tells whether the text was taken, so a caller can see the refusal, which the
        // two setters above do not report here.
        EXPECT_EQ(measurement.SetCustomGenMeasTypeString(QStringLiteral("Rain")), c.allowed);
        EXPECT_EQ(measurement.GetCustomGenMeasTypeString(), c.allowed ? QStringLiteral("Rain") : QString());
        EXPECT_EQ(Hardware().mCalibrationTypeText, c.allowed ? QStringLiteral("Rain") : QString());
    }
}

TEST_F(SensorMeasurementTest, OpenKeepsTheHardwareTypeUnlessTheUserMayDefineIt)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral(
        "<DataSource GenericType=\"1000\" CustomGenMeasTypeString=\"Rain\" BaseUnit=\"2304\"/>")));
    // For an ordinary sensor the stored type 1000 gives way to the hardware's own type. The file
    // still opens, and the hardware is not told of the difference.
    ZSensorMeasurement& fixed = Attach();
    ASSERT_TRUE(fixed.Open(document.documentElement()));
    EXPECT_EQ(fixed.GetGenericType(), Hardware().mMeasurementType);
    EXPECT_EQ(Hardware().mCalibrationType, -1);

    mSensor.mSensorID = 20165;
    Hardware().mID = 5;
    // This replaces the measurement that the reference above points to, so that one must not be
    // used from here on.
    ZSensorMeasurement& userDefined = Attach();
    // Opening does more than restore the measurement: type, type text and base unit are passed on
    // to the hardware, just as when the user sets them.
    ASSERT_TRUE(userDefined.Open(document.documentElement()));
    EXPECT_EQ(userDefined.GetGenericType(), 1000);
    EXPECT_EQ(Hardware().mCalibrationType, 1000);
    EXPECT_EQ(Hardware().mCalibrationTypeText, QStringLiteral("Rain"));
    EXPECT_EQ(Hardware().mCalibrationUnit, 2304);
}

TEST_F(SensorMeasurementTest, SensorAnswersNamePreferenceAndIonSelectivity)
{
    mSensor.mSensorID = 21000;
    mSensor.mPhotogateTimer = true;
    Hardware().mISE = true;
    ZSensorMeasurement& measurement = Attach();
    // Starts as false, so a query that returned true without writing the preference would be
    // noticed.
    bool prefer = false;
    EXPECT_TRUE(measurement.GetStoredNamesPreference(prefer));
    EXPECT_TRUE(prefer);
    EXPECT_TRUE(measurement.IsIonSelective());
}

// ---- Channel labels ----

TEST_F(SensorMeasurementTest, DisplayedLongNameCarriesTheChannelLabelInTheRightForm)
{
    // With type 7 the label and the device follow the name in that order. Type 1030 shows the
    // device in place of the label. Type 1057 takes the port form: channel 1 leaves the device
    // out, channel 0 with split kinds adds it as a second port, and channel 2 shows the device
    // alone. The plain flag swaps the channel form for the one without "Ch".
    const struct Case
    {
        const char* what;
        bool show;
        const char* label;
        bool plain;
        int32_t interfaceType;
        const char* device;
        int32_t channel;
        bool split;
        const char* expected;
    } cases[] = {
        {"label hidden", false, "A", false, 7, nullptr, 1, false, "Voltage"},
        {"channel form", true, "A", false, 7, nullptr, 1, false, "Voltage, Ch A"},
        {"plain form", true, "A", true, 7, nullptr, 1, false, "Voltage, A"},
        {"no label", true, "", false, 7, nullptr, 1, false, "Voltage"},
        {"wired device", true, "A", false, 7, "Lab 1", 1, false, "Voltage, Ch A, Lab 1"},
        {"wireless device", true, "A", false, 1030, "Lab 1", 1, false, "Voltage, Lab 1"},
        {"device, no label", true, "", false, 7, "Lab 1", 1, false, "Voltage, Lab 1"},
        {"port", true, "A", false, 1057, "Lab 1", 1, false, "Voltage, Port A"},
        {"port, kind split", true, "A", false, 1057, "Lab 1", 0, true, "Voltage, Port A, Port Lab 1"},
        {"port without device", true, "A", false, 1057, nullptr, 0, false, "Voltage, Port A"},
        {"device channel", true, "A", false, 1057, "Lab 1", 2, false, "Voltage, Lab 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hardware().mChannelLabel = QString::fromLatin1(c.label);
        Hardware().mChannelFlag = c.plain;
        mInterface.mType = c.interfaceType;
        // The flag is needed beside the text, because a null text turns into an empty string and
        // could not tell a missing device label from an empty one.
        mInterface.mHasDeviceLabel = c.device != nullptr;
        mInterface.mDeviceLabel = QString::fromLatin1(c.device);
        mChannel.mChannelID = c.channel;
        mRoot.mSplit = c.split;
        ZSensorMeasurement& measurement = Attach();
        measurement.SetShowChannelLabel(c.show);
        EXPECT_EQ(measurement.GetDisplayLongName(), QString::fromLatin1(c.expected));
        // The bare name matches whatever is shown, and so does the full displayed name, so a
        // lookup works with either of them.
        EXPECT_TRUE(measurement.MatchesLongName(QStringLiteral("Voltage")));
        EXPECT_TRUE(measurement.MatchesLongName(measurement.GetDisplayLongName()));
    }
}

TEST_F(SensorMeasurementTest, NamesByKindShortNameAndSymbolCarryTheLabelAsAsked)
{
    Hardware().mChannelLabel = QStringLiteral("A");
    ZSensorMeasurement& measurement = Attach();
    // The flag applies the label whether or not it is shown; the symbol takes the plain form.
    EXPECT_EQ(measurement.GetName(2, 1), QStringLiteral("Voltage, Ch A"));
    // The first argument picks the name, 2 for the long name and 3 for the symbol; bit 1 of the
    // second adds the channel label.
    EXPECT_EQ(measurement.GetName(3, 1), QStringLiteral("U, A"));
    // Bit 8 adds the symbol through the label format, after the channel label: "Voltage, Ch A"
    // first, then " | U".
    EXPECT_EQ(measurement.GetName(2, 1 | 8), QStringLiteral("Voltage, Ch A | U"));
    EXPECT_EQ(measurement.GetName(2, 0), QStringLiteral("Voltage"));
    EXPECT_EQ(measurement.GetDisplayShortName(), QStringLiteral("V"));
    // Unlike GetName, matching goes by what is displayed: the labelled form is recognised only
    // once the label is shown.
    EXPECT_FALSE(measurement.MatchesShortName(QStringLiteral("V, Ch A")));
    measurement.SetShowChannelLabel(true);
    EXPECT_EQ(measurement.GetDisplayShortName(), QStringLiteral("V, Ch A"));
    EXPECT_TRUE(measurement.MatchesShortName(QStringLiteral("V, Ch A")));
    // Showing the channel label does not reach the symbol, which has a switch of its own.
    EXPECT_EQ(measurement.GetDisplaySymbolName(), QStringLiteral("U"));

    EventLog log;
    log.Watch(measurement);
    // The second call changes nothing and raises nothing, so the log holds one change, of kind 3,
    // with the displayed symbol before and after.
    measurement.SetShowChannelLabelInSymbol(true);
    measurement.SetShowChannelLabelInSymbol(true);
    EXPECT_EQ(measurement.GetDisplaySymbolName(), QStringLiteral("U, A"));
    ASSERT_EQ(log.mNames.size(), 1u);
    EXPECT_EQ(log.mNames[0], std::make_pair(QStringLiteral("U"), QStringLiteral("U, A")));
    EXPECT_EQ(log.mNameKind, 3);
}

TEST_F(SensorMeasurementTest, ShowingTheLabelAlwaysAnnouncesAndSettingTheSameLabelDoesNot)
{
    ZSensorMeasurement& measurement = Attach();
    EventLog log;
    log.Watch(measurement);
    // Announced twice although the label was hidden all along: this setter does not compare.
    // SetChannelLabel does, so its two calls add just one event, 2 + 1 = 3.
    measurement.SetShowChannelLabel(false);
    measurement.SetShowChannelLabel(false);
    EXPECT_EQ(log.mChanged, 2);
    measurement.SetChannelLabel(QStringLiteral("B"));
    measurement.SetChannelLabel(QStringLiteral("B"));
    EXPECT_EQ(log.mChanged, 3);
    EXPECT_EQ(measurement.GetChannelLabel(), QStringLiteral("B"));
}

// ---- Number format and colour from the hardware ----

TEST_F(SensorMeasurementTest, HardwareDigitsApplyUntilTheUserChangesTheFormat)
{
    ZSensorMeasurement& measurement = Attach();
    EventLog log;
    log.Watch(measurement);
    // A change at the hardware is followed without a formatter event, so listeners are not told of
    // it this way.
    Hardware().ChangeDigits(5);
    EXPECT_EQ(measurement.GetNumberFormatter().GetDigitCount(), 5);
    EXPECT_EQ(log.mFormatter, 0);

    // A copy of the formatter in use with nothing but the digits changed, so that only the flag
    // for the digits is set. Mode and digits are tracked apart.
    ZNumberFormatter digitsOnly = measurement.GetNumberFormatter();
    digitsOnly.SetDigitCount(3);
    measurement.SetNumberFormatter(digitsOnly);
    EXPECT_TRUE(measurement.GetUserChangedDigitsCount());
    EXPECT_FALSE(measurement.GetUserChangedOutputFormatMode());
    EXPECT_EQ(log.mFormatter, 1);
    // The user's 3 digits now stand, and the 7 from the hardware is ignored.
    Hardware().ChangeDigits(7);
    EXPECT_EQ(measurement.GetNumberFormatter().GetDigitCount(), 3);

    ZNumberFormatter otherMode = measurement.GetNumberFormatter();
    otherMode.SetOutputFormatMode(ZNumberFormatter::kSignificantFigures);
    measurement.SetNumberFormatter(otherMode);
    EXPECT_TRUE(measurement.GetUserChangedOutputFormatMode());
    // Neither flag is cleared by a later formatter equal to the hardware's.
    measurement.SetNumberFormatter(digitsOnly);
    EXPECT_TRUE(measurement.GetUserChangedDigitsCount());
    EXPECT_TRUE(measurement.GetUserChangedOutputFormatMode());
}

TEST_F(SensorMeasurementTest, DetachedMeasurementNoLongerFollowsTheHardware)
{
    ZSensorMeasurement& measurement = Attach();
    measurement.DetachHardwareMeasurement();
    EXPECT_EQ(measurement.GetHardwareMeasurement(), nullptr);
    Hardware().ChangeDigits(6);
    Hardware().ChangePreferredColor(true, ZColor(0xff0000u));
    // Still the two digits taken at the attach: a detach keeps what was taken over, including the
    // names, and only ends the following.
    EXPECT_EQ(measurement.GetNumberFormatter().GetDigitCount(), 2);
    EXPECT_FALSE(measurement.GetUsePreferredColor());
    EXPECT_EQ(measurement.GetLongName(), QStringLiteral("Voltage"));
    // A second detach is allowed and finds nothing to let go of.
    measurement.DetachHardwareMeasurement();
}

TEST_F(SensorMeasurementTest, HardwareColourAppliesOnlyWhileNoPreferredColourIsUsed)
{
    const ZColor red(0xff0000u);
    const ZColor blue(0x0000ffu);
    ZSensorMeasurement& measurement = Attach();
    // Taking over the first colour also sets the flag that a preferred colour is in use. That flag
    // then blocks the next one, so blue does not replace red.
    Hardware().ChangePreferredColor(true, red);
    EXPECT_TRUE(measurement.GetUsePreferredColor());
    EXPECT_EQ(measurement.GetPreferredColor(), red);
    Hardware().ChangePreferredColor(true, blue);
    EXPECT_EQ(measurement.GetPreferredColor(), red);
}

// ---- Experiment XML ----

TEST_F(SensorMeasurementTest, SaveWritesNameDifferencesAndTheRealIdOnlyWhereTheyApply)
{
    Hardware().mChannelLabel = QStringLiteral("A");
    ZSensorMeasurement& real = Attach();
    QDomDocument document;
    QDomElement element = Saved(real, document);
    EXPECT_EQ(element.attribute(QStringLiteral("ChannelIDName")), QStringLiteral("A"));
    EXPECT_EQ(element.attribute(QStringLiteral("ShowChannelIDName")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.attribute(QStringLiteral("UserChangedOutputFormatMode")), QStringLiteral("FALSE"));
    EXPECT_EQ(element.attribute(QStringLiteral("UserChangedDigitsCount")), QStringLiteral("FALSE"));
    // These attributes are written only where they apply. Their absence says that the names are
    // still those of the hardware and that this is no virtual copy.
    for (const char* name :
         {"LongNameDiffers", "ShortNameDiffers", "SymbolNameDiffers", "RealSensorMeasurementID"}) {
        EXPECT_FALSE(element.hasAttribute(QString::fromLatin1(name))) << name;
    }

    real.SetShortName(QStringLiteral("Vc"));
    QDomDocument renamed;
    element = Saved(real, renamed);
    // The names are compared one by one, so a new short name marks only the short name as
    // different.
    EXPECT_EQ(element.attribute(QStringLiteral("ShortNameDiffers")), QStringLiteral("TRUE"));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("LongNameDiffers")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("SymbolNameDiffers")));

    const QUuid realId = real.GetEUID();
    // Never attached, so the real id can only come from the constructor argument.
    ZSensorMeasurement copy(QUuid::createUuid(), realId);
    QDomDocument copied;
    element = Saved(copy, copied);
    EXPECT_EQ(element.attribute(QStringLiteral("RealSensorMeasurementID")), realId.toString());
}

TEST_F(SensorMeasurementTest, OpenRestoresWhatSaveWrote)
{
    Hardware().mChannelLabel = QStringLiteral("A");
    const QUuid realId = QUuid::createUuid();
    ZSensorMeasurement copy(QUuid::createUuid(), realId);
    ASSERT_TRUE(copy.AttachHardwareMeasurement(&Hardware()));
    copy.SetChannelLabel(QStringLiteral("Left"));
    copy.SetShowChannelLabel(true);
    // Going from 2 to 4 digits in the same mode counts as a change by the user and sets the flag
    // for the digits alone.
    ZNumberFormatter formatter = copy.GetNumberFormatter();
    formatter.SetDigitCount(4);
    copy.SetNumberFormatter(formatter);
    QDomDocument document;
    const QDomElement element = Saved(copy, document);

    ZSensorMeasurement loaded;
    // The form made for loading starts in group 4095; Open then replaces it with 1.
    EXPECT_EQ(loaded.GetDataGroup(), 4095);
    // No hardware is attached to this one, so what is checked below can only have come from the
    // element.
    ASSERT_TRUE(loaded.Open(element));
    EXPECT_EQ(loaded.GetEUID(), copy.GetEUID());
    EXPECT_EQ(loaded.GetRealMeasurementID(), realId);
    EXPECT_EQ(loaded.GetDataGroup(), 1);
    EXPECT_EQ(loaded.GetChannelLabel(), QStringLiteral("Left"));
    EXPECT_TRUE(loaded.GetShowChannelLabel());
    EXPECT_TRUE(loaded.GetUserChangedDigitsCount());
    EXPECT_FALSE(loaded.GetUserChangedOutputFormatMode());
    EXPECT_EQ(loaded.GetNumberFormatter().GetDigitCount(), 4);
}

TEST_F(SensorMeasurementTest, OpenWithoutUserChangeFlagsComparesTheFormatWithTheHardware)
{
    // Without stored flags, any part of the format that differs from the hardware counts as
    // changed by the user. Mode and digits are judged apart: hardware digits 5 against 2 set only
    // the second flag.
    const struct Case
    {
        const char* what;
        int32_t hardwareMode;
        double hardwareDigits;
        bool modeChanged;
        bool digitsChanged;
    } cases[] = {
        {"same as hardware", 1, 2.0, false, false},
        {"hardware in another mode", 2, 2.0, true, false},
        {"hardware with other digits", 1, 5.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDomDocument document;
        // The element has neither of the two flags, which is what makes Open compare the formats.
        ASSERT_TRUE(document.setContent(QStringLiteral("<DataSource LongName=\"Voltage\"/>")));
        // Attached with two fixed decimals; the hardware changes its mind before the file is opened.
        Hardware().mOutputFormatMode = ZNumberFormatter::kFixedDecimals;
        Hardware().mPrecision = 2.0;
        ZSensorMeasurement& measurement = Attach();
        // Only the fields of the fake are changed and no event is raised, so the measurement keeps
        // its two fixed decimals and the difference first shows in Open.
        Hardware().mOutputFormatMode = c.hardwareMode;
        Hardware().mPrecision = c.hardwareDigits;
        ASSERT_TRUE(measurement.Open(document.documentElement()));
        ASSERT_EQ(measurement.GetNumberFormatter().GetOutputFormatMode(), ZNumberFormatter::kFixedDecimals);
        ASSERT_EQ(measurement.GetNumberFormatter().GetDigitCount(), 2);
        EXPECT_EQ(measurement.GetUserChangedOutputFormatMode(), c.modeChanged);
        EXPECT_EQ(measurement.GetUserChangedDigitsCount(), c.digitsChanged);
    }
}

TEST_F(SensorMeasurementTest, OpenKeepsTheChannelLabelOfADemonstrationDevice)
{
    Hardware().mChannelLabel = QStringLiteral("A");
    mInterface.mVirtual = true;
    ZSensorMeasurement& measurement = Attach();
    QDomDocument document;
    // The same element is opened twice, so the two results differ only through the kind of
    // interface.
    ASSERT_TRUE(document.setContent(QStringLiteral("<DataSource ChannelIDName=\"Stored\"/>")));
    ASSERT_TRUE(measurement.Open(document.documentElement()));
    EXPECT_EQ(measurement.GetChannelLabel(), QStringLiteral("A"));

    mInterface.mVirtual = false;
    // Now that the interface is no virtual one, the stored label replaces the "A" taken over at
    // the attach.
    ZSensorMeasurement& wired = Attach();
    ASSERT_TRUE(wired.Open(document.documentElement()));
    EXPECT_EQ(wired.GetChannelLabel(), QStringLiteral("Stored"));
}

// ---- Recording ----

TEST_F(SensorMeasurementTest, RecordingFillsTheRunFromTheStream)
{
    // Equal steps with a usable period are kept as an interval from which the times are worked
    // out. All other runs keep the time of each sample in a value cache.
    const struct Case
    {
        const char* what;
        bool periodic;
        double period;
        std::vector<std::pair<double, double>> pairs;
        int storageKind;
    } cases[] = {
        {"regular", true, 0.1, {{0.0, 1.0}, {0.1, 2.0}, {0.2, 3.0}}, StorageKind::Interval},
        {"irregular", false, 0.1, {{0.0, 1.0}, {0.15, 2.0}, {0.4, 3.0}}, StorageKind::ValueCache},
        // Times made from a period of 0 would all be the start: each sample keeps its own.
        {"regular without a period",
         true,
         0.0,
         {{0.0, 1.0}, {0.15, 2.0}, {0.4, 3.0}},
         StorageKind::ValueCache},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hardware().mPeriodic = c.periodic;
        Hardware().mSamplePeriod = c.period;
        ZSensorMeasurement& measurement = Attach();
        const QUuid runId = QUuid::createUuid();
        ZDataSet* dataSet = Record(runId, 1, c.pairs);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(measurement.GetRecordingDataSet(), dataSet);
        EXPECT_EQ(measurement.GetRecordingMode(), 1);
        EXPECT_EQ(dataSet->GetDataGroup(), 1);
        EXPECT_EQ(dataSet->GetDataGroupNumber(), 1);
        EXPECT_TRUE(dataSet->IsReadOnly());
        EXPECT_TRUE(dataSet->IsLiveRecording());
        EXPECT_EQ(dataSet->GetIndVarType(), 1);
        EXPECT_EQ(dataSet->GetSegment(0)->GetIndependentStorage()->GetStorageType(), c.storageKind);
        ASSERT_EQ(dataSet->GetCount(), 3u);
        const std::vector<double> times = Column(*dataSet, true);
        // Compared with a tolerance, because a time worked out from the period, such as 2 * 0.1,
        // need not equal the literal exactly.
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i], c.pairs[i].first, 1e-9);
        }
        EXPECT_EQ(Values(*dataSet), (std::vector<double>{1.0, 2.0, 3.0}));

        measurement.EndRecordingWithoutLimit();
        EXPECT_EQ(measurement.GetRecordingDataSet(), nullptr);
        EXPECT_EQ(measurement.GetRecordingMode(), 0);
        EXPECT_FALSE(dataSet->IsLiveRecording());
        // The hardware goes on sending after the run has ended, and this sample must not reach the
        // finished data set.
        Hardware().Emit({{0.5, 9.0}});
        EXPECT_EQ(dataSet->GetCount(), 3u);
    }
}

TEST_F(SensorMeasurementTest, ANewRunTakesTheStreamFromARunThatWasNeverEnded)
{
    Attach();
    // This run is left recording on purpose of the check: the next BeginRecording has to end it.
    ZDataSet* first = Record(QUuid::createUuid(), 1, {{0.0, 1.0}});
    ASSERT_NE(first, nullptr);
    ZDataSet* second = Record(QUuid::createUuid(), 1, {{0.0, 2.0}, {0.1, 3.0}});
    ASSERT_NE(second, nullptr);
    // The stream is moved to the new run and not shared: the first keeps its one sample and
    // receives neither 2.0 nor 3.0.
    EXPECT_EQ(Values(*first), (std::vector<double>{1.0}));
    EXPECT_FALSE(first->IsLiveRecording());
    EXPECT_EQ(Values(*second), (std::vector<double>{2.0, 3.0}));
}

TEST_F(SensorMeasurementTest, ResumingAnotherRunOrNoneLetsGoOfTheRunRecording)
{
    // The second pass resumes a run the measurement holds, the first asks for an id it does not
    // know.
    for (bool known : {false, true}) {
        SCOPED_TRACE(known);
        ZSensorMeasurement& measurement = Attach();
        const QUuid earlier = QUuid::createUuid();
        ZDataSet* resumed = Record(earlier, 1, {{0.0, 1.0}});
        ASSERT_NE(resumed, nullptr);
        measurement.EndRecordingWithoutLimit();
        ZDataSet* recording = Record(QUuid::createUuid(), 1, {{0.0, 2.0}});
        ASSERT_NE(recording, nullptr);

        // The run that is recording is let go in both cases. With a known id the sample 3.0 goes
        // to the resumed run; with an unknown one nothing is recording any more and the sample is
        // lost.
        measurement.SetRecordingDataSet(known ? earlier : QUuid::createUuid(), 1);
        Hardware().Emit({{0.5, 3.0}});

        EXPECT_FALSE(recording->IsLiveRecording());
        EXPECT_EQ(Values(*recording), (std::vector<double>{2.0}));
        EXPECT_EQ(Values(*resumed), known ? (std::vector<double>{1.0, 3.0}) : (std::vector<double>{1.0}));
    }
}

TEST_F(SensorMeasurementTest, ManualAndPreStartRunsMarkTheirValuesAsPreviews)
{
    // Modes 2 and 4 mark what they record as previews and mode 1 does not. The last case shows
    // that SetNeverPreviews goes before the mode.
    const struct Case
    {
        int32_t mode;
        bool neverPreviews;
        bool marked;
    } cases[] = {{1, false, false}, {2, false, true}, {4, false, true}, {2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ZSensorMeasurement& measurement = Attach();
        measurement.SetNeverPreviews(c.neverPreviews);
        ZDataSet* dataSet = Record(QUuid::createUuid(), c.mode, {{0.0, 1.0}});
        ASSERT_NE(dataSet, nullptr);
        ZStoredValue value;
        ASSERT_EQ(dataSet->GetValue(0, value), 0u);
        // The attribute is a set of bits, so the preview bit is masked out before it is compared.
        EXPECT_EQ((value.GetAttribute() & StoredValueMark::kPreview) != 0, c.marked);
    }
}

TEST_F(SensorMeasurementTest, NotReadyToRecordMakesNoDataSetAndKeepsTheMode)
{
    const struct Case
    {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing. Each of them
        // breaks one condition for recording.
        void (*change)(FakeHardwareSensor&);
    } cases[] = {
        {"switched off", [](FakeHardwareSensor& sensor) { sensor.mTurnedOn = false; }},
        {"disconnected", [](FakeHardwareSensor& sensor) { sensor.mConnected = false; }},
        {"unavailable", [](FakeHardwareSensor& sensor) { sensor.At(0).mAvailable = false; }},
        {"disabled", [](FakeHardwareSensor& sensor) { sensor.At(0).mEnabled = false; }},
        {"no sensor", [](FakeHardwareSensor& sensor) { sensor.At(0).mSensor = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new sensor for each case, so that no more than one condition is broken at a time.
        FakeHardwareSensor sensor;
        c.change(sensor);
        ZSensorMeasurement measurement(QUuid::createUuid());
        // Attaching works in all these states, even without a sensor; they matter only when a run
        // is to begin.
        ASSERT_TRUE(measurement.AttachHardwareMeasurement(&sensor.At(0)));
        EXPECT_FALSE(measurement.IsReadyToRecord());
        measurement.BeginRecording(QUuid::createUuid(), 1, 1, 1, 0.0, false, 0.0, true);
        EXPECT_EQ(measurement.GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
        // The refusal comes before the mode is taken, so the measurement does not claim to be in
        // mode 1 without a data set.
        EXPECT_EQ(measurement.GetRecordingMode(), 0);
        EXPECT_EQ(measurement.GetRecordingDataSet(), nullptr);
    }
}

TEST_F(SensorMeasurementTest, RecordingWithoutStreamNeedsAHardwareMeasurement)
{
    ZSensorMeasurement detached(QUuid::createUuid());
    detached.BeginRecordingWithoutStream(QUuid::createUuid(), 1, 1, 1);
    EXPECT_EQ(detached.GetDataSetCount(ZDataMeasurement::kAllDataSets), 0);
    EXPECT_EQ(detached.GetRecordingDataSet(), nullptr);
    // The same rule holds for making the data set directly: without hardware there is none, and
    // the caller gets null.
    EXPECT_EQ(detached.CreateRecordingDataSet(QUuid::createUuid(), 1, 1), nullptr);
    // Ending without a run recording is allowed and does nothing visible.
    detached.EndRecordingWithoutLimit();

    // Attached but switched off: it records all the same, yet not from the stream.
    mSensor.mTurnedOn = false;
    ZSensorMeasurement& measurement = Attach();
    const QUuid runId = QUuid::createUuid();
    // The 3 is the group number of the new data set. Unlike BeginRecording, this call does not ask
    // whether the sensor is ready, only whether there is a hardware measurement.
    measurement.BeginRecordingWithoutStream(runId, 1, 3, 2);
    ZDataSet* dataSet = measurement.GetDataSet(runId);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(measurement.GetRecordingDataSet(), dataSet);
    EXPECT_EQ(dataSet->GetDataGroupNumber(), 3);
    EXPECT_TRUE(dataSet->IsLiveRecording());
    // The data set counts as recording but is not connected to the stream, so the sample does not
    // arrive.
    Hardware().Emit({{0.0, 1.0}});
    EXPECT_EQ(dataSet->GetCount(), 0u);
}

TEST_F(SensorMeasurementTest, PreviewGroupRunsKeepTheirGroupAndOthersTakeTheMeasurements)
{
    ZSensorMeasurement& measurement = Attach();
    const QUuid preview = QUuid::createUuid();
    // Group 1536 is kept, which sets preview runs apart from the measurement's ordinary data sets.
    measurement.BeginRecording(preview, 1536, 1, 1, 0.0, false, 0.0, true);
    ASSERT_NE(measurement.GetDataSet(preview), nullptr);
    EXPECT_EQ(measurement.GetDataSet(preview)->GetDataGroup(), 1536);
    measurement.EndRecordingWithoutLimit();
    const QUuid other = QUuid::createUuid();
    // Group 7 is not kept: the data set takes the measurement's own group 1. The 2.5 is the end
    // limit, which Record leaves at 0.0 for none.
    measurement.BeginRecording(other, 7, 2, 1, 0.0, false, 2.5, true);
    ASSERT_NE(measurement.GetDataSet(other), nullptr);
    EXPECT_EQ(measurement.GetDataSet(other)->GetDataGroup(), 1);
    EXPECT_TRUE(measurement.HasRecordingEndLimit());
    EXPECT_DOUBLE_EQ(measurement.GetDataSet(other)->GetEndLimit(), 2.5);
}

TEST_F(SensorMeasurementTest, SetRecordingModeSnapsTheEndToTheNearestSample)
{
    // The time is divided by the period, rounded and multiplied again: 1.26 / 0.5 = 2.52, so 3
    // periods and 1.5. Without a period there is nothing to round to, and 1.26 stays.
    const struct Case
    {
        const char* what;
        double period;
        double time;
        std::vector<std::pair<double, double>> pairs;
        double snapped;
    } cases[] = {
        {"half-second samples", 0.5, 1.26, {{0.0, 1.0}, {0.5, 1.0}, {1.0, 1.0}, {1.5, 1.0}, {2.0, 1.0}}, 1.5},
        {"no period", 0.0, 1.26, {{0.0, 1.0}, {1.0, 1.0}, {1.5, 1.0}, {2.0, 1.0}}, 1.26},
        // 5e9 samples: more than a 32-bit count holds.
        {"long run, short period", 1e-6, 5000.0000004, {{0.0, 1.0}, {5000.0, 1.0}, {6000.0, 1.0}}, 5000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hardware().mSamplePeriod = c.period;
        // The times are kept as sent. Counted in periods of 1e-6 from the start, the third sample
        // would not stand at 6000.0.
        Hardware().mPeriodic = false;
        ZSensorMeasurement& measurement = Attach();
        ZDataSet* dataSet = Record(QUuid::createUuid(), 1, c.pairs);
        ASSERT_NE(dataSet, nullptr);
        // DBL_MAX stands for no end limit; the second call below gives a real one of 3.0.
        measurement.SetRecordingMode(c.time, 0.0, 1, DBL_MAX);
        EXPECT_FALSE(dataSet->HasPendingStartPoint());
        // The offset is the snapped time with its sign turned, so that the chosen sample becomes
        // the new zero.
        EXPECT_NEAR(dataSet->GetIndependentOffset(), -c.snapped, 1e-9);
        EXPECT_FALSE(measurement.HasRecordingEndLimit());
        EXPECT_FALSE(measurement.IsRecording());
        measurement.SetRecordingMode(c.time, 0.0, 1, 3.0);
        EXPECT_TRUE(measurement.HasRecordingEndLimit());
        EXPECT_DOUBLE_EQ(dataSet->GetEndLimit(), 3.0);
    }
}

TEST_F(SensorMeasurementTest, SetRecordingModeDoesNothingWhenNotReady)
{
    ZSensorMeasurement& measurement = Attach();
    ZDataSet* dataSet = Record(QUuid::createUuid(), 1, {{0.0, 1.0}, {1.0, 1.0}});
    ASSERT_NE(dataSet, nullptr);
    // The connection is lost after the run has begun, so the data set exists and only the later
    // call is refused.
    mSensor.mConnected = false;
    measurement.SetRecordingMode(0.5, 0.0, 3, 2.0);
    // The whole call is dropped: neither mode 3 nor the limit of 2.0 nor a start point has
    // arrived.
    EXPECT_EQ(measurement.GetRecordingMode(), 1);
    EXPECT_FALSE(dataSet->HasPendingStartPoint());
    EXPECT_EQ(dataSet->GetEndLimit(), DBL_MAX);
}

TEST_F(SensorMeasurementTest, EndRecordingDuringReplayKeepsTheRecordingDataSet)
{
    ZSensorMeasurement& measurement = Attach();
    const QUuid runId = QUuid::createUuid();
    ASSERT_NE(Record(runId, 1, {{0.0, 1.0}}), nullptr);
    measurement.EndRecordingWithoutLimit();
    FakeReplayControl control;
    // The control lives on the stack, so the replay is detached before the test ends.
    measurement.AttachReplayControl(runId, &control);
    ASSERT_TRUE(measurement.IsInReplay());
    // During a replay the recording data set is the replayed run, and ending a recording must not
    // take it away. Only the detach clears it.
    measurement.EndRecordingWithoutLimit();
    EXPECT_EQ(measurement.GetRecordingDataSet(), measurement.GetDataSet(runId));
    measurement.DetachReplayControl();
    EXPECT_EQ(measurement.GetRecordingDataSet(), nullptr);
}

TEST_F(SensorMeasurementTest, ReplaceRecordedValueOnlyInManualRuns)
{
    ZSensorMeasurement& measurement = Attach();
    // With no run begun the mode is 0, so this is refused for its mode, just like the continuous
    // run below.
    EXPECT_EQ(measurement.ReplaceRecordedValue(0, ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::InvalidOperation));

    ZDataSet* dataSet = Record(QUuid::createUuid(), 1, {{0.0, 4.0}});
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(measurement.ReplaceRecordedValue(0, ZStoredValue(7.0)),
              static_cast<uint32_t>(DataErrorCode::InvalidOperation));
    EXPECT_EQ(Values(*dataSet), std::vector<double>{4.0});
    measurement.EndRecordingWithoutLimit();

    // Manual mode: the newest preview is kept at the given time.
    ZDataSet* manual = Record(QUuid::createUuid(), 2, {{0.0, 4.0}, {0.1, 5.0}});
    ASSERT_NE(manual, nullptr);
    // The run holds the previews 4.0 and 5.0. The newest value, 5.0, is kept as point 0 at the
    // given time 1.0 and loses its preview mark; the 4.0 is gone.
    EXPECT_EQ(measurement.ReplaceRecordedValue(0, ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::NoError));
    ZStoredValue kept;
    ASSERT_EQ(manual->GetValue(0, kept), 0u);
    EXPECT_EQ(kept.GetValue(), 5.0);
    EXPECT_EQ(kept.GetAttribute() & StoredValueMark::kPreview, 0u);
    ZStoredValue time;
    ASSERT_EQ(manual->GetIndependentValue(0, time), 0u);
    EXPECT_EQ(time.GetValue(), 1.0);

    ZSensorMeasurement detached(QUuid::createUuid());
    // Calls the base class directly to get into manual mode, because the sensor measurement's own
    // version does nothing without ready hardware. The mode check then passes, and the call fails
    // on the missing data set instead.
    detached.ZDataMeasurement::SetRecordingMode(0.0, 0.0, 2, DBL_MAX);
    EXPECT_EQ(detached.ReplaceRecordedValue(0, ZStoredValue(1.0)),
              static_cast<uint32_t>(DataErrorCode::UnitializedStorage));
}

TEST_F(SensorMeasurementTest, EndingARunRemovesTheTrailingPreviewsAndNothingElse)
{
    using Pairs = std::vector<std::pair<double, double>>;
    // In the second case 5.0 is kept at time 1.0, the later samples 6.0 and 7.0 are previews
    // behind it, and the end of the run takes off just those two. In the third nothing was kept,
    // so the run ends up empty.
    const struct Case
    {
        const char* name;
        int32_t mode;
        bool keepFirst; // a manual point is kept after the first samples
        Pairs first;
        Pairs later;
        std::vector<double> times;
        std::vector<double> values;
    } cases[] = {
        {"continuous run",
         1,
         false,
         {{0.0, 1.0}, {0.1, 2.0}},
         {{0.2, 3.0}},
         {0.0, 0.1, 0.2},
         {1.0, 2.0, 3.0}},
        {"manual run with a kept point",
         2,
         true,
         {{0.0, 4.0}, {0.1, 5.0}},
         {{1.5, 6.0}, {1.6, 7.0}},
         {1.0},
         {5.0}},
        {"manual run without a kept point", 2, false, {{0.0, 4.0}}, {{0.1, 5.0}}, {}, {}},
    };
    // Times kept in a value cache, so the flush goes through both value caches of the run.
    Hardware().mPeriodic = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZSensorMeasurement& measurement = Attach();
        ZDataSet* dataSet = Record(QUuid::createUuid(), c.mode, c.first);
        ASSERT_NE(dataSet, nullptr);
        if (c.keepFirst) {
            // Sets the kept point between the two bursts of samples, so that the previews removed
            // later stand behind a real value.
            ASSERT_EQ(measurement.ReplaceRecordedValue(0, ZStoredValue(1.0)), 0u);
        }
        Hardware().Emit(c.later);
        measurement.EndRecordingWithoutLimit();
        EXPECT_EQ(Column(*dataSet, true), c.times);
        EXPECT_EQ(Values(*dataSet), c.values);
        // The recorded count has to shrink along with the columns when previews are removed.
        EXPECT_EQ(dataSet->GetRecordedCount(), c.values.size());
        // The times that are left are found where they are.
        const IDataStorage* times = dataSet->GetSegment(0)->GetIndependentStorage();
        for (size_t i = 0; i < c.times.size(); ++i) {
            // Looks up each remaining time and expects its own index, so the search must not work
            // with the length the storage had before the removal.
            EXPECT_EQ(times->FindNearestIndex(ZStoredValue(c.times[i]), false, true), int(i));
        }
    }
}

TEST_F(SensorMeasurementTest, ResumingARunAddsASegmentAndReconnectsTheStream)
{
    Hardware().mPeriodic = false;
    ZSensorMeasurement& measurement = Attach();
    const QUuid runId = QUuid::createUuid();
    ZDataSet* dataSet = Record(runId, 1, {{0.0, 1.0}, {0.1, 2.0}});
    ASSERT_NE(dataSet, nullptr);
    measurement.EndRecordingWithoutLimit();
    // An id without a data set leaves the measurement with nothing recording; no data set is made
    // for it.
    measurement.SetRecordingDataSet(QUuid::createUuid(), 1);
    EXPECT_EQ(measurement.GetRecordingDataSet(), nullptr);

    measurement.SetRecordingDataSet(runId, 1);
    EXPECT_EQ(measurement.GetRecordingDataSet(), dataSet);
    EXPECT_TRUE(dataSet->IsLiveRecording());
    // The resumed part goes into a segment of its own, yet the data set still reads as one run:
    // 1.0 and 2.0 from before, then 3.0.
    EXPECT_EQ(dataSet->GetSegmentCount(), 2);
    Hardware().Emit({{0.5, 3.0}});
    EXPECT_EQ(Values(*dataSet), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(SensorMeasurementTest, RestartMarkerLivesOnTheRecordingDataSet)
{
    ZSensorMeasurement& measurement = Attach();
    // With no run recording there is no data set to hold the marker, so the request is lost and
    // not kept for the next run.
    measurement.SetRestartMarker(true);
    EXPECT_FALSE(measurement.GetRestartMarker());
    ZDataSet* dataSet = Record(QUuid::createUuid(), 1, {});
    ASSERT_NE(dataSet, nullptr);
    measurement.SetRestartMarker(true);
    EXPECT_TRUE(measurement.GetRestartMarker());
    // The marker is the data set's pending interval check, so it belongs to that run and not to
    // the measurement.
    EXPECT_TRUE(dataSet->IsIntervalCheckPending());
}

TEST_F(SensorMeasurementTest, SamplingAnswersFollowTheHardwareExceptInManualMode)
{
    Hardware().mSamplePeriod = 0.25;
    ZSensorMeasurement& measurement = Attach();
    EXPECT_TRUE(measurement.IsRegularlySampled());
    EXPECT_DOUBLE_EQ(measurement.GetSamplePeriod(), 0.25);
    // A hundredth of the sample period: 0.25 / 100 = 0.0025.
    EXPECT_DOUBLE_EQ(measurement.GetIndependentAccuracy(), 0.0025);
    EXPECT_EQ(measurement.GetIndependentVariableType(), 1);
    QUuid untouched;
    EXPECT_EQ(measurement.GetIndependentSource(untouched), 1);
    // A run without a data set here answers 0; the same query at the end of the test, for a
    // recorded run, answers 1. The id argument is not written in either form.
    EXPECT_EQ(measurement.GetIndependentSource(QUuid::createUuid(), untouched), 0);
    EXPECT_TRUE(untouched.isNull());
    ZStoredValue minimum;
    ZStoredValue maximum;
    EXPECT_EQ(measurement.GetLiveValue(minimum, maximum), static_cast<uint32_t>(DataErrorCode::NoError));
    EXPECT_EQ(minimum.GetValue(), Hardware().mMinimum);
    EXPECT_EQ(maximum.GetValue(), Hardware().mMaximum);

    const QUuid runId = QUuid::createUuid();
    // Recorded without any samples: mode 2 alone makes the sampling irregular and the period 0,
    // although the hardware still has 0.25.
    ASSERT_NE(Record(runId, 2, {}), nullptr);
    EXPECT_FALSE(measurement.IsRegularlySampled());
    EXPECT_EQ(measurement.GetSamplePeriod(), 0.0);
    EXPECT_EQ(measurement.GetIndependentSource(runId, untouched), 1);
}

TEST_F(SensorMeasurementTest, RunSamplePeriodComesFromTheRunRates)
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    ASSERT_NE(parameters, nullptr);
    // The period is the entry listed for this sensor if it is a positive number, and otherwise 0.
    // A photogate timer answers 0 even when it has a usable entry.
    const struct Case
    {
        const char* what;
        bool photogate;
        bool hasEntry;
        QVariant entry;
        double period;
    } cases[] = {
        {"listed", false, true, QVariant(0.25), 0.25},
        {"not listed", false, false, QVariant(), 0.0},
        {"photogate timer", true, true, QVariant(0.25), 0.0},
        {"not a number", false, true, QVariant(QStringLiteral("fast")), 0.0},
        {"not positive", false, true, QVariant(-1.0), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mSensor.mPhotogateTimer = c.photogate;
        ZSensorMeasurement& measurement = Attach();
        const QUuid runId = QUuid::createUuid();
        parameters->AddRun(runId);
        QVariantMap rates;
        // An entry for some other sensor, so the map is not empty in the case where this sensor is
        // missing from it.
        rates.insert(QUuid::createUuid().toString(), 0.5);
        if (c.hasEntry) {
            // Rates are listed under the id of the sensor and not of the measurement.
            rates.insert(mSensor.mEUID.toString(), c.entry);
        }
        ASSERT_EQ(parameters->SetRunParameterValue(runId, FixedIds::kRatesParameterID, rates, true, false),
                  0);
        // The rates are already stored at this point. The answer is still 0, because the
        // measurement has to hold a data set of the run first.
        EXPECT_EQ(measurement.GetRunSamplePeriod(runId), 0.0) << "no data set of that run yet";
        ASSERT_NE(measurement.CreateRecordingDataSet(runId, 1, 1), nullptr);
        // Depends on the kind of sensor alone: it is true even where the run has no usable entry.
        EXPECT_EQ(measurement.HasRunSamplePeriods(), !c.photogate);
        EXPECT_DOUBLE_EQ(measurement.GetRunSamplePeriod(runId), c.period);
    }
}

// ---- Registration ----

TEST_F(SensorMeasurementTest, RegisteredClassMakesRealMeasurementsCopiesAndLoadingForms)
{
    SourceClassKeeper restore;
    // The registered class is noted before RegisterSourceClass replaces it, so that other tests
    // find the registry as it was.
    restore.Keep(DataMeasSourceType::SensorMeasurement);
    ZSensorMeasurement::RegisterSourceClass();
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(DataMeasSourceType::SensorMeasurement);
    ASSERT_NE(maker, nullptr);

    SourceMakeArgs args;
    args.mID = Hardware().mEUID;
    // The maker hands over a bare pointer, and the caller owns the object.
    std::unique_ptr<ZDataSource> real(maker->mCreate(args));
    auto* realSensor = dynamic_cast<ZSensorMeasurement*>(real.get());
    ASSERT_NE(realSensor, nullptr);
    EXPECT_EQ(realSensor->GetEUID(), Hardware().mEUID);
    // A real measurement is made with its id only; the hardware is attached in a separate step, as
    // below.
    EXPECT_EQ(realSensor->GetHardwareMeasurement(), nullptr);
    EXPECT_TRUE(realSensor->GetRealMeasurementID().isNull());
    EXPECT_EQ(realSensor->GetDataGroup(), 1);
    ASSERT_TRUE(realSensor->AttachHardwareMeasurement(&Hardware()));

    // What the repository's copy factory passes.
    SourceMakeArgs copyArgs;
    copyArgs.mID = QUuid::createUuid();
    copyArgs.mSourceID = realSensor->GetEUID();
    copyArgs.mIntegers = {-1};
    // The hardware pointer travels as std::any, which gives its content back only for the exact
    // type that was put in.
    copyArgs.mMore = {std::any(realSensor->GetHardwareMeasurement())};
    std::unique_ptr<ZDataSource> copy(maker->mCreate(copyArgs));
    auto* copySensor = dynamic_cast<ZSensorMeasurement*>(copy.get());
    ASSERT_NE(copySensor, nullptr);
    EXPECT_EQ(copySensor->GetEUID(), copyArgs.mID);
    EXPECT_EQ(copySensor->GetRealMeasurementID(), realSensor->GetEUID());
    // Unlike the real measurement, a copy comes out of the maker already attached, to the same
    // hardware as the one it was made from.
    EXPECT_EQ(copySensor->GetHardwareMeasurement(), &Hardware());

    // A copy of a measurement that lost its hardware is made unattached.
    copyArgs.mMore = {std::any(static_cast<Halyx::IMeasurement*>(nullptr))};
    // The entry still holds a pointer of the expected type, only a null one, so the copy is made
    // without hardware and not refused.
    std::unique_ptr<ZDataSource> orphan(maker->mCreate(copyArgs));
    ASSERT_NE(dynamic_cast<ZSensorMeasurement*>(orphan.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ZSensorMeasurement*>(orphan.get())->GetHardwareMeasurement(), nullptr);

    std::unique_ptr<ZDataSource> loading(maker->mLoad());
    ASSERT_NE(dynamic_cast<ZSensorMeasurement*>(loading.get()), nullptr);
    // The loading form has no id yet and stands in group 4095; both are filled in when it is
    // opened from its element.
    EXPECT_TRUE(loading->GetEUID().isNull());
    EXPECT_EQ(loading->GetDataGroup(), 4095);
}

} // namespace
