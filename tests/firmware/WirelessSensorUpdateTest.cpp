#include "firmware/KorvoFirmwareDevice.h"

#include "core/settings/ApplicationPaths.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "support/FirmwareRecords.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"
#include "support/devices/UsbScanSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using State = FirmwareUpdateState;

constexpr int kSensorKind = 1040;
constexpr int kConfigPage = 0xAF000;

// Bytes that are never 0xFF, so each one counts as used flash.
QByteArray Used(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 11 + seed) % 0xFF);
    }
    return bytes;
}

// Intel hex text of (address, bytes) pieces, with extended linear address records where they are needed.
QByteArray IntelHex(const std::vector<std::pair<int, QByteArray>>& pieces)
{
    using firmware_records::BigEndian;
    QByteArray text;
    int upper = -1;
    for (const auto& [address, bytes] : pieces) {
        for (int at = 0; at < bytes.size();) {
            const int where = address + at;
            if (where >> 16 != upper) {
                upper = where >> 16;
                text += firmware_records::IntelHex(4, 0, BigEndian(uint32_t(upper), 2));
            }
            const int length = std::min({16, int(bytes.size()) - at, 0x10000 - (where & 0xFFFF)});
            text += firmware_records::IntelHex(0, uint16_t(where), bytes.mid(at, length));
            at += length;
        }
    }
    return text + firmware_records::IntelHex(1, 0, QByteArray());
}

// A firmware folder of our own under a temporary resource folder, and entries of no registry whose waits
// are only recorded.
class WirelessSensorUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("Firmware")));
        mPrevious = GetCommonResourcePath();
        SetCommonResourcePath(mFolder.path());
    }
    void TearDown() override { SetCommonResourcePath(mPrevious); }

    void WriteImage(const QString& name, const QByteArray& text)
    {
        QFile file(mFolder.filePath(QStringLiteral("Firmware/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    std::unique_ptr<KorvoFirmwareDevice> Entry(UsbDriver* usb, KorvoBLEDriver* ble)
    {
        auto entry = std::make_unique<KorvoFirmwareDevice>(nullptr, usb, ble);
        entry->mSleeper = [this](int milliseconds) { mSleeps.push_back(milliseconds); };
        entry->mDisplayName = QStringLiteral("Sensor 123-456");
        return entry;
    }
    static FirmwareComponent Component(int32_t id, const char* file, int variant, bool due)
    {
        FirmwareComponent component;
        component.id = id;
        component.file = QString::fromLatin1(file);
        component.variant = variant;
        component.current = FirmwareVersion{1, 0};
        component.available = due ? FirmwareVersion{2, 0} : FirmwareVersion{1, 0};
        return component;
    }

    QTemporaryDir mFolder;
    QString mPrevious;
    std::vector<int> mSleeps;
};

// Over the air: a second-generation image sends its used flash and then its configuration page, moved to
// the first page after the used part; anything else ends the update failed with its reason.
TEST_F(WirelessSensorUpdateTest, OverTheAirSendsTheUsedFlashAndTheConfigurationPage)
{
    const QByteArray config = Used(4096, 7);
    const struct
    {
        const char* name;
        int variant;
        std::vector<std::pair<int, QByteArray>> pieces; // the file's records; none: no file
        std::function<void(SimulatedWirelessSensorExtras&)> fault;
        int sentSize; // 0: nothing installed
        int configAt; // where the configuration page lands in what is sent; -1: not moved
        const char* log;
    } cases[] = {
        {"used up to 0x5A123",
         2,
         {{0, Used(16, 1)}, {0x5A123, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x5C000,
         0x5B000,
         nullptr},
        {"used up to 0x5FFFF",
         2,
         {{0, Used(16, 1)}, {0x5FFFF, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x61000,
         0x60000,
         nullptr},
        {"used up to 0x60000",
         2,
         {{0, Used(16, 1)}, {0x60000, Used(1, 2)}, {kConfigPage, config}},
         nullptr,
         0x62000,
         0x61000,
         nullptr},
        {"nothing used", 2, {{kConfigPage, config}}, nullptr, 0x2000, 0x1000, nullptr},
        {"short image",
         2,
         {{0, Used(16, 1)}, {0x9FFF0, Used(16, 2)}},
         nullptr,
         0,
         -1,
         "Firmware image size is incorrect: 655360/720896"},
        {"first generation", 1, {{0, Used(0x1234, 3)}}, nullptr, 0x1234, -1, nullptr},
        {"missing image", 2, {}, nullptr, 0, -1, "Failed to find firmware Sensor.hex"},
        {"erase refused",
         1,
         {{0, Used(0x1234, 3)}},
         [](SimulatedWirelessSensorExtras& e) { e.SetError(13, 4); },
         0,
         -1,
         "Failed to write firmware Sensor.hex to device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mFolder.filePath(QStringLiteral("Firmware/Sensor.hex")));
        if (!c.pieces.empty()) {
            WriteImage(QStringLiteral("Sensor.hex"), IntelHex(c.pieces));
        }
        SimulatedWirelessSensor sensor(QStringLiteral("Sensor 123-456"), kSensorKind);
        sensor.SetConnectionInfo(QByteArray());
        sensor.SetMaxPacketSize(244);
        ASSERT_TRUE(sensor.Connect(1000));
        KorvoBLEDriver driver;
        driver.AttachDevice(&sensor);
        SimulatedWirelessSensorExtras& extras = sensor.Extras();
        extras.KeepFirmwareFlash(true);
        if (c.fault) {
            c.fault(extras);
        }
        auto entry = Entry(nullptr, &driver);
        FirmwareComponentList list;
        list.components.append(
            Component(kSensorKind + (c.variant == 2 ? 256 : 0), "Sensor.hex", c.variant, true));
        entry->SetComponents(list);
        entry->mState.store(State::StartRequested);

        LogCapture log;
        EXPECT_TRUE(entry->RunUpdate());
        EXPECT_EQ(entry->mState.load(), c.sentSize != 0 ? State::Finished : State::Failed);
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << log.Lines().join('\n').toStdString();
        }
        if (c.sentSize == 0) {
            EXPECT_TRUE(extras.InstalledFirmware().empty());
        } else {
            QByteArray expected(c.sentSize, '\xFF');
            for (const auto& [address, bytes] : c.pieces) {
                if (address < c.sentSize) {
                    expected.replace(address, bytes.size(), bytes);
                }
            }
            if (c.configAt >= 0) {
                expected.replace(c.configAt, config.size(), config);
            }
            const auto images = extras.InstalledFirmware();
            ASSERT_EQ(images.size(), 1u);
            const auto& installed = images.front();
            EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(installed.data()), int(installed.size())) ==
                        expected.leftJustified((c.sentSize + 3) / 4 * 4, '\xFF'));
        }
        driver.AttachDevice(nullptr);
    }
}

} // namespace
