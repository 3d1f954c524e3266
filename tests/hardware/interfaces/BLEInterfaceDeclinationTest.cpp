// The wireless interface's magnetic declination: the coefficient file from the common resource folder,
// today's date from the root's clock, and the first magnetic field sensor's declination constant.
#include "core/settings/ApplicationPaths.h"
#include "hardware/BLEInterfaceRootFixture.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/MeasurementFakes.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const QString kWmmMissingLine = QStringLiteral("WMM.COF not found.  Magnetic Declenation can not be found.");

// g10 = -30000 and h11 = 5000 at 2020.0; g10 changes by -100 nT a year and h11 by 1000. On the
// equator at longitude 0 the declination is atan2(-h11, -g10).
const char* const kWmmDipoleFile = "    2020.0            TEST-DIPOLE     01/01/2020\n"
                                   "  1  0  -30000.0       0.0     -100.0        0.0\n"
                                   "  1  1       0.0    5000.0        0.0     1000.0\n"
                                   "999999999999999999999999999999999999999999999999\n";

// The expected angle in degrees, with years counted from 2020.0 and negative before it. For 2.0 it
// is atan2(-7000, 30200), about -13.05 degrees.
double WmmDipoleDeclination(double years)
{
    return std::atan2(-(5000.0 + 1000.0 * years), 30000.0 + 100.0 * years) * 180.0 / 3.14159265358979323846;
}

// An interface without a device, whose channels the tests fill by hand. The using-declaration
// makes the pending flag reachable, so tests can raise it and see ComputeMagneticDeclination take
// it down.
class WmmTestInterface : public BLEInterface
{
public:
    WmmTestInterface() : BLEInterface(1036, 0) {}
    using BLEInterface::mDeclinationPending;

    // A channel carrying a sensor of that id with a declination constant (5 in its datasheet), or an
    // empty channel for id 0. The interface owns both.
    KorvoMeasurement* AddChannel(int32_t sensorID)
    {
        auto* channel = new KorvoInterfaceChannel;
        AppendChannel(channel);
        if (sensorID == 0) {
            // The empty channel stays in the list, so the search for a sensor has to step over it.
            return nullptr;
        }
        auto* sensor = new MeasurementTestSensor(sensorID);
        sensor->AddMeasurements(
            QStringLiteral("<Sensor><Measurement ID=\"1\" Type=\"RawDigital\" DataSize=\"2\"/>"
                           "<Measurement ID=\"2\" Type=\"Constant\" Value=\"5\" "
                           "ConstType=\"Declination\"/></Sensor>"));
        channel->SetSensor(sensor);
        // At counts from 0, so this is the measurement with ID 2, the declination constant.
        return sensor->At(1);
    }
};

// Gives each test its own resource folder, clock and hardware instance. The folder starts empty,
// so there is no model until WriteModel puts one there or a test points the path elsewhere.
class BLEInterfaceDeclinationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mResources.isValid());
        mPreviousResources = GetCommonResourcePath();
        SetCommonResourcePath(mResources.path());
        KorvoHardwareServices services;
        // Reads mNow at each call, so a test changes today's date by assigning it.
        services.currentDateTime = [this] { return mNow; };
        KorvoHardware::SetServices(std::move(services));
        KorvoHardware::CreateInstance(true);
        mInterface = std::make_unique<WmmTestInterface>();
    }
    void TearDown() override
    {
        // The interface goes before the hardware instance, and the services are cleared because
        // their clock holds a pointer to this fixture.
        mInterface.reset();
        KorvoHardware::DestroyInstance();
        KorvoHardware::SetServices({});
        SetCommonResourcePath(mPreviousResources);
    }

    void WriteModel(const QByteArray& text)
    {
        ASSERT_TRUE(QDir(mResources.path()).mkpath(QStringLiteral("WorldMagneticModel")));
        QFile file(mResources.filePath(QStringLiteral("WorldMagneticModel/WMM.COF")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }

    QTemporaryDir mResources;
    QString mPreviousResources;
    // Noon UTC: the local date is the same day in every time zone within twelve hours.
    QDateTime mNow = QDateTime(QDate(2022, 1, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<WmmTestInterface> mInterface;
};

TEST_F(BLEInterfaceDeclinationTest, FirstMagneticFieldSensorTakesTheDeclinationOfTodaysModel)
{
    WriteModel(kWmmDipoleFile);
    mInterface->AddChannel(0);
    mInterface->AddChannel(2038);
    KorvoMeasurement* first = mInterface->AddChannel(2045);
    // Two sensors of the same kind: only the first in channel order may change, the second keeps
    // the 5 of its datasheet.
    KorvoMeasurement* second = mInterface->AddChannel(2045);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetConstantType(), 2);

    struct Case
    {
        QDate date;
        double years;
    };
    // 2020 is a leap year and 2 July is 183 days after 1 January: 183 / 366 = 0.5 year. The 2017
    // date lies before the model's start and is worked out backwards: h11 is 5000 - 3000 = 2000.
    for (const Case& c : {Case{QDate(2022, 1, 1), 2.0}, Case{QDate(2020, 7, 2), 183.0 / 366.0},
                          Case{QDate(2017, 1, 1), -3.0}}) {
        mNow = QDateTime(c.date, QTime(12, 0), Qt::UTC);
        mInterface->mDeclinationPending = true;
        mInterface->ComputeMagneticDeclination(0.0, 0.0, 0.0);
        EXPECT_FALSE(mInterface->mDeclinationPending);
        EXPECT_NEAR(first->GetConstantValue(), WmmDipoleDeclination(c.years), 1e-9)
            << c.date.toString().toStdString();
        EXPECT_EQ(second->GetConstantValue(), 5.0);
    }
}

TEST_F(BLEInterfaceDeclinationTest, ShippedModelGivesThePublishedDeclination)
{
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    KorvoMeasurement* constant = mInterface->AddChannel(2045);
    struct Case
    {
        QDate date;
        double longitude, latitude, heightKm, declination;
    };
    // Published with the model (2025.0 and 2027.5, heights above the ellipsoid).
    for (const Case& c :
         {Case{QDate(2025, 1, 1), 0, 80, 0, 1.28}, Case{QDate(2025, 1, 1), 240, -80, 100, 68.21},
          Case{QDate(2027, 7, 2), 120, 0, 0, -0.24}}) {
        mNow = QDateTime(c.date, QTime(12, 0), Qt::UTC);
        mInterface->ComputeMagneticDeclination(c.longitude, c.latitude, c.heightKm);
        // The published values have two decimals, and 2 July 2027 is 182 / 365 = 0.4986 of the
        // year, just short of 2027.5, so an exact match is not expected.
        EXPECT_NEAR(constant->GetConstantValue(), c.declination, 0.01) << c.date.toString().toStdString();
    }
}

TEST_F(BLEInterfaceDeclinationTest, UnusableModelOrPositionLeavesTheConstant)
{
    KorvoMeasurement* constant = mInterface->AddChannel(2045);
    struct Case
    {
        const char* label;
        QByteArray file; // empty: no file
        double longitude, latitude;
        bool missingLine;
    };
    // Every ordered comparison with NaN is false, so a plain check for values beyond the limits
    // would let it pass.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A model that can't be used is logged like a missing one; a bad position with a good model
    // does not log that line. The third case has a line with degree 1 and order 2, and the order
    // may not exceed the degree.
    const Case cases[] = {
        {"no file", QByteArray(), 10, 20, true},
        {"cut short", QByteArray(kWmmDipoleFile).left(60), 10, 20, true},
        {"order above degree", "2020.0 BAD\n1 0 -30000 0 0 0\n1 2 0 0 0 0\n9999\n", 10, 20, true},
        {"latitude off the globe", kWmmDipoleFile, 10, 95, false},
        {"longitude not a number", kWmmDipoleFile, nan, 20, false},
    };
    for (const Case& c : cases) {
        // Keeps a case without a file independent of its place in the list: an earlier case's
        // model would otherwise still be there.
        QFile::remove(mResources.filePath(QStringLiteral("WorldMagneticModel/WMM.COF")));
        if (!c.file.isEmpty()) {
            WriteModel(c.file);
        }
        LogCapture log;
        mInterface->mDeclinationPending = true;
        mInterface->ComputeMagneticDeclination(c.longitude, c.latitude, 0.0);
        // The request counts as done even when no declination was found.
        EXPECT_FALSE(mInterface->mDeclinationPending) << c.label;
        EXPECT_EQ(constant->GetConstantValue(), 5.0) << c.label;
        EXPECT_EQ(log.Contains(kWmmMissingLine), c.missingLine) << c.label;
    }
}

TEST_F(BLEInterfaceDeclinationTest, WithoutMagneticFieldSensorNothingIsSet)
{
    WriteModel(kWmmDipoleFile);
    mInterface->AddChannel(0);
    KorvoMeasurement* other = mInterface->AddChannel(2038);
    LogCapture log;
    mInterface->mDeclinationPending = true;
    mInterface->ComputeMagneticDeclination(10.0, 20.0, 0.5);
    EXPECT_FALSE(mInterface->mDeclinationPending);
    // Sensor 2038 has a declination constant too, but the constant alone does not make it a
    // target.
    EXPECT_EQ(other->GetConstantValue(), 5.0);
    EXPECT_FALSE(log.Contains(kWmmMissingLine));
}

// The compass interface and its two sensors join the shared datasheets for this suite.
bool WmmAddCompassDatasheets()
{
    return AddDatasheetFixture(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/declination-sensors.xml")) &&
           ZDatasheetDatabase::GetInstance()->FindSensorEntry(2045).has_value();
}

void WmmRemoveCompassSensors()
{
    // QDomDocument copies share one tree, so removing elements through this handle changes the
    // document it was copied from.
    QDomDocument document = ZDatasheetDatabase::GetInstance()->GetDocument();
    QDomElement sensors = document.documentElement().firstChildElement(QStringLiteral("Sensors"));
    for (QDomElement e = sensors.firstChildElement(); !e.isNull();) {
        // Fetched before the removal, since a removed element has no next sibling.
        const QDomElement next = e.nextSiblingElement();
        const int id = e.attribute(QStringLiteral("ID")).toInt();
        if (id == 2038 || id == 2045) {
            sensors.removeChild(e);
        }
        e = next;
    }
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
}

class BLEDeclinationRootTest : public BLEInterfaceRootTest
{
protected:
    static void SetUpTestSuite()
    {
        // The base suite is set up first and the compass entries are added on top; teardown runs
        // the other way round.
        BLEInterfaceRootTest::SetUpTestSuite();
        ASSERT_TRUE(WmmAddCompassDatasheets());
    }
    static void TearDownTestSuite()
    {
        WmmRemoveCompassSensors();
        BLEInterfaceRootTest::TearDownTestSuite();
    }
    BLEDeclinationRootTest()
    {
        // Set in the constructor, which GoogleTest runs before SetUp, so the clock is there for
        // whatever SetUp creates.
        mCurrentDateTime = [this] { return mNow; };
    }

    // The position sensor's sample: latitude, longitude (degrees) and height (m) as floats.
    static QByteArray PositionSample(float latitude, float longitude, float heightM)
    {
        // Latitude comes first and height is in metres here, while ComputeMagneticDeclination
        // takes longitude first and kilometres.
        QByteArray bytes(12, '\0');
        qToLittleEndian(latitude, bytes.data());
        qToLittleEndian(longitude, bytes.data() + 4);
        qToLittleEndian(heightM, bytes.data() + 8);
        return bytes;
    }
    static KorvoMeasurement* DeclinationOf(BLEInterface& interface)
    {
        // value(1) is null when there are fewer than two channels, and each later step passes null
        // on, so polling may start before the sensor is there.
        const Halyx::IInterfaceChannel* channel = interface.GetChannels().value(1);
        auto* sensor = channel != nullptr ? dynamic_cast<KorvoSensor*>(channel->GetSensor()) : nullptr;
        return sensor != nullptr ? sensor->FindMeasurementByConstType(2) : nullptr;
    }

    QDateTime mNow = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
};

// The compass found by the root's scan reports its position; the connection poll reads it from the
// device and gives the magnetic field sensor the published declination of the shipped model there.
TEST_F(BLEDeclinationRootTest, CompassFoundByTheScanTakesTheDeclinationAtItsPosition)
{
    SimulatedWirelessSensor* device = AddLinkedSensor(QStringLiteral("Compass 123-456"), 1036, {2038, 2045});
    // The same place as the published 68.21 case: 100000 m is 100 km.
    device->SetOneSample(0, PositionSample(-80.0F, 240.0F, 100000.0F));
    BLEInterface* interface = ConnectThroughRoot(QStringLiteral("Compass 123-456"));
    ASSERT_NE(interface, nullptr);
    ASSERT_TRUE(WaitForChannelSensor(*interface, 1, 2045));
    // Several polls may be needed, so poll and look again until the value is there; the checks
    // after it then report the actual number on failure.
    EXPECT_TRUE(WaitFor([&] {
        mRoot->PollConnections();
        const KorvoMeasurement* constant = DeclinationOf(*interface);
        return constant != nullptr && std::abs(constant->GetConstantValue() - 68.21) < 0.01;
    }));
    const KorvoMeasurement* constant = DeclinationOf(*interface);
    ASSERT_NE(constant, nullptr);
    EXPECT_NEAR(constant->GetConstantValue(), 68.21, 0.01);
}

} // namespace
