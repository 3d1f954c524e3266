#include "firmware/CC26xxBootloader.h"

#include "drivers/api/UsbDriver.h"
#include "support/LogCapture.h"
#include "support/devices/SimulatedCC26xxBootRom.h"
#include "support/devices/UsbScanSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr uint32_t kChipId = 0x3B41B02F;

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(static_cast<char>(v));
    }
    return bytes;
}

// A boot ROM found by the root's USB scan, its loader synced.
class CC26xxBootloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDriver = mSession.PlugAndScan(mRom);
        ASSERT_NE(mDriver, nullptr);
        mLoader.SetDriver(mDriver);
        ASSERT_TRUE(mLoader.Sync());
    }
    QByteArray LastReceived() const
    {
        const QVector<QByteArray> received = mRom->Received();
        return received.isEmpty() ? QByteArray() : received.last();
    }

    UsbScanSession mSession;
    std::shared_ptr<SimulatedCC26xxBootRom> mRom = std::make_shared<SimulatedCC26xxBootRom>(kChipId);
    UsbDriver* mDriver = nullptr;
    CC26xxBootloader mLoader;
};

TEST_F(CC26xxBootloaderTest, WritesAnImageInPiecesAfterTheDownloadIsAccepted)
{
    QByteArray image(300, '\0');
    for (int i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 7 + 1);
    }
    ASSERT_TRUE(mLoader.Ping());
    EXPECT_EQ(mLoader.GetChipId(), kChipId);
    ASSERT_TRUE(mLoader.BankErase());
    ASSERT_TRUE(mLoader.Download(0x1000, static_cast<uint32_t>(image.size())));
    ASSERT_EQ(mLoader.GetStatus(), CC26xxBootloader::kStatusSuccess);
    for (int at = 0; at < image.size(); at += 128) {
        const int count = std::min(128, image.size() - at);
        ASSERT_TRUE(mLoader.SendData(reinterpret_cast<const uint8_t*>(image.constData()) + at, count));
        ASSERT_EQ(mLoader.GetStatus(), CC26xxBootloader::kStatusSuccess) << "piece at " << at;
    }
    const QByteArray flash = mRom->Flash();
    EXPECT_EQ(flash.mid(0x1000, image.size()), image);
    EXPECT_EQ(flash.mid(0x1000 + image.size(), 4), QByteArray(4, char(0xFF)));
}

// Size first, then the checksum of everything after it, then the command and big-endian arguments.
TEST_F(CC26xxBootloaderTest, CommandsGoOutAsTheirPackets)
{
    EXPECT_EQ(mRom->Received().first(), Bytes({0x55, 0x55}));

    const struct
    {
        const char* name;
        std::function<void(CC26xxBootloader&)> run;
        QByteArray packet;
    } cases[] = {
        {"ping", [](CC26xxBootloader& l) { l.Ping(); }, Bytes({0x03, 0x20, 0x20})},
        {"status", [](CC26xxBootloader& l) { l.GetStatus(); }, Bytes({0x03, 0x23, 0x23})},
        {"chip id", [](CC26xxBootloader& l) { l.GetChipId(); }, Bytes({0x03, 0x28, 0x28})},
        {"erase", [](CC26xxBootloader& l) { l.BankErase(); }, Bytes({0x03, 0x2C, 0x2C})},
        {"download", [](CC26xxBootloader& l) { l.Download(0x12345678, 0x100); },
         Bytes({0x0B, 0x36, 0x21, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0x00})},
        {"data",
         [](CC26xxBootloader& l) {
             const uint8_t data[] = {0x80, 0x90, 0xA0};
             l.SendData(data, 3);
         },
         Bytes({0x06, 0xD4, 0x24, 0x80, 0x90, 0xA0})},
    };
    for (const auto& c : cases) {
        c.run(mLoader);
        EXPECT_EQ(LastReceived().toHex(' ').toStdString(), c.packet.toHex(' ').toStdString()) << c.name;
    }
}

TEST_F(CC26xxBootloaderTest, SendDataTakesAtMost252Bytes)
{
    const QByteArray data(253, '\x01');
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const int before = mRom->Received().size();
    EXPECT_FALSE(mLoader.SendData(bytes, 253));
    EXPECT_FALSE(mLoader.SendData(bytes, -1));
    EXPECT_FALSE(mLoader.SendData(nullptr, 4));
    EXPECT_EQ(mRom->Received().size(), before);

    ASSERT_TRUE(mLoader.Download(0, 252));
    EXPECT_TRUE(mLoader.SendData(bytes, 252));
    const QByteArray sent = LastReceived();
    ASSERT_EQ(sent.size(), 255);
    EXPECT_EQ(static_cast<uint8_t>(sent[0]), 255);
    EXPECT_EQ(static_cast<uint8_t>(sent[1]), (0x24 + 252) & 0xFF);
    EXPECT_EQ(mLoader.GetStatus(), CC26xxBootloader::kStatusSuccess);
}

// What GetStatus and GetChipId make of each kind of answer the device hands back.
TEST_F(CC26xxBootloaderTest, AnswersAreCheckedBeforeTheyAreRead)
{
    const struct
    {
        const char* name;
        std::function<void(SimulatedCC26xxBootRom&)> fault;
        uint32_t status;
        uint32_t chipId;
        const char* log; // expected in the log; null for none
    } cases[] = {
        {"whole", [](SimulatedCC26xxBootRom&) {}, 0x40, kChipId, nullptr},
        {"empty", [](SimulatedCC26xxBootRom& r) { r.CutAnswers(0); }, CC26xxBootloader::kNoStatus, 0,
         "Answer of 0 bytes holds no chip id"},
        {"two bytes, no checksum test",
         [](SimulatedCC26xxBootRom& r) {
             r.CutAnswers(2);
             r.CorruptAnswerChecksums(true);
         },
         CC26xxBootloader::kNoStatus, 0, "Answer of 2 bytes holds no chip id"},
        {"chip id of three bytes", [](SimulatedCC26xxBootRom& r) { r.CutAnswers(3); }, 0x40, 0,
         "holds no chip id"},
        {"chip id of five bytes", [](SimulatedCC26xxBootRom& r) { r.CutAnswers(5); }, 0x40, 0,
         "holds no chip id"},
        {"bad checksum", [](SimulatedCC26xxBootRom& r) { r.CorruptAnswerChecksums(true); },
         CC26xxBootloader::kNoStatus, 0, "CC26xxBootloader::DoCmd: Checksum failed: 0040/0041"},
        {"read stalls", [](SimulatedCC26xxBootRom& r) { r.StallReads(true); }, CC26xxBootloader::kNoStatus, 0,
         "CC26xxBootloader::DoCmd: Failed to read response"},
        {"send stalls", [](SimulatedCC26xxBootRom& r) { r.StallSends(true); }, CC26xxBootloader::kNoStatus, 0,
         "CC26xxBootloader::DoCmd: Failed to send request"},
    };
    for (const auto& c : cases) {
        auto rom = std::make_shared<SimulatedCC26xxBootRom>(kChipId);
        CC26xxBootloader loader;
        loader.SetDriver(mSession.PlugAndScan(rom));
        ASSERT_TRUE(loader.Sync()) << c.name;
        c.fault(*rom);
        LogCapture log;
        EXPECT_EQ(loader.GetStatus(), c.status) << c.name;
        EXPECT_EQ(loader.GetChipId(), c.chipId) << c.name;
        const std::string lines = log.Lines().join('\n').toStdString();
        if (c.log != nullptr) {
            EXPECT_TRUE(log.Contains(QString::fromLatin1(c.log))) << c.name << ": " << lines;
            EXPECT_EQ(log.Contains(QStringLiteral("Checksum")),
                      QString::fromLatin1(c.log).contains("Checksum"))
                << c.name << ": " << lines;
        } else {
            EXPECT_TRUE(log.Lines().isEmpty()) << c.name << ": " << lines;
        }
    }
}

// The computed sum is logged whole, beside the byte that came.
TEST_F(CC26xxBootloaderTest, ChecksumFailureLogsTheUnreducedSum)
{
    mRom->CorruptAnswerChecksums(true);
    LogCapture log;
    EXPECT_EQ(mLoader.GetChipId(), 0u);
    EXPECT_TRUE(log.Contains(QStringLiteral("Checksum failed: 015b/005c")))
        << log.Lines().join('\n').toStdString();
}

TEST_F(CC26xxBootloaderTest, RomStatusFollowsWhatItWasAskedToDo)
{
    const uint8_t data[] = {0x00, 0x0F};
    // Data without a download.
    ASSERT_TRUE(mLoader.SendData(data, 2));
    EXPECT_EQ(mLoader.GetStatus(), SimulatedCC26xxBootRom::kInvalidCmd);
    // A download past the end of flash.
    ASSERT_TRUE(mLoader.Download(0x20000, 4));
    EXPECT_EQ(mLoader.GetStatus(), SimulatedCC26xxBootRom::kInvalidAddress);
    // Writing over written flash needs an erase first.
    ASSERT_TRUE(mLoader.Download(0x100, 4));
    ASSERT_TRUE(mLoader.SendData(data, 2));
    ASSERT_EQ(mLoader.GetStatus(), SimulatedCC26xxBootRom::kSuccess);
    ASSERT_TRUE(mLoader.Download(0x100, 4));
    const uint8_t other[] = {0xF0, 0x00};
    ASSERT_TRUE(mLoader.SendData(other, 2));
    EXPECT_EQ(mLoader.GetStatus(), SimulatedCC26xxBootRom::kFlashFail);
    ASSERT_TRUE(mLoader.BankErase());
    ASSERT_TRUE(mLoader.Download(0x100, 2));
    ASSERT_TRUE(mLoader.SendData(other, 2));
    EXPECT_EQ(mLoader.GetStatus(), SimulatedCC26xxBootRom::kSuccess);
    EXPECT_EQ(mRom->Flash().mid(0x100, 2), Bytes({0xF0, 0x00}));
}

TEST(CC26xxBootloaderAlone, RefusesBeforeSyncAndWithoutDriver)
{
    UsbScanSession session;
    auto rom = std::make_shared<SimulatedCC26xxBootRom>(kChipId);
    CC26xxBootloader loader;
    {
        LogCapture log;
        EXPECT_FALSE(loader.Sync());
        EXPECT_FALSE(loader.Ping());
        EXPECT_EQ(loader.GetStatus(), CC26xxBootloader::kNoStatus);
        EXPECT_EQ(loader.GetChipId(), 0u);
        EXPECT_EQ(log.Count(QStringLiteral("CC26xxBootloader::DoCmd: No driver specified")), 4);
    }
    loader.SetDriver(session.PlugAndScan(rom));
    LogCapture log;
    EXPECT_FALSE(loader.Ping());
    EXPECT_TRUE(log.Contains(QStringLiteral("CC26xxBootloader::DoCmd: Failed to send request")));
    EXPECT_TRUE(loader.Sync());
    EXPECT_TRUE(loader.Ping());
    EXPECT_EQ(loader.AnswerLength(), 0);
}

} // namespace
