/*
 * Exercises calibration, sensor memory and the expansion port of KX900Interface against a
 * simulated device on the fixture's bus. The free helpers build little-endian byte images that a
 * test loads into the simulator before plugging it in or raising a plug bit, because the attach
 * and the poll are when the interface reads them. Results are then checked from three sides: the
 * interface's getters, the simulator's request counts and stored bytes, and the event journal
 * shared with the fixture. Tests that loop over cases restart the root between them, so that every
 * case goes through its own attach.
 */
#include "core/events/ZEventHandlerHost.h"
#include "drivers/kx900/KX900Driver.h"
#include "hardware/api/ICalibration.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/KX900RootFixture.h"
#include "hardware/interfaces/kx900/KX900BlockDecoder.h"
#include "hardware/interfaces/kx900/KX900Calibration.h"
#include "hardware/interfaces/kx900/KX900Interface.h"
#include "support/devices/KX900StreamParts.h"
#include "support/devices/OwnSensorDatasheet.h"
#include "support/devices/SimulatedKX900.h"

#include <QDomDocument>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// One ADC code as a fraction of the full range, which spans 16384 codes: code 8192 gives 0.5.
// Multiplied by 20 or 20.833 it becomes the volts per code at the normal or the test gain.
constexpr double kCalCodeScale = 1.0 / 16384;

// Writes the bytes least significant first whatever the host's own order, so 0xC0EDBABE becomes be
// ba ed c0.
QByteArray KX9CalLe32(uint32_t value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    return QByteArray(bytes, 4);
}

// The value's bit pattern is copied with memcpy, which is the defined way to view a double as an
// integer, and then stored little-endian. NaN keeps its pattern too, which the "offset not a
// number" case depends on.
QByteArray KX9CalDouble(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[8];
    qToLittleEndian<quint64>(bits, bytes);
    return QByteArray(bytes, 8);
}

// The large model's record: the two ADC codes in thousandths, then what the interface does not read.
QByteArray KX9CalRecord(int32_t w0, int32_t w1, int size = KX900Calibration::kLargeRecordBytes)
{
    // The casts to unsigned keep the two's complement bits, so a negative code would survive the
    // trip as well.
    QByteArray record = KX9CalLe32(uint32_t(w0)) + KX9CalLe32(uint32_t(w1));
    // The filler is deliberately not zero: an interface that read past the two codes would pick up
    // a visibly wrong value.
    record.append(QByteArray(KX900Calibration::kLargeRecordBytes - record.size(), '\x5a'));
    // A size below the full length drops bytes from the end only. With 50 both codes are still
    // intact, so the record can be refused only for its length.
    return record.left(size);
}

// The layout is magic, length, eight zero bytes and four doubles: 4 + 4 + 8 + 32 = 48 bytes, the
// default length field. Passing another magic or length spoils that one field and leaves the rest
// of the block valid.
QByteArray KX9CalBlock(double mux0, double mux1, double vout, double iout, uint32_t magic = 0xC0EDBABE,
                       uint32_t length = 48)
{
    return KX9CalLe32(magic) + KX9CalLe32(length) + QByteArray(8, '\0') + KX9CalDouble(mux0) +
           KX9CalDouble(mux1) + KX9CalDouble(vout) + KX9CalDouble(iout);
}

// The reference reading that makes the first pass measure vref.
QByteArray KX9CalReference(int32_t w0, double vref)
{
    // This is the test-gain offset that the same w0 yields, so the reference is encoded with the
    // offset it will later be decoded with.
    const double offset = 10.417 - (w0 / 1000.0) * kCalCodeScale * 20.833;
    // The 10.417 cancels out, leaving w0 / 1000 minus vref in codes of about 1.27 mV. For w0 =
    // 8200000 and 4.10 V that is 8200 - 3224.4, rounded to 4976; for 4.20 V it is 4897. Rounding
    // costs at most half a code, about 0.64 mV, far less than the 0.1 V between the two cases.
    const auto code = uint16_t(std::lround((10.417 - offset - vref) / (kCalCodeScale * 20.833)));
    char bytes[2];
    qToLittleEndian<quint16>(code, bytes);
    return QByteArray(bytes, 2);
}

// Packs each value as a signed 16.16 word: 10 becomes 0x000A0000 and -0.5 becomes 0xFFFF8000.
// Values that are multiples of 1/65536 come back exactly, so the tests can compare them with plain
// equality.
QByteArray KX9CalFixed(std::initializer_list<double> values)
{
    QByteArray bytes;
    for (double value : values) {
        bytes += KX9CalLe32(uint32_t(int32_t(std::lround(value * 65536))));
    }
    return bytes;
}

// Writes the root's expansion-port events into the journal it is given. Handing it the fixture's
// journal puts these lines among the sensor and channel events, so a test can check their relative
// order.
class KX9CalExpansionRecorder : public ZEventHandlerHost
{
public:
    // Subscribes on construction, so events raised earlier are missed. Both the root and the
    // journal are used by reference and have to be there while events can arrive.
    KX9CalExpansionRecorder(Halyx::IHalyx& root, QStringList& journal) : mJournal(journal)
    {
        root.ExpansionPortActivated.AddHandler(MakeDelegate(this, &KX9CalExpansionRecorder::OnActivated));
        root.ExpansionPortRestored.AddHandler(MakeDelegate(this, &KX9CalExpansionRecorder::OnRestored));
    }
    void OnActivated(Halyx::IHalyx&, Halyx::ExpansionPortActivatedEventArgs& args)
    {
        Note("Activated", args);
    }
    void OnRestored(Halyx::IHalyx&, Halyx::ExpansionPortActivatedEventArgs& args) { Note("Restored", args); }

private:
    // The flags go through int so that they print as 1 or 0, the form the expected lines are
    // written in.
    void Note(const char* what, const Halyx::ExpansionPortActivatedEventArgs& args)
    {
        mJournal.append(QStringLiteral("%1 active=%2 present=%3")
                            .arg(QLatin1String(what))
                            .arg(int(args.mActive))
                            .arg(int(args.mAccessoryPresent)));
    }
    QStringList& mJournal;
};

// Adds a way to see the calibration's effect in volts, so a test can check the settings where they
// are used and not just as stored numbers.
class KX900CalibrationTest : public KX900RootTest
{
protected:
    // The volts a decoder with the interface's conversion settings delivers for a type-4 block of one
    // code per scan position.
    std::vector<double> Decode(KX900Interface& universal, bool large, const std::vector<uint8_t>& scan,
                               uint16_t code)
    {
        KX900BlockDecoder decoder(large);
        // The settings are taken at the time of the call, so the interface must have finished its
        // attach before Decode is used.
        decoder.Prepare(scan, universal.AnalogSettings());
        KX900FifoSource source;
        KX900RecordingSink sink;
        std::vector<uint8_t> codes;
        for (uint8_t channel : scan) {
            sink.sensors.insert(channel);
            // Codes are appended in scan order, since the block carries no channel numbers of its
            // own here; the scan given to Prepare is what assigns them.
            KX900Stream::PutHalf(codes, code);
        }
        source.Append(KX900Stream::Block(4, codes));
        EXPECT_TRUE(decoder.Poll(source, sink));
        std::vector<double> volts;
        for (uint8_t channel : scan) {
            // A channel that received nothing yields NaN, which fails any EXPECT_NEAR, instead of
            // reading the front of an empty list.
            volts.push_back(sink.values[channel].empty() ? NAN : sink.values[channel].front());
        }
        return volts;
    }
};

// The record read at attach sets the ADC offsets and gain the decoder converts with; a record that
// cannot be trusted leaves them at zero and the attach goes on.
TEST_F(KX900CalibrationTest, TheCalibrationReadAtAttachSetsWhatTheDecoderConvertsWith)
{
    // Codes in thousandths, on either side of mid-scale 8192: 8200.000 and 8150.000. Their offsets
    // therefore differ in sign, and a mix-up of the two ADCs shows.
    const int32_t w0 = 8200000;
    const int32_t w1 = 8150000;
    // At the test gain, code 0 stands for 10.417 V and the range is 20.833 V. Code 8200 gives
    // 10.417 - 10.42667, about -0.00967 V, and code 8150 about +0.0539 V.
    const double test0 = 10.417 - (w0 / 1000.0) * kCalCodeScale * 20.833;
    const double test1 = 10.417 - (w1 / 1000.0) * kCalCodeScale * 20.833;
    // At the normal gain, code 0 stands for 10 V and the range is 20 V, so the same codes give
    // about -0.00977 V and +0.0513 V. The two gains differ by far more than the 1e-12 tolerance
    // used below.
    const double normal0 = 10 - (w0 / 1000.0) * kCalCodeScale * 20;
    const double normal1 = 10 - (w1 / 1000.0) * kCalCodeScale * 20;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The record is a large-model record or a small-model block depending on product, and
    // reference matters to the large model only. The calibrated flag is the expected answer of
    // Calibrate, and voutRegister tells whether the output voltage offset must have reached the
    // device.
    const struct Case
    {
        const char* name;
        uint16_t product;
        QByteArray record;
        QByteArray reference;
        bool calibrated;
        double offset0, offset1, iout;
        bool testGain;
        bool voutRegister;
    } cases[] = {
        {"reference fits the test gain", SimulatedKX900::kKX900ProductId, KX9CalRecord(w0, w1),
         KX9CalReference(w0, 4.10), true, test0, test1, 0, true, false},
        {"reference off at the test gain", SimulatedKX900::kKX900ProductId, KX9CalRecord(w0, w1),
         KX9CalReference(w0, 4.20), true, normal0, normal1, 0, false, false},
        {"record cut short",
         SimulatedKX900::kKX900ProductId,
         KX9CalRecord(w0, w1, 50),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
        {"small model",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(0.002, -0.003, 0.004, 0.005),
         {},
         true,
         0.002,
         -0.003,
         0.005,
         false,
         true},
        {"output current offset too large",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(0.002, -0.003, 0.004, 0.15),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
        {"offset not a number",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(nan, 0, 0, 0),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
        {"wrong magic",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(0.002, 0, 0, 0, 0xC0EDBABF),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
        {"wrong length field",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(0.002, 0, 0, 0, 0xC0EDBABE, 40),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
        {"block cut short",
         SimulatedKX900::kKX700ProductId,
         KX9CalBlock(0.002, 0, 0, 0).left(40),
         {},
         false,
         0,
         0,
         0,
         false,
         false},
    };
    // The failing small-model cases each spoil one thing in an otherwise acceptable block, so each
    // refusal has a single cause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool large = c.product == SimulatedKX900::kKX900ProductId;
        auto device = std::make_shared<SimulatedKX900>(c.product);
        if (large) {
            device->SetCalibrationRecord(c.record);
            // Sample 15 is the reference reading that decides between the gains: one that decodes
            // to 4.10 V keeps the test gain, one that decodes to 4.20 V makes the interface fall
            // back to the normal gain. It has to be in place before the plug, because the attach
            // already calibrates.
            device->SetChannelSample(15, c.reference);
        } else {
            device->SetCalibrationBlock(c.record);
        }
        KX900Interface* universal = PlugUniversal(device);
        ASSERT_NE(universal, nullptr);
        EXPECT_EQ(device->RequestCount(0x60), 1) << "the attach went on";
        const KX900AnalogSettings settings = universal->AnalogSettings();
        EXPECT_NEAR(settings.adcOffset[0], c.offset0, 1e-12);
        EXPECT_NEAR(settings.adcOffset[1], c.offset1, 1e-12);
        EXPECT_NEAR(settings.ioutOffset, c.iout, 1e-12);
        EXPECT_EQ(settings.testGain, c.testGain);
        // The register is written only after an accepted small-model block. Its absence in the
        // refused cases shows that nothing from a bad block was sent to the device.
        EXPECT_EQ(device->HasRegister(19, 8), c.voutRegister);
        if (c.voutRegister) {
            EXPECT_EQ(device->Register(19, 8), 4000u) << "4 mV in microvolts";
        }

        // Code 8192 is mid-scale: 0 V at the normal gain, 0.0005 V at the test gain, before the offsets.
        const double zero = c.testGain ? 10.417 - 0.5 * 20.833 : 0.0;
        if (large) {
            // Channel 8 converts with the first ADC offset and channel 9 with the second, so one
            // scan covers both.
            const std::vector<double> volts = Decode(*universal, true, {8, 9}, 8192);
            EXPECT_NEAR(volts[0], zero - c.offset0, 1e-9);
            EXPECT_NEAR(volts[1], zero - c.offset1, 1e-9);
        } else {
            // Channel 4 takes the first offset. Channel 5 takes the second, adds the output
            // current offset and divides by 25: for the valid block that is (0.003 + 0.005) / 25 =
            // 0.00032.
            const std::vector<double> volts = Decode(*universal, false, {4, 5}, 8192);
            EXPECT_NEAR(volts[0], -c.offset0, 1e-9);
            EXPECT_NEAR(volts[1], (-c.offset1 + c.iout) / 25, 1e-9);
        }
        EXPECT_EQ(universal->Calibrate(), c.calibrated) << "the same answer when run again";
        Restart();
    }
}

// A sensor the datasheet database does not know brings its own datasheet, read from the port.
TEST_F(KX900CalibrationTest, ASensorUnknownToTheDatabaseIsMadeFromTheDatasheetItCarries)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    const QByteArray image = OwnSensorDatasheet(4321);
    ASSERT_FALSE(image.isEmpty());
    // The image has to be on the port before its plug bit is raised, since the poll that sees the
    // bit reads it. Bit 1 of the plug word belongs to port 1, which is channel 1.
    device->SetSensorRecord(1, image);
    device->SetPlugWord(0x0002);
    mRoot->PollConnections();
    Halyx::ISensor* sensor = universal->GetChannels().value(1)->GetSensor();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->GetSensorID(), 4321);

    // Headers whose sizes cannot be a datasheet, and images cut short, fail every attempt.
    QByteArray smallSize = image.left(8);
    // The header holds two 16-bit sizes at bytes 4 and 6 that are added together: 5 + 4 = 9 here.
    qToLittleEndian<quint16>(5, smallSize.data() + 4);
    qToLittleEndian<quint16>(4, smallSize.data() + 6);
    QByteArray hugeSize = image.left(8);
    // 8192 + 1 = 8193, a size refused from the header alone.
    qToLittleEndian<quint16>(8192, hugeSize.data() + 4);
    qToLittleEndian<quint16>(1, hugeSize.data() + 6);
    // A bad or short header ends an attempt after one request. The image that lacks its last byte
    // still has a good header, so each attempt goes on to a second request: 10 requests in all
    // against 5.
    const struct Case
    {
        const char* name;
        QByteArray record;
        int requestsPerAttempt;
    } cases[] = {
        {"size 9", smallSize, 1},
        {"size 8193", hugeSize, 1},
        {"image cut short", image.left(image.size() - 1), 2},
        {"header cut short", image.left(6), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetSensorRecord(2, c.record);
        // The plug-in above already used request 0x01, so only the difference belongs to this
        // case.
        const int before = device->RequestCount(0x01);
        QDomDocument document;
        QDomElement element = document.createElement(QStringLiteral("Sensor"));
        EXPECT_FALSE(universal->ReadSensorDatasheet(2, element));
        EXPECT_EQ(device->RequestCount(0x01) - before, 5 * c.requestsPerAttempt) << "five attempts";
        // A failed read must leave the caller's element untouched, with no half-filled datasheet
        // in it.
        EXPECT_FALSE(element.hasAttributes());
    }
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    EXPECT_FALSE(universal->ReadSensorDatasheet(4, element)) << "not a sensor-bus port";
}

// Factory and user calibrations live in the sensor's memory, reached by a command and a transfer.
TEST_F(KX900CalibrationTest, CalibrationsKeptOnTheSensorAreReadAndWrittenThroughItsPort)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    // Raw 0 V reads 0, raw 10 V reads 20.
    device->SetFactoryCalibration(1, KX9CalFixed({0, 0, 10, 20}));
    // The useful part is the first double; the eight filler bytes bring the record to 16 bytes.
    device->SetFactoryCalibration(0, KX9CalDouble(0.0254) + QByteArray(8, '\x11'));
    // Ids are two bytes, low byte first: 0x0a + 0x01 * 256 = 266. The id matters beyond
    // identification, because it decides how the calibration bytes of that port are understood.
    device->SetSensorRecord(0, QByteArray("\x0a\x01", 2)); // 266
    device->SetSensorRecord(1, QByteArray("\x06\x10", 2)); // 4102
    device->SetPlugWord(0x0003);
    mRoot->PollConnections();
    Halyx::ISensor* probe = universal->GetChannels().value(1)->GetSensor();
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(universal->GetChannels().value(0)->GetSensor(), nullptr);
    // Identification reads the probe's one factory calibration: 16 bytes.
    EXPECT_EQ(device->SensorCommands(1), QVector<QByteArray>{QByteArray::fromHex("cb011000")});
    // The four words come back as raw and real value of point 1, then of point 2.
    double m1 = 0, s1 = 0, m2 = 0, s2 = 0;
    Halyx::ICalibrationInfo* info = probe->GetMeasurementByID(2)->GetCalibrationInfo();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->GetCalibrationPoint1(m1, s1));
    ASSERT_TRUE(info->GetCalibrationPoint2(m2, s2));
    EXPECT_EQ((std::vector<double>{m1, s1, m2, s2}), (std::vector<double>{0, 0, 10, 20}));

    // The count is in records of 16 bytes, so two records are eight words. Seven words are 28 of
    // the 32 bytes asked for and fail as a whole. A count of 4096 would need 65536 bytes, one more
    // than a 16-bit length can express.
    const struct Case
    {
        const char* name;
        int32_t channel;
        int32_t count;
        QByteArray stored;
        bool read;
        QVector<double> values;
    } cases[] = {
        {"one double for sensor 266", 0, 1, KX9CalDouble(0.0254) + QByteArray(8, '\x11'), true, {0.0254}},
        {"16.16 words", 1, 2, KX9CalFixed({1, 2, 3, 4, -0.5, 0, 0, 1}), true, {1, 2, 3, 4, -0.5, 0, 0, 1}},
        {"cut short", 1, 2, KX9CalFixed({1, 2, 3, 4, -0.5, 0, 0}), false, {}},
        {"no records", 1, 0, KX9CalFixed({1, 2, 3, 4}), false, {}},
        {"more than a transfer holds", 1, 4096, KX9CalFixed({1, 2, 3, 4}), false, {}},
        {"not a sensor-bus port", 4, 1, KX9CalFixed({1, 2, 3, 4}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetFactoryCalibration(c.channel, c.stored);
        QVector<double> values;
        EXPECT_EQ(universal->ReadFactoryCalibration(c.channel, c.count, values), c.read);
        // On failure the list has to stay empty, even when part of the data was there.
        EXPECT_EQ(values, c.values);
    }

    // The pattern i * 7 modulo 256 repeats only after 256 bytes, so a block written with shifted
    // or swapped pieces would not compare equal.
    QByteArray block(488, '\0');
    for (int i = 0; i < block.size(); ++i) {
        block[i] = char(i * 7);
    }
    EXPECT_TRUE(
        universal->WriteUserCalibration(1, block.size(), reinterpret_cast<const uint8_t*>(block.data())));
    // The last two bytes are the length, low byte first: e8 01 is 0x01e8, or 488.
    EXPECT_EQ(device->SensorCommands(1).last(), QByteArray::fromHex("c3c5e801"));
    EXPECT_EQ(device->UserCalibration(1), block);
    QByteArray back;
    EXPECT_TRUE(universal->ReadUserCalibration(1, block.size(), back));
    EXPECT_EQ(back, block);
    // A short answer is reported as a failure but the 100 bytes received are still handed over, so
    // callers have to go by the return value and not by whether the buffer is filled.
    device->SetUserCalibration(1, block.left(100));
    EXPECT_FALSE(universal->ReadUserCalibration(1, block.size(), back)) << "the sensor holds less";
    EXPECT_EQ(back, block.left(100));
    EXPECT_FALSE(universal->WriteUserCalibration(1, 4, nullptr));
    EXPECT_FALSE(universal->ReadUserCalibration(5, 4, back)) << "not a sensor-bus port";

    // The interface object is still used after its device has gone, and its reads must then fail
    // cleanly instead of reaching for a driver.
    mBus->Unplug(QStringLiteral("1-4"));
    mRoot->PollConnections();
    QVector<double> values;
    EXPECT_FALSE(universal->ReadFactoryCalibration(1, 1, values)) << "no device";
    EXPECT_FALSE(universal->ReadUserCalibration(1, 4, back));
}

// The rear-panel accessory 100 switches the port on; its channels' sensors come and go with it, and
// the port stays on while it is away.
TEST_F(KX900CalibrationTest, TheExpansionAccessoryTurnsThePortOnAndItsChannelsFollowIt)
{
    auto device = std::make_shared<SimulatedKX900>();
    KX900Interface* universal = PlugUniversal(device);
    ASSERT_NE(universal, nullptr);
    ASSERT_EQ(universal->GetChannels().size(), 52);
    // Both sensors are added by hand before the accessory arrives, so the later connect and
    // disconnect events concern sensors that already exist.
    Halyx::ISensor* front = universal->AddSensorToChannel(universal->GetChannels().value(27), 4102, 0);
    Halyx::ISensor* rear = universal->AddSensorToChannel(universal->GetChannels().value(8), 4102, 0);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    Record();
    KX9CalExpansionRecorder expansion(*mRoot, mJournal);
    // Empties the journal, so that the next check sees only what the polls below cause.
    Take();

    // Bit 12 of the plug word announces something on the rear panel; the id then tells what it is.
    // Only 100 is the accessory that switches the port on.
    device->SetRearPanelId(0x0042);
    device->SetPlugWord(1u << 12);
    mRoot->PollConnections();
    EXPECT_EQ(Take(), QStringList()) << "another accessory changes nothing";
    EXPECT_FALSE(universal->IsExpansionPortActive());
    EXPECT_FALSE(universal->IsExpansionAccessoryPresent());

    // The bit is taken down for one poll so that raising it again counts as a new arrival and the
    // id is looked at afresh.
    device->SetPlugWord(0);
    mRoot->PollConnections();
    device->SetRearPanelId(100);
    device->SetPlugWord(1u << 12);
    mRoot->PollConnections();
    // The order is part of the check: the port's own event first, then the channels in ascending
    // order, each with its sensor before the channel itself.
    const QStringList arrival = {
        QStringLiteral("Activated active=1 present=1"),
        QStringLiteral("SensorConnected ") + rear->GetName(),
        QStringLiteral("ChannelPlugged 8"),
        QStringLiteral("SensorConnected ") + front->GetName(),
        QStringLiteral("ChannelPlugged 27"),
    };
    EXPECT_EQ(Take(), arrival);
    EXPECT_TRUE(universal->IsExpansionPortActive());
    EXPECT_TRUE(universal->IsExpansionAccessoryPresent());

    // The accessory leaves: presence drops to 0 while active stays 1, so the two flags must not be
    // treated as one.
    device->SetRearPanelId(0xFFFF);
    device->SetPlugWord(0);
    mRoot->PollConnections();
    EXPECT_EQ(Take(), (QStringList{
                          QStringLiteral("Activated active=1 present=0"),
                          QStringLiteral("SensorDisconnected ") + rear->GetName(),
                          QStringLiteral("ChannelUnplugged 8"),
                          QStringLiteral("SensorDisconnected ") + front->GetName(),
                          QStringLiteral("ChannelUnplugged 27"),
                      }));
    EXPECT_TRUE(universal->IsExpansionPortActive());
    // The question reads the accessory's id (a request out and its answer) whatever the plug bit says.
    const int rearRequests = device->RequestCount(0x67);
    EXPECT_FALSE(universal->IsExpansionAccessoryPresent());
    EXPECT_EQ(device->RequestCount(0x67), rearRequests + 2);

    // Back again: the port was still on, so only the event says so.
    device->SetRearPanelId(100);
    device->SetPlugWord(1u << 12);
    mRoot->PollConnections();
    EXPECT_EQ(Take(), arrival);
    EXPECT_EQ(universal->GetExpansionChannelBase(), 27);
}

// The port's switch travels with the experiment through the root's hardware section; a file without it
// leaves the port off.
TEST_F(KX900CalibrationTest, TheExpansionPortSwitchIsSavedAndRestored)
{
    // The saved text is checked before the attribute is dropped, which is why "missing" still
    // expects TRUE there. Only the switched-on case expects a second Activated after Restored.
    const struct Case
    {
        const char* name;
        bool active;
        bool dropAttribute;
        QString saved;
        QStringList events;
    } cases[] = {
        {"on",
         true,
         false,
         QStringLiteral("TRUE"),
         {QStringLiteral("Activated active=1 present=0"), QStringLiteral("Restored active=1 present=0"),
          QStringLiteral("Activated active=1 present=0")}},
        {"off",
         false,
         false,
         QStringLiteral("FALSE"),
         {QStringLiteral("Activated active=0 present=0"), QStringLiteral("Restored active=0 present=0")}},
        {"missing",
         true,
         true,
         QStringLiteral("TRUE"),
         {QStringLiteral("Activated active=0 present=0"), QStringLiteral("Restored active=0 present=0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KX900Interface* universal = PlugUniversal(std::make_shared<SimulatedKX900>());
        ASSERT_NE(universal, nullptr);
        universal->SetExpansionPortActive(c.active);
        QDomDocument document;
        QDomElement section = document.createElement(QStringLiteral("Hardware"));
        document.appendChild(section);
        mRoot->SaveSettings(section);
        QDomElement element = section.firstChildElement(QStringLiteral("Interface"));
        ASSERT_FALSE(element.isNull());
        EXPECT_EQ(element.attribute(QStringLiteral("ExpansionPortIsActive")), c.saved);
        // QDomElement is a handle to a shared node, so removing the attribute here also changes
        // the section that LoadSettings reads later.
        if (c.dropAttribute) {
            element.removeAttribute(QStringLiteral("ExpansionPortIsActive"));
        }

        Restart();
        // Made after Restart so that it listens to the root that will load, and before
        // LoadSettings, whose events it would otherwise miss.
        KX9CalExpansionRecorder expansion(*mRoot, mJournal);
        Take();
        EXPECT_EQ(mRoot->LoadSettings(section), 0);
        ASSERT_EQ(mRoot->GetInterfaces().size(), 1);
        auto* loaded = dynamic_cast<KX900Interface*>(mRoot->GetInterfaces().first());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->IsExpansionPortActive(), c.active && !c.dropAttribute);
        // The filter keeps the Activated and Restored lines and drops whatever else the load may
        // have put into the journal.
        EXPECT_EQ(Take().filter(QStringLiteral("active=")), c.events);
        Restart();
    }
}

} // namespace
