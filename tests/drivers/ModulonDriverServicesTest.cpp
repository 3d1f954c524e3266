/*
 * Checks the Modulon driver's service calls against a simulated USB device: remote files, the log
 * store, JTAG shifts, single control requests and framed pipe blocks. Tests either follow a whole
 * operation and compare the device's contents, or clear the recorded requests, make one call and
 * compare the request fields. Answers are prepared with SetServiceReply, which lets short or
 * rejected replies be tried as well. Remote file work runs on handles that have to be closed
 * again, and open requests take their sequence numbers from a counter shared by all driver
 * objects.
 */
#include "ModulonTestBench.h"

#include <cstring>
#include <functional>

namespace modulon_services_test {

using Request = SimulatedModulonDevice::Request;

class ModulonServicesTest : public ModulonTestBench
{
protected:
    void SetUp() override { Connect(6, 4, false, QByteArray("\x01\x81", 2)); }

    // Reads the name out of the 540-byte info block: 16-bit characters, low byte first, from
    // offset 28 up to a zero character or the end of the block. That leaves room for 256
    // characters. A failed request gives an empty name, which then shows up in the compared list.
    QString InfoName(uint16_t handle)
    {
        uint8_t info[540] = {};
        if (!mModulon->GetRemoteFileInfo(handle, info)) {
            return QString();
        }
        QString name;
        for (int i = 28; i + 1 < 540 && (info[i] | info[i + 1]) != 0; i += 2) {
            name.append(QChar(ushort(info[i] | info[i + 1] << 8)));
        }
        return name;
    }
};

// A listing, a download in pieces, an upload and a deletion, as the handheld's callers run them.
TEST_F(ModulonServicesTest, HandheldFilesAreListedReadWrittenAndDeleted)
{
    // 2500 bytes do not divide evenly by the 1024-byte piece used below, so the download takes
    // 1024, 1024 and 452 bytes and ends on a short read.
    const QByteArray run(2500, 'r');
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\run1.qrv"), run);
    mDevice->SetRemoteFile(QStringLiteral("\\Data\\run2.qrv"), QByteArray("two"));

    const uint16_t folder = mModulon->OpenRemoteFile(QStringLiteral("\\Data"), 0, 0, 0);
    ASSERT_NE(folder, 0);
    QStringList names;
    // Each step of the listing returns a new handle for one entry, and 0 ends it. The entries must
    // be closed as well as the folder, or the count of open handles at the end would not be zero.
    for (uint16_t entry = mModulon->FindNextRemoteEntry(folder); entry != 0;
         entry = mModulon->FindNextRemoteEntry(folder)) {
        names << InfoName(entry);
        mModulon->CloseRemoteFile(entry);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("run1.qrv"), QStringLiteral("run2.qrv")}));
    EXPECT_TRUE(mModulon->CloseRemoteFile(folder));

    const uint16_t file = mModulon->OpenRemoteFile(QStringLiteral("\\Data\\run1.qrv"), 0, 0, 0);
    ASSERT_NE(file, 0);
    uint8_t info[540] = {};
    ASSERT_TRUE(mModulon->GetRemoteFileInfo(file, info));
    // The file size sits low byte first from offset 12; 2500 fits into the two bytes read here.
    EXPECT_EQ(info[12] | info[13] << 8, 2500);
    QByteArray got;
    uint8_t piece[1024];
    int actual = 0;
    // The check for actual > 0 ends the loop when a read succeeds but brings nothing, which would
    // otherwise repeat forever.
    while (got.size() < 2500 && mModulon->ReadRemoteFile(file, piece, 1024, &actual) && actual > 0) {
        got.append(reinterpret_cast<char*>(piece), actual);
    }
    EXPECT_EQ(got, run);
    EXPECT_TRUE(mModulon->CloseRemoteFile(file));

    EXPECT_EQ(mModulon->OpenRemoteFile(QStringLiteral("\\Data\\none"), 0, 0, 0), 0) << "no such file";
    // A last argument of 1 creates the file, while the same kind of open with 0 failed just above
    // for a path that does not exist.
    const uint16_t created = mModulon->OpenRemoteFile(QStringLiteral("\\Data\\new.qrv"), 100, 100, 1);
    ASSERT_NE(created, 0);
    EXPECT_TRUE(mModulon->WriteRemoteFile(created, reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_TRUE(mModulon->CloseRemoteFile(created));
    EXPECT_EQ(mDevice->RemoteFile(QStringLiteral("\\Data\\new.qrv")), QByteArray("abc"));
    EXPECT_TRUE(mModulon->DeleteRemoteFile(QStringLiteral("\\Data\\new.qrv")));
    EXPECT_FALSE(mDevice->HasRemoteFile(QStringLiteral("\\Data\\new.qrv")));
    // The second deletion finds nothing and has to report that instead of passing silently.
    EXPECT_FALSE(mModulon->DeleteRemoteFile(QStringLiteral("\\Data\\new.qrv")));
    EXPECT_EQ(mDevice->OpenHandles(), 0);
    EXPECT_FALSE(mModulon->GetRemoteFileInfo(file, nullptr));
    EXPECT_EQ(mModulon->FindNextRemoteEntry(999), 0);
}

TEST_F(ModulonServicesTest, OpenPayloadCarriesModesPathAndSequence)
{
    // 257 characters take 514 bytes, one character more than the path field holds. With 28 bytes
    // in front, the full field gives the fixed length of 540.
    const QString longPath(257, QLatin1Char('p'));
    mDevice->ClearRequests();
    mModulon->OpenRemoteFile(longPath, 0x11223344, 100, 1);
    QVector<Request> seen = mDevice->Requests();
    // Opening takes two requests: value 1 sends the payload and value 14 fetches the handle.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].value, 1);
    EXPECT_EQ(seen[0].length, 540) << "the path is cut at 512 bytes";
    // The three numbers land low byte first at offsets 0, 4 and 16, with zeros between them.
    EXPECT_EQ(seen[0].data.left(20),
              QByteArray("\x44\x33\x22\x11\x64\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x01\x00\x00\x00",
                         20));
    EXPECT_EQ(seen[1].value, 14);
    EXPECT_EQ(seen[1].index, seen[0].index) << "the handle is asked under the open's sequence number";

    // The sequence number wraps past 0xFFFF to 1, never 0; objects without a device take numbers too.
    const uint16_t last = seen[0].index;
    ModulonDriver unbound(false);
    // Zero is skipped, so the counter has 65535 different values. These 65533 opens and the one
    // after the loop advance it by 65534 steps, one short of a full round, and it ends one below
    // where it began. An open without a device returns 0 but still uses up a number, which is why
    // the loop needs no traffic.
    for (int i = 0; i < 0xFFFF - 2; ++i) {
        EXPECT_EQ(unbound.OpenRemoteFile(QStringLiteral("x"), 0, 0, 0), 0);
    }
    mDevice->ClearRequests();
    mModulon->OpenRemoteFile(QStringLiteral("y"), 0, 0, 0);
    // One below 1 is 0xFFFF, because 0 is not part of the round.
    const uint16_t expected = last == 1 ? 0xFFFF : uint16_t(last - 1);
    EXPECT_EQ(mDevice->Requests().first().index, expected);
    EXPECT_NE(expected, 0);
}

TEST_F(ModulonServicesTest, LogStoreGivesCountsSizesAndData)
{
    const QByteArray log = QByteArray(5000, 'L') + QByteArray("end");
    mDevice->AddLoggedFiles({QByteArray("\x39\x05rest", 6)}, {QByteArray("a"), log});
    uint16_t datasheets = 0;
    uint16_t logs = 0;
    ASSERT_TRUE(mModulon->ReadLogFileCounts(&datasheets, &logs));
    EXPECT_EQ(datasheets, 1);
    EXPECT_EQ(logs, 2);
    uint32_t size = 0;
    // File numbers start at 1, so 2 is the second log, with 5000 + 3 bytes, and 3 is already past
    // the end.
    ASSERT_TRUE(mModulon->GetLogFileSize(ModulonDriver::LogFileId(2), &size));
    EXPECT_EQ(size, 5003u);
    EXPECT_FALSE(mModulon->GetLogFileSize(ModulonDriver::LogFileId(3), &size));
    // Position and read go together: the position is set on the same file id before the data is
    // fetched.
    ASSERT_TRUE(mModulon->SetLogFilePosition(ModulonDriver::DatasheetFileId(1), 0, 0));
    uint8_t id[2] = {};
    int actual = 0;
    ASSERT_TRUE(mModulon->ReadLogFileData(ModulonDriver::DatasheetFileId(1), id, 2, &actual));
    // The datasheet begins with its id, low byte first: 39 05 reads as 0x0539.
    EXPECT_EQ(id[0] | id[1] << 8, 0x0539);
    ASSERT_TRUE(mModulon->SetLogFilePosition(ModulonDriver::LogFileId(2), 0, 5000));
    uint8_t tail[8] = {};
    ASSERT_TRUE(mModulon->ReadLogFileData(ModulonDriver::LogFileId(2), tail, 8, &actual));
    // Eight bytes are asked for from position 5000, but only three are left, so actual must be 3
    // and the comparison uses just those.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(tail), actual), QByteArray("end"));
    EXPECT_EQ(ModulonDriver::LogFileId(0x1001), 0x2001);
}

TEST_F(ModulonServicesTest, JtagShiftGoesInChunksOf128BitsAndCapturesEachBit)
{
    uint8_t tms[17] = {};
    uint8_t tdi[17] = {};
    for (int i = 0; i < 17; ++i) {
        // Every byte gets a different value, so chunks or bytes put back in the wrong order are
        // noticed.
        tdi[i] = uint8_t(0xA5 ^ i);
    }
    tdi[16] = 0x02; // bits 128 and 129: 0, 1
    uint8_t tdo[17] = {};
    std::memset(tdo, 0xFF, sizeof tdo);
    mDevice->ClearRequests();
    ASSERT_TRUE(mModulon->ShiftJtagBits(130, tms, tdi, tdo));
    const QVector<Request> seen = mDevice->Requests();
    // Each chunk is a pair of requests: 0xF5 sends the bits with their count as value, and 0xF6
    // fetches the captured bits. A full chunk carries 16 TMS and 16 TDI bytes, hence 32. The
    // remaining 2 bits make the second pair, whose answer is a single byte.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].request, 0xF5);
    EXPECT_EQ(seen[0].value, 128);
    EXPECT_EQ(seen[0].data.size(), 32);
    EXPECT_EQ(seen[1].request, 0xF6);
    EXPECT_EQ(seen[1].length, 16);
    EXPECT_EQ(seen[2].value, 2);
    EXPECT_EQ(seen[3].length, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(tdo), 16), QByteArray(reinterpret_cast<char*>(tdi), 16));
    // Only bits 128 and 129 belong to the shift, so the other six bits of this byte are masked out
    // of the comparison.
    EXPECT_EQ(tdo[16] & 0x03, 0x02);
    EXPECT_FALSE(mModulon->ShiftJtagBits(0, tms, tdi, tdo));
    EXPECT_FALSE(mModulon->ShiftJtagBits(8, nullptr, tdi, tdo));
    bool bit = false;
    EXPECT_TRUE(mModulon->ClockJtagBit(false, true, &bit));
    EXPECT_TRUE(bit);
}

// The thin requests: each carries its sub-command, value, index and data as the device expects.
TEST_F(ModulonServicesTest, ServiceRequestsEncodeTheirFields)
{
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const struct
    {
        const char* name;
        std::function<bool(ModulonDriver&)> call;
        // For request 0xFB the high byte of index is the sub-command. Where an address is sent,
        // its low 16 bits go into value and the next byte into the low half of index: 0x123456
        // with sub-command 3 gives value 0x3456 and index 0x0312. Device memory uses request 0xA0
        // and puts the upper 16 bits of the address into index. Codes are cut to one byte, so
        // 0x154 is sent as 0x54 and 0x1FF as 0xFF. The commit numbers travel as data, four bytes
        // each, low byte first.
        Request expected; // in, request, value, index, data (OUT), length
    } cases[] = {
        {"display text",
         [](ModulonDriver& m) { return m.WriteDisplayText(16, QStringLiteral("Hi")); },
         {false, 0xFB, 16, 0x0100, QByteArray("Hi"), 2, true}},
        {"store write",
         [&](ModulonDriver& m) { return m.WriteStore(0x123456, bytes, 4); },
         {false, 0xFB, 0x3456, 0x0312, QByteArray("\x01\x02\x03\x04", 4), 4, true}},
        {"flash program",
         [&](ModulonDriver& m) { return m.ProgramFlash(0x0A0000, bytes, 2); },
         {false, 0xFB, 0x0000, 0x050A, QByteArray("\x01\x02", 2), 2, true}},
        {"sector erase",
         [](ModulonDriver& m) { return m.EraseFlashSector(0x20100); },
         {false, 0xFB, 0x0100, 0x0602, QByteArray(), 0, true}},
        {"completion code",
         [](ModulonDriver& m) { return m.SendCompletionCode(0x154); },
         {true, 0xFB, 0x54, 0x0A00, QByteArray(), 0, true}},
        {"commit",
         [](ModulonDriver& m) { return m.CommitImage(0x17, 0, 0x20040000, 0x104); },
         {false, 0xFB, 0, 0x1700, QByteArray("\0\0\0\0\0\0\x04\x20\x04\x01\0\0", 12), 12, true}},
        {"run firmware",
         [](ModulonDriver& m) { return m.RunFirmware(0x8000); },
         {false, 0xFB, 0, 0x1800, QByteArray("\x00\x80\x00\x00", 4), 4, true}},
        {"accessory command",
         [&](ModulonDriver& m) { return m.SendAccessoryCommand(0x105, 7, bytes, 1); },
         {false, 0xFB, 0x105, 0x1A07, QByteArray("\x01", 1), 1, true}},
        {"iap state",
         [](ModulonDriver& m) { return m.SetIapState(0x1FF); },
         {false, 0xFB, 0xFF, 0x2800, QByteArray(), 0, true}},
        {"cpu reset",
         [](ModulonDriver& m) { return m.SetCpuReset(true); },
         {false, 0xA0, 0x7F92, 0, QByteArray("\x01", 1), 1, true}},
        {"device memory",
         [&](ModulonDriver& m) { return m.WriteDeviceMemory(0x00031000, bytes, 4); },
         {false, 0xA0, 0x1000, 0x0003, QByteArray("\x01\x02\x03\x04", 4), 4, true}},
        {"flash unlock",
         [](ModulonDriver& m) { return m.SetFlashUnlock(3); },
         {false, 0xA3, 3, 0, QByteArray(), 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mDevice->ClearRequests();
        EXPECT_TRUE(c.call(*mModulon));
        const QVector<Request> seen = mDevice->Requests();
        // Exactly one request is allowed, so a call that also polls or repeats itself fails even
        // if its first request is right.
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].in, c.expected.in);
        EXPECT_EQ(seen[0].request, c.expected.request);
        EXPECT_EQ(seen[0].value, c.expected.value);
        EXPECT_EQ(seen[0].index, c.expected.index);
        EXPECT_EQ(seen[0].data, c.expected.data);
        EXPECT_EQ(seen[0].length, c.expected.length);
    }
    mDevice->ClearRequests();
    // A block of 33 bytes and commit code 0x12 are both refused by the driver itself: the request
    // list has to stay empty.
    const uint8_t long33[33] = {};
    EXPECT_FALSE(mModulon->WriteSubDevice(0, long33, 33));
    EXPECT_FALSE(mModulon->CommitImage(0x12, 0, 0, 0));
    EXPECT_TRUE(mDevice->Requests().isEmpty());
}

TEST_F(ModulonServicesTest, ServiceAnswersAreCheckedBeforeUse)
{
    // A rejected generation request reads as 1, and a rejected flag request below reads as false.
    EXPECT_EQ(mModulon->ReadHardwareGeneration(), 1) << "the device rejects the request";
    mDevice->SetServiceReply(0xA2, QByteArray("\x03", 1));
    EXPECT_EQ(mModulon->ReadHardwareGeneration(), 3);
    EXPECT_FALSE(mModulon->ReadProgramFlag());
    mDevice->SetServiceReply(0xA1, QByteArray("\x01", 1));
    EXPECT_TRUE(mModulon->ReadProgramFlag());

    // Starting from 9 shows that a failed read clears all three outputs and does not leave old
    // versions behind.
    uint32_t versions[3] = {9, 9, 9};
    EXPECT_FALSE(mModulon->ReadComponentVersions(&versions[0], &versions[1], &versions[2]));
    EXPECT_EQ(versions[0] + versions[1] + versions[2], 0u);
    mDevice->SetServiceReply(0x1E, QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    ASSERT_TRUE(mModulon->ReadComponentVersions(&versions[0], &versions[1], &versions[2]));
    // Each version is a pair of bytes with the first in the low half and the second in the high
    // half: 1 and 2 give 0x20001, 5 and 6 give 0x60005.
    EXPECT_EQ(versions[0], 0x20001u);
    EXPECT_EQ(versions[2], 0x60005u);

    uint16_t word = 0;
    mDevice->SetServiceReply(0x22, QByteArray("\x12", 1));
    EXPECT_FALSE(mModulon->ReadVersionWord(1, &word)) << "exactly two bytes";
    mDevice->SetServiceReply(0x22, QByteArray("\x12\x34", 2));
    ASSERT_TRUE(mModulon->ReadVersionWord(1, &word));
    // This word arrives high byte first, unlike the low-byte-first fields elsewhere in these
    // tests.
    EXPECT_EQ(word, 0x1234);

    uint8_t info[4] = {};
    // The two answers differ only in their first word. Zero there makes the call fail although the
    // rest is well formed; with 1 the second word, 7, is handed out.
    mDevice->SetServiceReply(0x1C, QByteArray("\x00\x00\x07\x00\x00\x00", 6));
    EXPECT_FALSE(mModulon->ReadAccessoryInfo(info, 4, &word)) << "a zero first word";
    mDevice->SetServiceReply(0x1C, QByteArray("\x01\x00\x07\x00\x00\x00", 6));
    EXPECT_TRUE(mModulon->ReadAccessoryInfo(info, 4, &word));
    EXPECT_EQ(word, 7);

    int32_t status = 0;
    // Low byte first, these bytes form the largest positive 32-bit value, so a reversed order
    // would show up as a negative number.
    mDevice->SetServiceReply(0x19, QByteArray("\xFF\xFF\xFF\x7F", 4));
    ASSERT_TRUE(mModulon->ReadCommitStatus(&status));
    EXPECT_EQ(status, 0x7FFFFFFF);
}

TEST_F(ModulonServicesTest, PipeBlockIsFramedOnPipeThree)
{
    const uint8_t block[5] = {'b', 'l', 'o', 'c', 'k'};
    ASSERT_TRUE(mModulon->WritePipeBlock(block, 5, 0x00020001));
    // Eight fixed bytes come before the data and a four-byte mark after it, followed by the tag.
    // The tag goes out with its upper half first and each half low byte first, so 0x00020001
    // becomes 02 00 01 00. In total that is 8 + 5 + 8 = 21 bytes.
    EXPECT_EQ(mDevice->Written(0x03), QByteArray("\xFE\xCA\xCA\xDE\x00\x00\x00\x00"
                                                 "block"
                                                 "\xFF\xE0\xAC\x0F\x02\x00\x01\x00",
                                                 21));
}

} // namespace modulon_services_test
