/*
 * Drives the calibration calls of KorvoMeasurement through fakes and checks return values, macro
 * parameters, bytes sent to the interface and events raised. A test makes a sensor, adds
 * measurements to it, calls Resolve where macros need their inputs, and then acts through the
 * measurement. Calls that reach the device end in the fake interface, which records them and keeps
 * a stored block, so a block written by one call can be read back by the next. MakeSensor replaces
 * the fixture's sensor and with it the measurements it owns, so pointers from before that call
 * must not be used after it, while the interface and its records carry over.
 */
#include "CalibrationFakes.h"

#include "hardware/sensors/KorvoCalibrationBlock.h"
#include "support/LogCapture.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// Fixes the units at 256 and the time at the helper's default, so entries made here differ just in
// name and coefficients.
PolynomialCalibrationEntry Entry(const QString& name, std::vector<double> coefficients)
{
    return MakeCalibrationEntry(name, std::move(coefficients));
}

// Reads the parameters back from the macro itself, so a test sees what was stored and not what a
// getter of the measurement reports. The range is first to first + count - 1: Params(m, 0, 4)
// gives the two user points as measured, standard, measured, standard.
std::vector<double> Params(const KorvoMeasurement* measurement, int first, int count)
{
    std::vector<double> params;
    for (int i = first; i < first + count; ++i) {
        params.push_back(measurement->GetMacro()->GetParam(i));
    }
    return params;
}

// Converts to the interface pointer that events and selectors hand out, so that both sides of a
// comparison have the same pointer type.
Halyx::ICalibration* View(KorvoMeasurement* measurement)
{
    return measurement;
}

// ---- What a measurement allows ----

TEST_F(CalibrationTest, CapabilitiesComeFromTheFirstMatchingKind)
{
    struct Case
    {
        // The maker runs after MakeSensor, because the Add helpers put the measurement on the
        // fixture's current sensor. The first two rows build the same kind of macro on the same
        // model, and just the measurement ID, 3 or 2, decides between 512 and 1.
        const char* mName;
        int32_t mSensorID;
        std::function<KorvoMeasurement*(CalibrationTest&)> mMake;
        int32_t mExpected;
    } cases[] = {
        {"model-specific measurement", 2057, [](CalibrationTest& t) { return t.AddSimpleCal(3); }, 512},
        {"same model, other measurement", 2057, [](CalibrationTest& t) { return t.AddSimpleCal(2); }, 1},
        {"two-point command set", 4102,
         [](CalibrationTest& t) {
             return t.AddFromDatasheet(QStringLiteral("ID=\"3\" UserCalType=\"Ysi\""));
         },
         128},
        {"constant", 4102,
         [](CalibrationTest& t) {
             return t.AddFromDatasheet(QStringLiteral("ID=\"3\" UserCalType=\"Constant:2\""));
         },
         256},
        {"polynomial", 4102,
         [](CalibrationTest& t) {
             // This macro is a user calibration, which alone would give 1. With a polynomial set
             // attached the answer is 48 (bits 16 and 32) and bit 1 stays clear, so the polynomial
             // kind is matched before the user calibration and the values are not combined.
             KorvoMeasurement* m = t.AddSimpleCal(1);
             t.AttachPolynomial(m, m);
             return m;
         },
         48},
        {"polynomial from the datasheet", 4102,
         [](CalibrationTest& t) {
             return t.AddFromDatasheet(QStringLiteral("ID=\"3\" UserCalType=\"Polynomial:3\""));
         },
         48},
        {"polynomial without a measurement", 4102,
         [](CalibrationTest& t) {
             // Without the ":3" part no independent measurement is named, and the measurement then
             // offers no calibration at all instead of a polynomial one.
             return t.AddFromDatasheet(QStringLiteral("ID=\"3\" UserCalType=\"Polynomial\""));
         },
         0},
        {"user calibration", 4102, [](CalibrationTest& t) { return t.AddSimpleCal(1); }, 1},
        {"factory calibration", 4102, [](CalibrationTest& t) { return t.AddSimpleCal(1, true); }, 8},
        {"linear conversion", 4102,
         [](CalibrationTest& t) {
             return t.AddMeasurement(1, std::make_unique<KorvoMacroLinearConv>(nullptr));
         },
         0},
        {"no macro", 4102, [](CalibrationTest& t) { return t.AddMeasurement(1); }, 0},
    };
    // A new sensor per row keeps the measurements of earlier rows, some with the same ID, out of
    // the lookup.
    for (const Case& c : cases) {
        MakeSensor(c.mSensorID);
        KorvoMeasurement* measurement = c.mMake(*this);
        EXPECT_EQ(measurement->GetCalibrationCapabilities(), c.mExpected) << c.mName;
    }
}

// The sensor counts the kinds a user can calibrate; a factory calibration is not one of them.
TEST_F(CalibrationTest, SensorCountsUserCalibrationsButNotFactoryOnes)
{
    struct Case
    {
        // Polynomial implies calibratable here, but not the other way round: just the polynomial
        // row expects both answers to be true.
        const char* mName;
        const char* mAttributes;
        bool mCalibratable;
        bool mPolynomial;
    } cases[] = {
        {"factory calibration", "Type=\"FactoryCal\" Params=\"0,0,1,1\"", false, false},
        {"user calibration", "Type=\"UserCal\" Params=\"0,0,1,1\"", true, false},
        {"two-point command set", "Type=\"Direct\" UserCalType=\"Ysi\"", true, false},
        {"constant", "Type=\"Constant\" UserCalType=\"Constant\"", true, false},
        {"polynomial", "Type=\"Direct\" UserCalType=\"Polynomial:1\"", true, true},
        {"plain reading", "Type=\"Direct\"", false, false},
    };
    for (const Case& c : cases) {
        QDomDocument document;
        ASSERT_TRUE(
            document.setContent(QStringLiteral("<Sensor ID=\"4102\"><Measurement ID=\"1\" %1/></Sensor>")
                                    .arg(QLatin1String(c.mAttributes))));
        // A local sensor parses the whole Sensor element, so the counts come from ParseDatasheet.
        // The fixture's Add helpers go around that path and would not exercise it.
        CalibrationSensor sensor(4102);
        sensor.ParseDatasheet(document.documentElement());
        EXPECT_EQ(sensor.IsCalibratable(), c.mCalibratable) << c.mName;
        EXPECT_EQ(sensor.IsPolynomialCalibratable(), c.mPolynomial) << c.mName;
    }
}

// With the flags numbered from 0, flags 1 and 3 decide: both set gives 1, flag 1 alone gives 2,
// flag 3 alone gives 3, neither gives 0. For example {true, false, false, true} has flag 3 alone
// and gives 3. Flags 0 and 2 vary across the rows without changing the result, and a factory
// calibration gives 0 even with all four set.
TEST_F(CalibrationTest, PointModeFollowsTheSecondAndFourthFlag)
{
    struct Case
    {
        std::array<bool, 4> mFlags;
        bool mFactory;
        int32_t mExpected;
    } cases[] = {
        {{false, true, false, true}, false, 1}, {{true, true, true, false}, false, 2},
        {{true, false, false, true}, false, 3}, {{true, false, true, false}, false, 0},
        {{true, true, true, true}, true, 0},
    };
    for (const Case& c : cases) {
        MakeSensor(4102);
        KorvoMeasurement* measurement = AddSimpleCal(1, c.mFactory);
        static_cast<KorvoMacroSimpleCal*>(measurement->GetMacro())->SetCalFlags(c.mFlags);
        EXPECT_EQ(measurement->GetCalibrationPointMode(), c.mExpected)
            << c.mFlags[0] << c.mFlags[1] << c.mFlags[2] << c.mFlags[3] << " factory " << c.mFactory;
    }
    // The two-point command set has no flags to read and reports mode 3, and a measurement without
    // a macro reports 0.
    MakeSensor(4102);
    EXPECT_EQ(AddFromDatasheet(QStringLiteral("ID=\"1\" UserCalType=\"Ysi\""))->GetCalibrationPointMode(), 3);
    EXPECT_EQ(AddMeasurement(2)->GetCalibrationPointMode(), 0);
}

TEST_F(CalibrationTest, CanStoreWithAUserCalibrationOnModel263OrACalibrationInterface)
{
    struct Case
    {
        const char* mName;
        int32_t mSensorID;
        int32_t mInterfaceType;
        bool mFactory;
        bool mExpected;
    } cases[] = {
        {"calibration interface", 4102, kCalibrationInterfaceType, false, true},
        {"plain interface", 4102, kPlainInterfaceType, false, false},
        {"model 263 anywhere", 263, kPlainInterfaceType, false, true},
        {"factory macro is still a user-calibration macro", 4102, kCalibrationInterfaceType, true, true},
    };
    // The interface type is set for each row because the fake outlives the sensors made in this
    // loop.
    for (const Case& c : cases) {
        mInterface.mType = c.mInterfaceType;
        MakeSensor(c.mSensorID);
        EXPECT_EQ(AddSimpleCal(1, c.mFactory)->CanStoreCalibration(), c.mExpected) << c.mName;
    }
    // The last row left the calibration interface type in place, so the refusal here comes from
    // the macro and not from the interface.
    MakeSensor(4102);
    EXPECT_FALSE(AddMeasurement(1, std::make_unique<KorvoMacroLinearConv>(nullptr))->CanStoreCalibration());
}

TEST_F(CalibrationTest, UnitNamesUseTheCustomTextAndTheNoUnitText)
{
    // The text is static and shared by all measurements, so it is cleared again at the end of the
    // test to keep it from reaching other tests.
    KorvoMeasurement::SetNoUnitText(QStringLiteral("(none)"));
    MakeSensor(4102);
    KorvoMeasurement* raw = AddMeasurement(1, std::make_unique<KorvoMacroConstant>(nullptr));
    auto conversion = std::make_unique<KorvoMacroLinearConv>(nullptr);
    conversion->AddInputId(1);
    KorvoMeasurement* converted = AddMeasurement(2, std::move(conversion));
    // Binds input ID 1 of the conversion to the first measurement. GetFirstInput and
    // GetUnitName(true) depend on this link.
    mSensor->Resolve();

    // With true the name comes from the first input's unit, not from the measurement's own. Unit
    // -1 on the input therefore gives the no-unit text although the converted measurement has a
    // custom unit, and once the input's unit is 512 the same call gives that unit's name.
    raw->SetUnit(-1);
    converted->SetCustomUnit(QStringLiteral("blips"));
    EXPECT_EQ(converted->GetUnitName(false), QStringLiteral("blips"));
    EXPECT_EQ(converted->GetUnitName(true), QStringLiteral("(none)"));
    EXPECT_EQ(raw->GetUnitName(true), QStringLiteral("(none)")) << "no first input";
    raw->SetUnit(512);
    EXPECT_EQ(converted->GetUnitName(true), ZHWResourceInfo::GetInstance()->GetUnitName(512));
    EXPECT_EQ(converted->GetFirstInput(), raw);
    EXPECT_EQ(raw->GetFirstInput(), nullptr);
    KorvoMeasurement::SetNoUnitText(QString());
}

// ---- Two-point calibration ----

TEST_F(CalibrationTest, UserCalibrationPointsAreTheMacroParameters)
{
    MakeSensor(4102);
    // The macro starts with the points (1, 10) and (3, 30) in parameters 0 to 3 and the factory
    // points (0.5, 5) and (2.5, 25) in parameters 4 to 7.
    KorvoMeasurement* measurement = AddSimpleCal(1);
    double measured = 0.0;
    double standard = 0.0;
    ASSERT_TRUE(measurement->GetCalibrationPoint1(measured, standard));
    EXPECT_EQ(std::make_pair(measured, standard), std::make_pair(1.0, 10.0));
    ASSERT_TRUE(measurement->GetCalibrationPoint2(measured, standard));
    EXPECT_EQ(std::make_pair(measured, standard), std::make_pair(3.0, 30.0));

    EXPECT_TRUE(measurement->SetCalibrationPoint1(0.2, 2.0));
    EXPECT_TRUE(measurement->SetCalibrationPoint2(0.8, 9.0));
    EXPECT_EQ(Params(measurement, 0, 4), std::vector<double>({0.2, 2.0, 0.8, 9.0}));
    // Setting the user points must leave parameters 4 to 7 alone, since restoring the factory
    // calibration copies from them.
    double f[4] = {};
    ASSERT_TRUE(measurement->GetFactoryCalibrationPoints(f[0], f[1], f[2], f[3]));
    EXPECT_EQ(std::vector<double>(f, f + 4), std::vector<double>({0.5, 5.0, 2.5, 25.0}));

    // Points that are not numbers would make every value one; they are refused and the old ones kept.
    const double nan = std::nan("");
    // The measured and the standard value are both checked: the first call has NaN as measured
    // value, the second has infinity as standard value. Each refusal logs one line, hence the
    // count of 2.
    const double inf = std::numeric_limits<double>::infinity();
    LogCapture log;
    EXPECT_FALSE(measurement->SetCalibrationPoint1(nan, 1.0));
    EXPECT_FALSE(measurement->SetCalibrationPoint2(1.0, inf));
    EXPECT_EQ(Params(measurement, 0, 4), std::vector<double>({0.2, 2.0, 0.8, 9.0}));
    EXPECT_EQ(log.Count(QStringLiteral("Calibration point refused")), 2);

    // A macro that is no user calibration has no points to read or write, so each of these calls
    // answers false.
    KorvoMeasurement* plain = AddMeasurement(2, std::make_unique<KorvoMacroLinearConv>(nullptr));
    EXPECT_FALSE(plain->SetCalibrationPoint1(1.0, 1.0));
    EXPECT_FALSE(plain->GetCalibrationPoint2(measured, standard));
    EXPECT_FALSE(plain->GetFactoryCalibrationPoints(f[0], f[1], f[2], f[3]));
}

TEST_F(CalibrationTest, TwoPointCommandSetSendsOneByteToTheFirstChannel)
{
    struct Case
    {
        // The standard value picks the byte and the measured value, 12 throughout, plays no part.
        // Point 1 takes 0 (sends "1") or 100 (sends "0"), and point 2 takes 100 (sends "2"). Any
        // other standard in the rows, such as 50 for point 1, is refused before anything is sent.
        int mPoint;
        double mStandard;
        bool mExpected;
        QByteArray mSent;
    } cases[] = {
        {1, 0.0, true, "1"},   {1, 100.0, true, "0"}, {1, 50.0, false, ""},
        {2, 100.0, true, "2"}, {2, 0.0, false, ""},
    };
    for (const Case& c : cases) {
        // The port records add up over calls, so without clearing them a row would also see the
        // bytes of the rows before it.
        mInterface.mPortBytes.clear();
        mInterface.mPortChannels.clear();
        MakeSensor(4102);
        KorvoMeasurement* measurement = AddFromDatasheet(QStringLiteral("ID=\"1\" UserCalType=\"Ysi\""));
        const bool result = c.mPoint == 1 ? measurement->SetCalibrationPoint1(12.0, c.mStandard)
                                          : measurement->SetCalibrationPoint2(12.0, c.mStandard);
        EXPECT_EQ(result, c.mExpected) << c.mPoint << " " << c.mStandard;
        EXPECT_EQ(mInterface.mPortBytes, c.mSent) << c.mPoint << " " << c.mStandard;
        if (!c.mSent.isEmpty()) {
            EXPECT_EQ(mInterface.mPortChannels, std::vector<int32_t>({kCalibrationChannelID}));
        }
    }

    // Starting from -1 shows that the getters really write their results, since 0 is one of the
    // expected values. The command set keeps no points of its own and reports the fixed pairs (0,
    // 0) and (100, 100).
    double measured = -1.0;
    double standard = -1.0;
    MakeSensor(4102);
    KorvoMeasurement* measurement = AddFromDatasheet(QStringLiteral("ID=\"1\" UserCalType=\"Ysi\""));
    ASSERT_TRUE(measurement->GetCalibrationPoint1(measured, standard));
    EXPECT_EQ(std::make_pair(measured, standard), std::make_pair(0.0, 0.0));
    ASSERT_TRUE(measurement->GetCalibrationPoint2(measured, standard));
    EXPECT_EQ(std::make_pair(measured, standard), std::make_pair(100.0, 100.0));

    // A write the device refuses is reported, not taken for done.
    mInterface.mPortSucceeds = false;
    EXPECT_FALSE(measurement->SetCalibrationPoint1(1.0, 0.0));
    mInterface.mPortSucceeds = true;

    // A sensor that was not placed has no channel to send to, so even a standard value that is
    // otherwise accepted fails.
    MakeSensor(4102, false);
    measurement = AddFromDatasheet(QStringLiteral("ID=\"1\" UserCalType=\"Ysi\""));
    EXPECT_FALSE(measurement->SetCalibrationPoint1(1.0, 0.0));
}

TEST_F(CalibrationTest, RestoringTheFactoryCalibration)
{
    // User calibration: the factory points come back, and a calibration interface forgets its copy.
    MakeSensor(4102);
    // Restoring copies parameters 4 to 7 over 0 to 3 and then, on a calibration interface, asks
    // for the stored copy of the channel to be deleted.
    KorvoMeasurement* measurement = AddSimpleCal(1);
    ASSERT_TRUE(measurement->RestoreFactoryCalibration());
    EXPECT_EQ(Params(measurement, 0, 4), std::vector<double>({0.5, 5.0, 2.5, 25.0}));
    EXPECT_EQ(mInterface.mDeletedChannels, std::vector<int32_t>({kCalibrationChannelID}));

    // The result includes the device's answer: if the delete fails, the call returns false.
    mInterface.mDeleteSucceeds = false;
    EXPECT_FALSE(measurement->RestoreFactoryCalibration());

    // Deleting is still set to fail here. The call succeeds all the same because a plain interface
    // is not asked to delete anything, as the empty list confirms.
    mInterface.mDeletedChannels.clear();
    mInterface.mType = kPlainInterfaceType;
    EXPECT_TRUE(measurement->RestoreFactoryCalibration());
    EXPECT_TRUE(mInterface.mDeletedChannels.empty());

    // Model 2087 asks its device; the command set restores through the sensor; others cannot.
    MakeSensor(2087);
    // This measurement has no macro, so the restore depends on the sensor's model alone and goes
    // out as a device command with value 1.
    EXPECT_TRUE(AddMeasurement(1)->RestoreFactoryCalibration());
    EXPECT_EQ(mInterface.mDeviceCommands, std::vector<int32_t>({1}));
    MakeSensor(4102);
    // Clears the port records so that the comparison below sees just the frame of this restore.
    mInterface.mPortBytes.clear();
    mInterface.mPortChannels.clear();
    EXPECT_TRUE(
        AddFromDatasheet(QStringLiteral("ID=\"1\" UserCalType=\"Ysi\""))->RestoreFactoryCalibration());
    // The sensor's command frame: command, no data, then the restore command 0x30, low byte first.
    EXPECT_EQ(mInterface.mPortBytes.mid(1), QByteArray::fromHex("003000"));
    EXPECT_EQ(mInterface.mPortChannels, std::vector<int32_t>({kCalibrationChannelID}));
    EXPECT_FALSE(
        AddMeasurement(2, std::make_unique<KorvoMacroLinearConv>(nullptr))->RestoreFactoryCalibration());
}

TEST_F(CalibrationTest, DeletingTheStoredCalibrationOnlyWhereTheInterfaceKeepsOne)
{
    MakeSensor(4102);
    KorvoMeasurement* measurement = AddSimpleCal(1);
    // Makes a delete that reaches the device fail, so the result shows whether the interface was
    // asked: false on the calibration interface, true on the plain interface and on the sensor
    // without a channel. The final count of 1 confirms it, since just the first call got through.
    mInterface.mDeleteSucceeds = false;
    EXPECT_FALSE(measurement->DeleteStoredCalibration());
    mInterface.mType = kPlainInterfaceType;
    EXPECT_TRUE(measurement->DeleteStoredCalibration());
    MakeSensor(4102, false);
    EXPECT_TRUE(AddSimpleCal(1)->DeleteStoredCalibration());
    EXPECT_EQ(mInterface.mDeletedChannels.size(), 1u);
}

TEST_F(CalibrationTest, StoringOnTheSensor)
{
    // A user calibration on a calibration interface: the interface writes what it keeps.
    MakeSensor(4102);
    // The recorded length is 0: no block is built on this path, and the fake's stored block stays
    // as it was. It also works without a measurement 1 on the sensor.
    EXPECT_TRUE(AddSimpleCal(2)->StoreCalibrationOnSensor());
    ASSERT_EQ(mInterface.mWrites.size(), 1u);
    EXPECT_EQ(mInterface.mWrites[0].mChannelID, kCalibrationChannelID);
    EXPECT_EQ(mInterface.mWrites[0].mLength, 0);

    // On a plain interface this path is closed, and the sensor holds just measurement 2, so
    // nothing else can write the block. The count of writes stays at 1.
    mInterface.mType = kPlainInterfaceType;
    EXPECT_FALSE(mSensor->FindMeasurement(2)->StoreCalibrationOnSensor());
    EXPECT_EQ(mInterface.mWrites.size(), 1u);

    // Otherwise measurement 1 writes the block; model 263 puts measurement 4's points into it.
    MakeSensor(263);
    // The polynomial set belongs to measurement 1, while the store is requested on measurement 4.
    // The interface type is still the plain one, so the write goes by the block.
    KorvoMeasurement* first = AddMeasurement(1, std::make_unique<KorvoMacroConstant>(nullptr));
    AttachPolynomial(first, first)->Set(1, Entry(QStringLiteral("slot one"), {0.5, 0.25}));
    KorvoMeasurement* points = AddSimpleCal(4);
    ASSERT_TRUE(points->StoreCalibrationOnSensor());
    ASSERT_EQ(mInterface.mWrites.size(), 2u);
    // The length is an 8-byte header, four slots of 112 bytes and four doubles for the points: 8 +
    // 448 + 32 = 488.
    EXPECT_EQ(mInterface.mWrites[1].mLength, 488);
    KorvoCalibrationBlock block;
    ASSERT_EQ(ReadCalibrationBlock(mInterface.mWrites[1].mBytes, block), CalibrationBlockRead::Read);
    ASSERT_TRUE(block.mSlots[1].has_value());
    EXPECT_EQ(block.mSlots[1]->mName, QStringLiteral("slot one"));
    EXPECT_EQ(*block.mPoints, (std::array<double, 4>{1.0, 10.0, 3.0, 30.0}));

    // With no measurement 1 there is nothing that could write the block, so storing fails.
    MakeSensor(4102);
    EXPECT_FALSE(AddMeasurement(3)->StoreCalibrationOnSensor()) << "no measurement 1";
}

// ---- The stored block ----

class StoredCalibrationTest : public CalibrationTest
{
public:
    // Gives the sensor and the device different contents, so a test can tell where a value came
    // from. On the sensor slots 0 to 3 are named "kept 0" to "kept 3", while the device block
    // fills slots 0, 1 and 3 and leaves slot 2 empty. It is also called again inside a test, so it
    // resets the interface and rebuilds both sides from the start.
    void SetUp() override
    {
        mInterface.Reset();
        MakeSensor(263);
        mFirst = AddMeasurement(1, std::make_unique<KorvoMacroConstant>(nullptr));
        mSet = AttachPolynomial(mFirst, mFirst);
        mPoints = AddSimpleCal(4);
        for (int slot = 0; slot < 4; ++slot) {
            mSet->Set(slot, Entry(QStringLiteral("kept %1").arg(slot), {double(slot)}));
        }
        PolynomialCalibrationSet stored;
        // Eight coefficients are the most a slot can hold, so slot 0 covers the full case. The
        // name in slot 1 has 20 characters, more than the 16 that are stored.
        stored.Set(0, Entry(QStringLiteral("device zero"), {1, 2, 3, 4, 5, 6, 7, 8}));
        stored.Set(1, Entry(QStringLiteral("device one is twenty"), {-1.5}));
        stored.Set(3, Entry(QStringLiteral("device three"), {3.0, 0.5}));
        const std::array<double, 4> points = {0.1, 1.0, 0.9, 9.0};
        mInterface.mStoredBlock = WriteCalibrationBlock(stored, &points);
    }

    // Checks that neither the slots nor the points were replaced. The names alone tell kept
    // entries from loaded ones, because the names in the device block all begin with "device".
    void ExpectSlotsKept()
    {
        for (int slot = 0; slot < 4; ++slot) {
            ASSERT_NE(mSet->Find(slot), nullptr) << slot;
            EXPECT_EQ(mSet->Find(slot)->mName, QStringLiteral("kept %1").arg(slot));
        }
        EXPECT_EQ(Params(mPoints, 0, 4), std::vector<double>({1.0, 10.0, 3.0, 30.0}));
    }

    // Both helpers change the stored block in place and need an offset inside it. Slot n starts at
    // 8 + 112 * n, with its coefficient count at +4 and its first coefficient at +8, and the
    // points start at 456.
    void PutU16(int offset, uint16_t value) { PutBlockU16(mInterface.mStoredBlock, offset, value); }
    void PutDouble(int offset, double value) { PutBlockDouble(mInterface.mStoredBlock, offset, value); }

    KorvoMeasurement* mFirst = nullptr;
    KorvoMeasurement* mPoints = nullptr;
    PolynomialCalibrationSet* mSet = nullptr;
};

TEST_F(StoredCalibrationTest, LoadingTakesTheUsableSlotsAndPoints)
{
    // Overwrites the coefficient count of slot 3, at 8 + 336 + 4 = 348. Nine is one more than a
    // slot can hold, so that slot alone is skipped and the others still load.
    PutU16(8 + 112 * 3 + 4, 9);
    ASSERT_TRUE(mFirst->LoadStoredCalibrations());
    EXPECT_EQ(mInterface.mReadChannels, std::vector<int32_t>({kCalibrationChannelID}));
    EXPECT_EQ(mInterface.mReadLengths, std::vector<int32_t>({488}));
    EXPECT_EQ(mSet->Find(0)->mCoefficients, std::vector<double>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mSet->Find(1)->mName, QStringLiteral("device one is tw"));
    EXPECT_EQ(mSet->Find(2)->mName, QStringLiteral("kept 2")) << "an empty slot keeps what was there";
    EXPECT_EQ(mSet->Find(3)->mName, QStringLiteral("kept 3")) << "a count of 9 keeps what was there";
    EXPECT_EQ(Params(mPoints, 0, 4), std::vector<double>({0.1, 1.0, 0.9, 9.0}));
}

// A failed or unusable read keeps the cached calibrations instead of storing zeros.
TEST_F(StoredCalibrationTest, UnusableReadsKeepWhatWasThere)
{
    struct Case
    {
        const char* mName;
        // The change is applied after SetUp has restored a good block and a working interface, so
        // the rows do not affect each other. A foreign magic counts as a device that holds no
        // calibration: the load returns true, changes nothing and has no message to look for.
        std::function<void(StoredCalibrationTest&)> mChange;
        bool mExpected;
        const char* mLog;
    } cases[] = {
        {"device read fails", [](StoredCalibrationTest& t) { t.mInterface.mReadSucceeds = false; }, false,
         "could not be read"},
        {"short block", [](StoredCalibrationTest& t) { t.mInterface.mStoredBlock.truncate(300); }, false,
         "refused"},
        {"nothing came", [](StoredCalibrationTest& t) { t.mInterface.mStoredBlock.clear(); }, false,
         "refused"},
        {"foreign magic", [](StoredCalibrationTest& t) { t.PutU16(0, 0); }, true, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        c.mChange(*this);
        LogCapture log;
        EXPECT_EQ(mFirst->LoadStoredCalibrations(), c.mExpected) << c.mName;
        ExpectSlotsKept();
        // An empty text marks a row without an expected message, and the check is skipped.
        if (*c.mLog != '\0') {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.mLog))) << c.mName;
        }
    }
}

TEST_F(StoredCalibrationTest, NonFinitePointsAndCoefficientsAreSkipped)
{
    // This is the third of the four point values, at 456 + 16 = 472. One bad value rejects all
    // four, so the first point keeps its old value although the device's was finite.
    PutDouble(456 + 16, std::numeric_limits<double>::infinity());
    // The first coefficient of slot 0. Slots are judged one by one, so slot 0 is skipped while
    // slot 1 still loads.
    PutDouble(8 + 8, std::nan(""));
    LogCapture log;
    ASSERT_TRUE(mFirst->LoadStoredCalibrations());
    EXPECT_EQ(mSet->Find(0)->mName, QStringLiteral("kept 0"));
    EXPECT_EQ(mSet->Find(1)->mName, QStringLiteral("device one is tw"));
    EXPECT_EQ(Params(mPoints, 0, 4), std::vector<double>({1.0, 10.0, 3.0, 30.0}));
    EXPECT_TRUE(log.Contains(QStringLiteral("not a finite number")));
}

TEST_F(StoredCalibrationTest, LoadingAndWritingNeedASetAndAnInterface)
{
    // Measurement 4 has points but no polynomial set, and the set is checked before the device is
    // asked: the list of reads stays empty.
    EXPECT_FALSE(mPoints->LoadStoredCalibrations()) << "no polynomial set";
    EXPECT_FALSE(mPoints->WriteStoredCalibrations());
    EXPECT_TRUE(mInterface.mReadChannels.empty());
    // Keeps the channel but takes the interface away from both the sensor and the channel, so the
    // failure comes from the missing interface.
    mSensor->Place(nullptr, &mChannel);
    EXPECT_FALSE(mFirst->LoadStoredCalibrations());
    EXPECT_FALSE(mFirst->WriteStoredCalibrations());
    EXPECT_TRUE(mInterface.mWrites.empty());
}

TEST_F(StoredCalibrationTest, WrittenBlockReadsBackAsItWas)
{
    // Nine coefficients do not fit a slot, so this entry is written as an empty slot. The write as
    // a whole still succeeds.
    mSet->Set(2, Entry(QStringLiteral("too long"), {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    mPoints->SetCalibrationPoint1(0.25, 2.5);
    ASSERT_TRUE(mFirst->WriteStoredCalibrations());
    ASSERT_EQ(mInterface.mWrites.size(), 1u);
    EXPECT_EQ(mInterface.mWrites[0].mChannelID, kCalibrationChannelID);
    EXPECT_EQ(mInterface.mWrites[0].mLength, 488);

    // A copy of the set as it was written. The live set and the first point are then overwritten,
    // so values that match the copy afterwards can only have come from the block.
    const PolynomialCalibrationSet before = *mSet;
    for (int slot = 0; slot < 4; ++slot) {
        mSet->Set(slot, Entry(QStringLiteral("changed"), {42.0}));
    }
    mPoints->SetCalibrationPoint1(7.0, 7.0);
    // The fake took the written bytes as its stored block, so this load reads back exactly what
    // was written above.
    ASSERT_TRUE(mFirst->LoadStoredCalibrations());
    for (int slot : {0, 1, 3}) {
        EXPECT_EQ(mSet->Find(slot)->mName, before.Find(slot)->mName) << slot;
        EXPECT_EQ(mSet->Find(slot)->mCoefficients, before.Find(slot)->mCoefficients) << slot;
        EXPECT_EQ(mSet->Find(slot)->mDateTime, before.Find(slot)->mDateTime) << slot;
    }
    EXPECT_EQ(mSet->Find(2)->mName, QStringLiteral("changed")) << "written as an empty slot";
    EXPECT_EQ(Params(mPoints, 0, 2), std::vector<double>({0.25, 2.5}));

    mInterface.mWriteSucceeds = false;
    EXPECT_FALSE(mFirst->WriteStoredCalibrations());
}

// ---- Polynomial calibrations through the view ----

class PolynomialViewTest : public PolynomialFixture
{
public:
    // The recorder is attached after the base set-up, so its list starts with the events of the
    // test itself.
    void SetUp() override
    {
        PolynomialFixture::SetUp();
        mRecorder = std::make_unique<PolynomialEventRecorder>(mRoot);
    }
    // Builds an expected event on the fixture's owner. In the expected lists the change is 0 for
    // added, 1 for deleted, 2 for renamed, 3 for activated and 5 for a slot assignment.
    PolynomialEventRecorder::Event Event(int32_t change, int32_t first, int32_t second)
    {
        return {View(mOwner), change, first, second};
    }

    // Destroying the recorder removes its handler from the root. As a member of the derived class
    // it goes before the root, which belongs to the base.
    std::unique_ptr<PolynomialEventRecorder> mRecorder;
};

TEST_F(PolynomialViewTest, AddingActivatingRenamingAndDeletingRaiseTheirEvents)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    // An ID of -1 asks for a free one. New IDs start at 10, so the two entries get 10 and 11. The
    // second is activated as it is added, which makes the coefficient count 1 but raises no
    // separate activation event.
    EXPECT_EQ(mOwner->AddPolynomialCal(QStringLiteral("a"), {1.0, 2.0}, 256, 256, time, false, -1), 10);
    EXPECT_EQ(mOwner->AddPolynomialCal(QStringLiteral("b"), {3.0}, 256, 256, time, true, -1), 11);
    EXPECT_EQ(mOwner->GetActivePolynomialCalID(), 11);
    EXPECT_EQ(mSet->mCoefficientCount, 1);
    EXPECT_TRUE(mOwner->SetActivePolynomialCal(10));
    // A failed activation still raises its event, with 77 as the new ID and 10 as the previous
    // one.
    EXPECT_FALSE(mOwner->SetActivePolynomialCal(77));
    EXPECT_EQ(mSet->mCoefficientCount, 0) << "a failed activation switches the correction off";
    EXPECT_TRUE(mOwner->RenamePolynomialCal(10, QStringLiteral("renamed")));
    EXPECT_FALSE(mOwner->RenamePolynomialCal(12, QStringLiteral("nobody")));
    // IDs 0 to 3 are the sensor slots and cannot be deleted this way, so this fails without an
    // event. Deleting 42, which does not exist, counts as done and raises one.
    EXPECT_FALSE(mOwner->DeletePolynomialCal(2));
    EXPECT_TRUE(mOwner->DeletePolynomialCal(42));
    EXPECT_TRUE(mOwner->DeletePolynomialCal(11));

    // The order is part of the check. A change of activation carries the new and the previous ID,
    // an addition carries the ID and 0, and a rename or delete carries the same ID twice.
    const std::vector<PolynomialEventRecorder::Event> expected = {
        Event(0, 10, 0),  Event(0, 11, 0),  Event(3, 10, 11), Event(3, 77, 10),
        Event(2, 10, 10), Event(1, 42, 42), Event(1, 11, 11),
    };
    EXPECT_EQ(mRecorder->mEvents, expected);

    QString name;
    ASSERT_TRUE(mOwner->GetPolynomialCalName(10, name));
    EXPECT_EQ(name, QStringLiteral("renamed"));
    std::vector<double> coefficients;
    ASSERT_TRUE(mOwner->GetPolynomialCalCoefficients(10, coefficients));
    EXPECT_EQ(coefficients, std::vector<double>({1.0, 2.0}));
    QDateTime stored;
    ASSERT_TRUE(mOwner->GetPolynomialCalDateTime(10, stored));
    EXPECT_EQ(stored, time);
    int32_t independent = 0;
    int32_t dependent = 0;
    ASSERT_TRUE(mOwner->GetPolynomialCalUnits(10, independent, dependent));
    EXPECT_EQ(std::make_pair(independent, dependent), std::make_pair(256, 256));
    EXPECT_FALSE(mOwner->GetPolynomialCalUnits(11, independent, dependent));
}

TEST_F(PolynomialViewTest, CoefficientsThatAreNotNumbersAreRefused)
{
    LogCapture log;
    // The request names ID 5 and asks for activation. The refusal returns 0 and comes before the
    // entry is stored or an event is raised.
    EXPECT_EQ(
        mOwner->AddPolynomialCal(QStringLiteral("bad"), {1.0, std::nan("")}, 256, 256, QDateTime(), true, 5),
        0);
    EXPECT_EQ(mSet->Find(5), nullptr);
    EXPECT_TRUE(mRecorder->mEvents.empty());
    EXPECT_TRUE(log.Contains(QStringLiteral("refused")));
}

TEST_F(PolynomialViewTest, IdListsAndSlotNames)
{
    // The pattern is static and shared, so it is cleared again below. An empty slot takes its name
    // from it with its own number, as slot 2 does, while a filled slot uses the name of its entry.
    KorvoMeasurement::SetCalibrationNamePattern(QStringLiteral("Sensor calibration %1"));
    mSet->Set(1, Entry(QStringLiteral("on the sensor"), {1.0}));
    mSet->Set(12, Entry(QStringLiteral("twelve"), {1.0}));
    mSet->Set(5, Entry(QStringLiteral("five"), {1.0}));

    // The old content shows that the list is replaced and not appended to. The four slots are
    // listed whether or not they are filled, and the user list starts above them and is sorted,
    // although 12 was added before 5.
    std::vector<int32_t> ids = {99};
    EXPECT_EQ(mOwner->GetBuiltInPolynomialCalIDs(ids), 4);
    EXPECT_EQ(ids, std::vector<int32_t>({0, 1, 2, 3}));
    EXPECT_EQ(mOwner->GetUserPolynomialCalIDs(ids), 2);
    EXPECT_EQ(ids, std::vector<int32_t>({5, 12}));

    QString name;
    EXPECT_TRUE(mOwner->GetPolynomialCalName(2, name));
    EXPECT_EQ(name, QStringLiteral("Sensor calibration 2"));
    EXPECT_TRUE(mOwner->GetPolynomialCalName(1, name));
    EXPECT_EQ(name, QStringLiteral("on the sensor"));
    EXPECT_FALSE(mOwner->GetPolynomialCalName(7, name));
    EXPECT_FALSE(mOwner->GetPolynomialCalName(-1, name));
    KorvoMeasurement::SetCalibrationNamePattern(QString());

    // Without a set every answer is the empty one, and lists are left alone.
    ids = {99};
    // Measurement 2 is just the independent one and its macro has no polynomial set.
    EXPECT_EQ(mIndependent->GetBuiltInPolynomialCalIDs(ids), 0);
    EXPECT_EQ(ids, std::vector<int32_t>({99}));
    EXPECT_EQ(mIndependent->GetUserPolynomialCalIDs(ids), 0);
    EXPECT_FALSE(mIndependent->GetPolynomialCalName(2, name));
    EXPECT_EQ(mIndependent->AddPolynomialCal(QStringLiteral("x"), {1.0}, 0, 0, QDateTime(), false, -1), 0);
    EXPECT_FALSE(mIndependent->SetUseRawValues());
    EXPECT_FALSE(mIndependent->GetUseRawValues());

    EXPECT_TRUE(mOwner->SetUseRawValues());
    EXPECT_TRUE(mOwner->GetUseRawValues());
    EXPECT_TRUE(mOwner->ClearUseRawValues());
    EXPECT_FALSE(mSet->mUseRawValues);
}

TEST_F(PolynomialViewTest, AssigningSlotsWritesTheBlock)
{
    mSet->Set(2, Entry(QStringLiteral("slot two"), {2.0}));
    mSet->Set(10, Entry(QStringLiteral("user ten"), {10.0, 1.0}));
    struct Case
    {
        // The rows run in order on the same set. {10, 3} copies the user entry into slot 3 and
        // {-1, 2} empties slot 2. The others are refused: 42 does not exist, 2 is a slot number
        // and by then empty, and 4 and -1 lie outside the slots 0 to 3.
        int32_t mId;
        int32_t mSlot;
        bool mExpected;
        bool mWrites;
    } cases[] = {
        {10, 3, true, true},  {-1, 2, true, true},   {42, 1, false, false},
        {2, 1, false, false}, {10, 4, false, false}, {10, -1, false, false},
    };
    for (const Case& c : cases) {
        // Counting before the call lets each row check its own effect: an accepted assignment
        // gives exactly one write and one event, a refused one gives neither.
        const size_t writes = mInterface.mWrites.size();
        const size_t events = mRecorder->mEvents.size();
        EXPECT_EQ(mOwner->AssignPolynomialCalSlot(c.mId, c.mSlot), c.mExpected) << c.mId << " " << c.mSlot;
        EXPECT_EQ(mInterface.mWrites.size(), writes + (c.mWrites ? 1 : 0)) << c.mId << " " << c.mSlot;
        EXPECT_EQ(mRecorder->mEvents.size(), events + (c.mWrites ? 1 : 0)) << c.mId << " " << c.mSlot;
    }
    ASSERT_NE(mSet->Find(3), nullptr);
    EXPECT_EQ(mSet->Find(3)->mName, QStringLiteral("user ten"));
    EXPECT_EQ(mSet->Find(2), nullptr);
    EXPECT_EQ(mRecorder->mEvents.front(), Event(5, 10, 3));

    KorvoCalibrationBlock block;
    // The last write came from the second row, so it shows both changes together: slot 3 filled
    // and slot 2 empty.
    ASSERT_EQ(ReadCalibrationBlock(mInterface.mWrites.back().mBytes, block), CalibrationBlockRead::Read);
    EXPECT_FALSE(block.mSlots[2].has_value());
    ASSERT_TRUE(block.mSlots[3].has_value());
    EXPECT_EQ(block.mSlots[3]->mCoefficients, std::vector<double>({10.0, 1.0}));

    // This replaces the sensor, so the fixture's owner, independent measurement and set are gone.
    // From here on the test uses just the new measurement.
    MakeSensor(4102, false);
    KorvoMeasurement* loose = AddMeasurement(1, std::make_unique<KorvoMacroConstant>(nullptr));
    AttachPolynomial(loose, loose)->Set(10, Entry(QStringLiteral("x"), {1.0}));
    EXPECT_FALSE(loose->AssignPolynomialCalSlot(10, 0)) << "no interface";
}

// Events go out only when someone listens.
TEST_F(PolynomialViewTest, NoListenerNoEvent)
{
    // With the handler gone, adding must still work and return the first free ID, 10.
    mRecorder.reset();
    EXPECT_FALSE(mRoot.PolynomialCalibrationChanged.HasHandlers());
    EXPECT_EQ(mOwner->AddPolynomialCal(QStringLiteral("quiet"), {1.0}, 256, 256, QDateTime(), true, -1), 10);
}

// A measurement read from its datasheet with a polynomial calibration over a second raw field: the
// sample pipeline subtracts the active polynomial of the second field's value.
TEST_F(CalibrationTest, ActivePolynomialCorrectsTheSamplesOfADatasheetMeasurement)
{
    MakeSensor(4102);
    AddFromDatasheet(QStringLiteral("ID=\"1\" Type=\"RawDigital\" DataSize=\"2\" UnitType=\"s\""));
    KorvoMeasurement* corrected = AddFromDatasheet(QStringLiteral(
        "ID=\"2\" Type=\"RawDigital\" DataSize=\"2\" UnitType=\"s\" UserCalType=\"Polynomial:1\""));
    // Binds the polynomial set to the macro of measurement 1, whose value the correction needs for
    // each sample.
    mSensor->Resolve();
    ASSERT_EQ(corrected->GetCalibrationCapabilities(), 48);
    const QByteArray sample = QByteArray::fromHex("0400"
                                                  "6400"); // 4, then 100

    mSensor->Process(sample);
    EXPECT_EQ(corrected->GetMacro()->GetValue(), 100.0) << "nothing active";

    // The polynomial at 4 is 1 + 0.5 * 4 = 3, so the next pass over the same sample gives 100 - 3
    // = 97.
    ASSERT_EQ(corrected->AddPolynomialCal(QStringLiteral("fit"), {1.0, 0.5}, 256, 256, QDateTime(), true, -1),
              10);
    mSensor->Process(sample);
    EXPECT_EQ(corrected->GetMacro()->GetValue(), 100.0 - (1.0 + 0.5 * 4.0));

    // Raw values take precedence over the calibration that was just activated, so the same sample
    // gives 100 again.
    corrected->SetUseRawValues();
    mSensor->Process(sample);
    EXPECT_EQ(corrected->GetMacro()->GetValue(), 100.0);
}

// ---- Selectors ----

TEST_F(CalibrationTest, SelectorsAnswerForTheChosenInput)
{
    MakeSensor(4102);
    KorvoMeasurement* user = AddSimpleCal(1);
    KorvoMeasurement* conversion = AddMeasurement(2, std::make_unique<KorvoMacroLinearConv>(nullptr));
    KorvoMeasurement* constant =
        AddFromDatasheet(QStringLiteral("ID=\"3\" Type=\"Constant\" Value=\"1\" Values=\"Low:1:High:2\""));
    auto selectMacro = std::make_unique<KorvoMacroSelect>(nullptr, 0);
    // The order of these calls sets the choice numbers: choice 0 is measurement 1, choice 1 is
    // measurement 2 and choice 2 is measurement 3.
    selectMacro->AddInputId(1);
    selectMacro->AddInputId(2);
    selectMacro->AddInputId(3);
    KorvoMacroSelect* select = selectMacro.get();
    KorvoMeasurement* selector = AddMeasurement(5, std::move(selectMacro));
    mSensor->Resolve();
    // The selection labels come from the sensor's constant, matched by position: choice 0 takes
    // "Low" and choice 1 takes "High".
    mSensor->mConstants = {constant};

    // Before a choice is made the selector has no calibration to pass on and reports 0, even
    // though its first input could be calibrated.
    EXPECT_FALSE(selector->HasSelection()) << "nothing chosen yet";
    EXPECT_EQ(selector->GetSelectedCalibration(), nullptr);
    EXPECT_EQ(selector->GetCalibrationCapabilities(), 0);

    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    ASSERT_TRUE(constant->GetValueLabels(labels, values, custom));
    ASSERT_EQ(labels.size(), 2);

    // The selector now answers for measurement 1, a user calibration, so its capabilities become
    // 1. After choice 1 they fall back to 0, because a linear conversion cannot be calibrated.
    select->SelectInput(0);
    EXPECT_TRUE(selector->HasSelection());
    EXPECT_EQ(selector->GetSelectedCalibration(), View(user));
    EXPECT_EQ(selector->GetCalibrationCapabilities(), 1);
    EXPECT_EQ(selector->GetSelectionLabel(), labels[0]);

    select->SelectInput(1);
    EXPECT_EQ(selector->GetSelectedCalibration(), View(conversion));
    EXPECT_EQ(selector->GetCalibrationCapabilities(), 0);
    EXPECT_EQ(selector->GetSelectionLabel(), labels[1]);
    EXPECT_EQ(user->GetSelectionLabel(), QString()) << "not a selector";

    // A choice beyond the labels has none.
    select->SelectInput(2);
    EXPECT_EQ(selector->GetSelectedCalibration(), View(constant));
    EXPECT_EQ(selector->GetSelectionLabel(), QString());
}

// A selector that chooses itself (the datasheet may say so) ends the walk instead of looping.
TEST_F(CalibrationTest, SelectorChoosingItselfHasNoCapabilities)
{
    MakeSensor(4102);
    auto selectMacro = std::make_unique<KorvoMacroSelect>(nullptr, 0);
    // The selector's own measurement ID is 6, so Resolve binds its input to itself.
    selectMacro->AddInputId(6);
    KorvoMacroSelect* select = selectMacro.get();
    KorvoMeasurement* selector = AddMeasurement(6, std::move(selectMacro));
    mSensor->Resolve();
    select->SelectInput(0);
    // Makes sure the cycle really exists. Without it a result of 0 could just mean that nothing
    // was chosen.
    ASSERT_EQ(select->GetSelected(), selector->GetMacro());
    LogCapture log;
    EXPECT_EQ(selector->GetCalibrationCapabilities(), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("does not end")));
}

} // namespace
