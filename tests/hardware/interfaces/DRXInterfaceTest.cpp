/*
 * Runs the Modulon interfaces against a simulated device on a bus the test controls, and checks
 * both the answers they give and the requests that reached the device. A test prepares files or
 * sensors on mDevice, plugs it in, lets the root's scan build the interface and then calls that
 * interface. The device logs its requests, so a test that counts transfers clears the log just
 * before the call it measures. Local files live in a temporary folder. The later cases cover
 * experiment files on the handheld: listing, download, upload, deletion and the paths that tie
 * both ends together.
 */
#include "hardware/interfaces/BuiltServicesFixture.h"
#include "hardware/interfaces/modulon/DRXInterface.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

const QString kFlash = QStringLiteral("__flash");
const QString kRam = QStringLiteral("__ram");
// A remote path starts with two backslashes and the volume name; the four in the literal are two
// after escaping.
const QString kFlashFolder = QStringLiteral("\\\\__flash\\experiments");
const QString kRamFolder = QStringLiteral("\\\\__ram\\experiments");

// Fills a buffer so that misplaced pieces show. The factor 7 runs through all 256 byte values in
// each block of 256 bytes, and the shifted term moves each block on by one: byte 0 is 0 while byte
// 1024 is 4, so a 1024-byte piece copied twice or out of order changes the result.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char(i * 7 + (i >> 8));
    }
    return bytes;
}

// Replaces whatever the file held, since WriteOnly truncates it. Empty input still creates the
// file and gives true, because 0 bytes written equals size 0.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array, so a test that must tell them apart
// asks QFile::exists instead.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DRXInterfaceTest : public BuiltServicesRootTest
{
protected:
    // Plugs the device into the bus and runs the root's scan; the interface it made, or null.
    ModulonInterface* Plug(const std::shared_ptr<SimulatedModulonDevice>& device)
    {
        // Devices go on one fixed bus address, so a test that tries several unplugs and polls
        // between them; the size check below also turns a leftover interface into null.
        mBus->Plug(QStringLiteral("1-4"), device);
        mRoot->PollConnections();
        return mRoot->GetInterfaces().size() == 1
                   ? dynamic_cast<ModulonInterface*>(mRoot->GetInterfaces().first())
                   : nullptr;
    }
    // The handheld as the root built it, reached through its sensor-bus interface.
    ModulonInterface* PlugHandheld()
    {
        ModulonInterface* handheld = Plug(mDevice);
        // A wrong type gives null as well, so a single null check in the test covers both a failed
        // scan and a wrong family.
        return handheld != nullptr && handheld->GetType() == 6 ? handheld : nullptr;
    }
    // Lengths of the file data reads (command 4) the device was asked for.
    QVector<int> DataReads() const
    {
        QVector<int> lengths;
        for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
            // The log holds both directions, so the direction is tested along with the request
            // code and the command.
            if (request.in && request.request == 0x90 && request.value == 4) {
                lengths.append(request.length);
            }
        }
        return lengths;
    }

    // Lengths of the file data writes (command 5) the device took.
    QVector<int> DataWrites() const
    {
        QVector<int> lengths;
        for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
            if (!request.in && request.request == 0x90 && request.value == 5) {
                lengths.append(request.length);
            }
        }
        return lengths;
    }

    // Product 6 with 8 ports comes up as type 6. A test that needs another device replaces this
    // pointer before plugging it in, as the helpers read the log through this member.
    std::shared_ptr<SimulatedModulonDevice> mDevice = std::make_shared<SimulatedModulonDevice>(6, 8);
    QTemporaryDir mDir;
};

// The scan builds each family from its Interface element: ports, built-in inputs and what each offers.
TEST_F(DRXInterfaceTest, DataloggersComeUpWithTheirChannelsAndBuiltInSensors)
{
    // Kept in ascending order, because the ids a channel offers are sorted before they are
    // compared.
    const QVector<int32_t> plugIns = {266,  1129, 2055, 4101, 4102, 4103, 4104,
                                      4105, 4106, 4107, 4110, 4111, 4112};
    const struct Case
    {
        // The product id belongs to the device and the type is what the scan makes of it; they
        // need not match, as with product 15 and type 25.
        uint16_t product;
        int ports;
        int32_t type;
        QVector<int32_t> kinds;
        QVector<QVector<int32_t>> choices; // per channel, sorted
    } cases[] = {
        {6,
         8,
         6,
         {3, 3, 3, 3, 2, 2, 2, 2},
         {plugIns, plugIns, plugIns, plugIns, {136}, {136}, {2002}, {2001, 2003}}},
        {9, 4, 7, {3, 3, 2, 2}, {plugIns, plugIns, {2008}, {2009}}},
        {15, 4, 25, {3, 3, 2, 2}, {plugIns, plugIns, {2008}, {2009}}},
        {8, 4, 8, {3, 3, 2, 2}, {plugIns, plugIns, {2010}, {2011}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto device = std::make_shared<SimulatedModulonDevice>(c.product, c.ports);
        ModulonInterface* interface = Plug(device);
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->GetType(), c.type);
        // Only type 6 may come up as a DRXInterface; the other three rows must not.
        EXPECT_EQ(dynamic_cast<DRXInterface*>(interface) != nullptr, c.type == 6);
        EXPECT_FALSE(interface->GetName().isEmpty());
        const QVector<Halyx::IInterfaceChannel*> channels = interface->GetChannels();
        // Fatal on a mismatch, because the loop below indexes kinds and choices by channel number.
        ASSERT_EQ(channels.size(), c.kinds.size());
        for (int i = 0; i < channels.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(channels[i]->GetChannelType(), c.kinds[i]);
            QVector<int32_t> ids;
            QStringList names;
            ASSERT_TRUE(channels[i]->GetSensorChoices(ids, names, false));
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(ids, c.choices[i]);
            EXPECT_FALSE(names.contains(QString()));
            // Every choice has a name of its own, not the placeholder of an unknown id.
            EXPECT_TRUE(names.filter(QStringLiteral("sensor")).isEmpty()) << names.join('|').toStdString();
        }
        // Plug gives a result only while the root holds exactly one interface, so this one has to
        // be gone before the next row.
        mBus->Unplug(QStringLiteral("1-4"));
        mRoot->PollConnections();
        ASSERT_TRUE(mRoot->GetInterfaces().isEmpty());
    }
}

// The handheld is put under host control when it is attached.
TEST_F(DRXInterfaceTest, TheHandheldIsTakenUnderHostControl)
{
    ASSERT_NE(PlugHandheld(), nullptr);
    // Collects the values in order, so the comparison also fails if the request is sent twice or
    // is followed by one with another value.
    QVector<uint16_t> hostControl;
    for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
        if (request.request == 0x8A) {
            hostControl.append(request.value);
        }
    }
    EXPECT_EQ(hostControl, QVector<uint16_t>{1});
}

// At the stop the handheld's plug-in ports give up the sample their sensor still holds: a data read of
// one sample, not a sample request.
TEST_F(DRXInterfaceTest, TheStopReadsAwayTheSampleAPortStillHolds)
{
    // The sensor is plugged in before the scan, so that port 1 already carries one when sampling
    // starts.
    mDevice->PlugSensor(1, 4102);
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);
    ASSERT_NE(handheld->GetChannels().value(1)->GetSensor(), nullptr);
    ASSERT_EQ(mRoot->StartSampling(false), 0);
    // From here the log holds what the stop sends and nothing from the start.
    mDevice->ClearRequests();
    mRoot->StopSampling(true, false);
    QVector<QPair<int, int>> reads; // request, length
    for (const SimulatedModulonDevice::Request& request : mDevice->Requests()) {
        // The low byte of the index is compared with port 1. Request 0x21 is let through although
        // none is expected: if the stop sent one, it would land in the list and fail the
        // comparison.
        if (request.in && (request.index & 0xFF) == 1 &&
            (request.request == 0x21 || (request.request == 0xC6 && request.value == 0))) {
            reads.append({request.request, request.length});
        }
    }
    EXPECT_EQ(reads, (QVector<QPair<int, int>>{{0xC6, 4}}));
}

// Channel 7 carries the built-in sensor the user chose: the handheld is told its id.
TEST_F(DRXInterfaceTest, TheSensorChosenForChannelSevenIsToldToTheHandheld)
{
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);
    Halyx::IInterfaceChannel* seventh = handheld->GetChannels().value(7);
    ASSERT_NE(seventh, nullptr);
    // Nothing is configured yet, so the bytes found at the end stem from the choice made below.
    EXPECT_TRUE(mDevice->PortState(7).configuration.isEmpty());

    // The choice the channel offers, put on it.
    ASSERT_NE(handheld->AddSensor({seventh}, 2003, 0, 0), nullptr);
    // The device is inspected only after another poll, which leaves the interface free to send the
    // configuration then rather than inside AddSensor. In the expected bytes the id stands low
    // byte first: d3 07 is 0x07D3, which is 2003.
    mRoot->PollConnections();
    // Period 0, the id in the size field, milliseconds.
    EXPECT_EQ(mDevice->PortState(7).configuration, QByteArray::fromHex("0000d30700000100"));
}

// A listing appends to the caller's list and stops at 200 names. The path test answers true for a
// folder as well as for a file.
TEST_F(DRXInterfaceTest, ExperimentsAreListedAndTestedOnTheDevice)
{
    for (int i = 0; i < 250; ++i) {
        // Padding to three digits makes text order equal number order, so the last of the first
        // 200 names is r199.
        mDevice->SetRemoteFile(kRamFolder + QStringLiteral("\\r%1").arg(i, 3, 10, QLatin1Char('0')), "x");
    }
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Run1"), "one");
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Run2"), "two");
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);

    handheld->ScanRemoteFolders();
    QStringList names{QStringLiteral("kept")};
    handheld->ListRemoteExperiments(kFlash, names);
    EXPECT_EQ(names, (QStringList{QStringLiteral("kept"), QStringLiteral("Run1"), QStringLiteral("Run2")}));
    QStringList ram;
    handheld->ListRemoteExperiments(kRam, ram);
    ASSERT_EQ(ram.size(), 200);
    EXPECT_EQ(ram.last(), QStringLiteral("r199"));
    QStringList refused;
    // A volume name with a path step in it is refused, although flash holds two experiments that
    // could have been listed.
    handheld->ListRemoteExperiments(QStringLiteral("..\\__flash"), refused);
    EXPECT_TRUE(refused.isEmpty());

    const std::pair<QString, bool> paths[] = {
        {kFlashFolder + QStringLiteral("\\Run1"), true},
        {kFlashFolder + QStringLiteral("\\Run3"), false},
        {kFlashFolder, true},
        {QString(), false},
    };
    for (const auto& [path, exists] : paths) {
        EXPECT_EQ(handheld->RemoteFileExists(path), exists) << path.toStdString();
    }
    // Every handle the listings and tests opened was closed again.
    EXPECT_EQ(mDevice->OpenHandles(), 0);
}

TEST_F(DRXInterfaceTest, ADownloadCopiesTheWholeExperimentInPieces)
{
    // The size is not a multiple of 1024, so the transfer has to end in a short piece: 1024 + 1024
    // + 452.
    const QByteArray run = Pattern(2500);
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Run1"), run);
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Empty"), QByteArray());
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);

    // Into the folder under the experiment's name, with backslashes turned round.
    const QString folder = QString(mDir.path()).replace(QLatin1Char('/'), QLatin1Char('\\'));
    mDevice->ClearRequests();
    // With the last argument true, the third one is a folder and the file becomes Run1.drx in it;
    // with false, it is the full path of the file.
    ASSERT_TRUE(handheld->DownloadRemoteExperiment(kFlash, QStringLiteral("Run1"), folder, true));
    EXPECT_EQ(ReadFile(mDir.filePath(QStringLiteral("Run1.drx"))), run);
    EXPECT_EQ(DataReads(), (QVector<int>{1024, 1024, 452}));
    // Or into the path given.
    const QString chosen = mDir.filePath(QStringLiteral("chosen.drx"));
    ASSERT_TRUE(handheld->DownloadRemoteExperiment(kFlash, QStringLiteral("Run1"), chosen, false));
    EXPECT_EQ(ReadFile(chosen), run);

    // Nothing to copy, or a name that would leave the folder: false, and an existing file stays.
    const QString existing = mDir.filePath(QStringLiteral("old.drx"));
    // The refused downloads below all aim at this file, so one that opened its target before
    // checking the source would truncate it and lose the old content.
    ASSERT_TRUE(WriteFile(existing, "old"));
    for (const QString& name :
         {QStringLiteral("Empty"), QStringLiteral("Missing"), QStringLiteral("..\\Run1"), QString()}) {
        EXPECT_FALSE(handheld->DownloadRemoteExperiment(kFlash, name, existing, false)) << name.toStdString();
    }
    EXPECT_FALSE(handheld->DownloadRemoteExperiment(QStringLiteral("__flash\\x"), QStringLiteral("Run1"),
                                                    existing, false));
    EXPECT_EQ(ReadFile(existing), QByteArray("old"));
    EXPECT_EQ(mDevice->OpenHandles(), 0);
}

// The largest experiment the handheld can hold comes whole; one byte more is refused before any data.
TEST_F(DRXInterfaceTest, ADownloadTakesAtMostSixtyFourMebibytes)
{
    const QString largest = kFlashFolder + QStringLiteral("\\Largest");
    const QString tooLarge = kFlashFolder + QStringLiteral("\\TooLarge");
    // 0x4000000 is 67,108,864 bytes, exactly 64 MiB; the second file is one byte longer.
    mDevice->SetRemoteFile(largest, Pattern(0x4000000));
    mDevice->SetRemoteFile(tooLarge, Pattern(0x4000001));
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);

    mDevice->ClearRequests();
    // The refused file comes first, while the log holds no data reads; the accepted one would fill
    // it.
    EXPECT_FALSE(handheld->DownloadRemoteExperiment(kFlash, QStringLiteral("TooLarge"), mDir.path(), true));
    EXPECT_TRUE(DataReads().isEmpty());
    // Checked by existence, since ReadFile could not tell a missing file from an empty one left
    // behind.
    EXPECT_FALSE(QFile::exists(mDir.filePath(QStringLiteral("TooLarge.drx"))));
    ASSERT_TRUE(handheld->DownloadRemoteExperiment(kFlash, QStringLiteral("Largest"), mDir.path(), true));
    EXPECT_EQ(ReadFile(mDir.filePath(QStringLiteral("Largest.drx"))), mDevice->RemoteFile(largest));
}

// The local name is given with its extension, matched without regard to case, and the device
// stores the experiment without it: Run3.DRX becomes Run3.
TEST_F(DRXInterfaceTest, AnUploadReplacesTheExperimentOfItsName)
{
    mDevice->SetRemoteFile(kRamFolder + QStringLiteral("\\Run3"), "device copy");
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);
    // The pattern holds every byte value, zero and newline included, so the line-wise transfer is
    // tested on binary content too.
    const QByteArray run = Pattern(3000);
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("Run3.DRX")), run));
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("notes.txt")), "text"));
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("Blank.drx")), QByteArray()));

    ASSERT_TRUE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("Run3.DRX"), mDir.path()));
    EXPECT_EQ(mDevice->RemoteFile(kRamFolder + QStringLiteral("\\Run3")), run);

    // Line by line, each with its end; a line longer than 1023 bytes goes in pieces of that size.
    const QByteArray lines = "first line\n" + QByteArray(2500, 'x') + "\nlast";
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("Lines.drx")), lines));
    mDevice->ClearRequests();
    ASSERT_TRUE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("Lines.drx"), mDir.path()));
    EXPECT_EQ(mDevice->RemoteFile(kRamFolder + QStringLiteral("\\Lines")), lines);
    // The first line is 10 characters and its newline, 11 bytes. The long one is 2500 + 1 = 2501
    // bytes, sent as 1023 + 1023 + 455. The last has no newline and goes as 4.
    EXPECT_EQ(DataWrites(), (QVector<int>{11, 1023, 1023, 455, 4}));

    // An old copy the device will not delete is written over.
    mDevice->RefuseFileCommand(15);
    // Nine bytes go over the earlier 2516, so an old tail left in place would follow them and fail
    // the comparison.
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("Lines.drx")), "replaced\n"));
    EXPECT_TRUE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("Lines.drx"), mDir.path()));
    EXPECT_EQ(mDevice->RemoteFile(kRamFolder + QStringLiteral("\\Lines")), QByteArray("replaced\n"));
    // Lifts the refusal, so that the cases below run on a device that deletes normally.
    mDevice->RefuseFileCommand(15, false);

    // Only experiment files go; an empty one leaves an empty experiment and reports false.
    EXPECT_FALSE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("notes.txt"), mDir.path()));
    // Both spellings are checked, as a wrongly sent file could be stored with or without its
    // extension.
    EXPECT_FALSE(mDevice->HasRemoteFile(kRamFolder + QStringLiteral("\\notes")));
    EXPECT_FALSE(mDevice->HasRemoteFile(kRamFolder + QStringLiteral("\\notes.txt")));
    EXPECT_FALSE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("Blank.drx"), mDir.path()));
    // Presence and content are asked separately, so that an absent entry cannot pass for an empty
    // one.
    EXPECT_TRUE(mDevice->HasRemoteFile(kRamFolder + QStringLiteral("\\Blank")));
    EXPECT_EQ(mDevice->RemoteFile(kRamFolder + QStringLiteral("\\Blank")), QByteArray());
    // A missing local file leaves the device's copy.
    EXPECT_FALSE(handheld->UploadRemoteExperiment(kRam, QStringLiteral("Gone.drx"), mDir.path()));
    // The failed upload must not leave a new entry behind either.
    EXPECT_FALSE(mDevice->HasRemoteFile(kRamFolder + QStringLiteral("\\Gone")));
    EXPECT_EQ(mDevice->OpenHandles(), 0);
}

TEST_F(DRXInterfaceTest, ADeleteRemovesOnlyAnExperimentOfThatVolume)
{
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Run1"), "one");
    // Two files named keep lie in different folders. This one catches a delete that strips the
    // path from a name and uses its last part; the one under datasheets catches a delete that
    // follows the path.
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\keep"), "kept");
    mDevice->SetRemoteFile(QStringLiteral("\\\\__flash\\datasheets\\keep"), "sheet");
    ModulonInterface* handheld = PlugHandheld();
    ASSERT_NE(handheld, nullptr);

    EXPECT_TRUE(handheld->DeleteRemoteExperiment(kFlash, QStringLiteral("Run1")));
    EXPECT_FALSE(mDevice->HasRemoteFile(kFlashFolder + QStringLiteral("\\Run1")));
    EXPECT_FALSE(handheld->DeleteRemoteExperiment(kFlash, QStringLiteral("Run1")));
    // Names and volumes that would reach another folder are refused before any request.
    mDevice->ClearRequests();
    const std::pair<QString, QString> refused[] = {
        {kFlash, QStringLiteral("..\\datasheets\\keep")},
        {kFlash, QStringLiteral("../datasheets/keep")},
        {kFlash, QString()},
        {QStringLiteral("__flash\\datasheets"), QStringLiteral("keep")},
        {QStringLiteral(".."), QStringLiteral("keep")},
    };
    for (const auto& [volume, name] : refused) {
        EXPECT_FALSE(handheld->DeleteRemoteExperiment(volume, name)) << name.toStdString();
    }
    // An empty log shows that the refusal came from checking the strings, not from an answer of
    // the device.
    EXPECT_TRUE(mDevice->Requests().isEmpty());
    EXPECT_TRUE(mDevice->HasRemoteFile(QStringLiteral("\\\\__flash\\datasheets\\keep")));
    EXPECT_TRUE(mDevice->HasRemoteFile(kFlashFolder + QStringLiteral("\\keep")));
}

// No device is needed, since the paths are made from strings alone. An empty result means the name
// or the volume was refused.
TEST_F(DRXInterfaceTest, PathsPairAnExperimentOnTheDeviceWithItsLocalFile)
{
    DRXInterface handheld;
    const struct Case
    {
        const char* volume;
        const char* fileName;
        const char* remote;
    } remotes[] = {
        {"__flash", "Run1.DRX", "\\\\__flash\\experiments\\Run1"},
        {"__ram", "a.b.drx", "\\\\__ram\\experiments\\a.b"},
        {"", "Run1.drx", "\\\\\\experiments\\Run1"},
        {"__flash", "Run1.txt", ""},
        {"__flash", "drx", ""},
        {"__flash\\..", "Run1.drx", ""},
    };
    // Only the last extension is cut, so a.b.drx gives a.b. An empty volume is accepted here and
    // leaves three backslashes in front of experiments, while plain drx has no dot and is refused.
    for (const Case& c : remotes) {
        EXPECT_EQ(
            handheld.MakeRemoteExperimentPath(QString::fromUtf8(c.volume), QString::fromUtf8(c.fileName)),
            QString::fromUtf8(c.remote))
            << c.volume << " " << c.fileName;
    }
    // The local direction turns backslashes into forward slashes and puts .drx back on.
    EXPECT_EQ(handheld.MakeLocalExperimentPath(QStringLiteral("C:\\Runs\\class"), QStringLiteral("Run1")),
              QStringLiteral("C:/Runs/class/Run1.drx"));
}

// Without a device, and on interfaces that keep no files, every file operation fails or lists nothing.
TEST_F(DRXInterfaceTest, FileOperationsNeedTheHandheldAttached)
{
    // Product 2 comes up as an interface that has a driver but keeps no experiments.
    mDevice = std::make_shared<SimulatedModulonDevice>(2, 2);
    mDevice->SetRemoteFile(kFlashFolder + QStringLiteral("\\Run1"), "one");
    ModulonInterface* link = Plug(mDevice);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->GetModulonDriver(), nullptr);
    // The opposite case: the right class, but with no device behind it.
    DRXInterface detached;
    ASSERT_EQ(detached.GetModulonDriver(), nullptr);
    // The local file and the device's Run1 both exist, so a false below comes from the interface
    // and not from a missing source.
    ASSERT_TRUE(WriteFile(mDir.filePath(QStringLiteral("Run1.drx")), "local"));
    for (ModulonInterface* interface : {static_cast<ModulonInterface*>(&detached), link}) {
        QStringList names;
        interface->ScanRemoteFolders();
        interface->ListRemoteExperiments(kFlash, names);
        EXPECT_TRUE(names.isEmpty());
        EXPECT_FALSE(interface->RemoteFileExists(kFlashFolder + QStringLiteral("\\Run1")));
        EXPECT_FALSE(interface->DownloadRemoteExperiment(kFlash, QStringLiteral("Run1"),
                                                         mDir.filePath(QStringLiteral("x.drx")), false));
        EXPECT_FALSE(interface->UploadRemoteExperiment(kFlash, QStringLiteral("Run1.drx"), mDir.path()));
        EXPECT_FALSE(interface->DeleteRemoteExperiment(kFlash, QStringLiteral("Run1")));
    }
    // The handheld class builds this path even without a device, as the path test shows; this
    // interface gives an empty one.
    EXPECT_TRUE(link->MakeRemoteExperimentPath(kFlash, QStringLiteral("Run1.drx")).isEmpty());
    EXPECT_TRUE(mDevice->HasRemoteFile(kFlashFolder + QStringLiteral("\\Run1")));
    EXPECT_FALSE(QFile::exists(mDir.filePath(QStringLiteral("x.drx"))));
}

} // namespace
