/*
 * Checks what a scan of serial ports reports to its handler, using simulated ports that are
 * plugged and unplugged by name. The fixture gives the simulated source to the list but keeps a
 * raw pointer to it, so a test changes the source, calls Scan, and compares what PortJournal wrote
 * down. Taking the journal's lines also empties it, so a comparison covers just the calls since
 * the previous one. The remaining tests cover port name listing and the building of an id string
 * from vendor and product numbers.
 */
#include "drivers/api/ISerialPort.h"
#include "drivers/api/ISerialPortEventHandler.h"
#include "drivers/serial/SerialPortManagerList.h"
#include "platform/serial/LinuxSerialPorts.h"
#include "platform/serial/PseudoTerminal.h"
#include "platform/serial/SimulatedSerialPorts.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace {

const QString kFtdi = QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6001");
const QString kFtdiX = QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_6015");
const QString kCh340 = QStringLiteral("USB\\VID_1A86&PID_7523");

// The hardware root's side of the scan: what arrived and what left, by port name and id.
class PortJournal : public ISerialPortEventHandler
{
public:
    bool OnSerialPortArrived(ISerialPort* port) override
    {
        mLines.append(QStringLiteral("+") + port->GetPortName() + QLatin1Char(' ') + port->GetHardwareId());
        mLive.insert(port);
        return true;
    }
    bool OnSerialPortRemoved(ISerialPort* port) override
    {
        // QSet::remove is false for a pointer not in the set, so removing the same port twice
        // fails here as well.
        EXPECT_TRUE(mLive.remove(port)) << "removed a port that never arrived";
        // The name is read at the time of removal, so a port that was closed before leaves a bare
        // "-".
        mLines.append(QStringLiteral("-") + port->GetPortName());
        return false;
    }
    QStringList Take() { return std::exchange(mLines, {}); }

    QSet<ISerialPort*> mLive;

private:
    QStringList mLines;
};

class SerialPortManagerListTest : public testing::Test
{
protected:
    SerialPortManagerListTest()
    {
        auto ports = std::make_unique<SimulatedSerialPorts>();
        // The raw pointer must be taken before the move, which leaves ports null.
        mPorts = ports.get();
        mList = CreateSerialPortManagerList(std::move(ports));
    }

    SimulatedSerialPorts* mPorts = nullptr; // owned by the list
    std::unique_ptr<ISerialportManagerList> mList;
    PortJournal mRoot;
};

TEST_F(SerialPortManagerListTest, ReportsBalanceAdaptersAsTheyComeAndGo)
{
    mPorts->Plug(QStringLiteral("ttyS0"), QString());
    mPorts->Plug(QStringLiteral("ttyUSB0"), kFtdi);
    mPorts->Plug(QStringLiteral("ttyACM0"), QStringLiteral("USB\\VID_2458&PID_0001"));
    mList->Scan(mRoot);
    // Three ports are present but one arrival is expected: neither the empty id nor the VID_2458
    // id is reported.
    EXPECT_EQ(mRoot.Take(), QStringList{QStringLiteral("+ttyUSB0 ") + kFtdi});

    mList->Scan(mRoot);
    EXPECT_TRUE(mRoot.Take().isEmpty());

    mPorts->Plug(QStringLiteral("ttyUSB1"), kFtdiX);
    mPorts->Plug(QStringLiteral("ttyUSB2"), kCh340);
    mList->Scan(mRoot);
    EXPECT_EQ(mRoot.Take(),
              (QStringList{QStringLiteral("+ttyUSB1 ") + kFtdiX, QStringLiteral("+ttyUSB2 ") + kCh340}));

    mPorts->Unplug(QStringLiteral("ttyUSB0"));
    mList->Scan(mRoot);
    EXPECT_EQ(mRoot.Take(), QStringList{QStringLiteral("-ttyUSB0")});
    EXPECT_EQ(mRoot.mLive.size(), 2);
}

TEST_F(SerialPortManagerListTest, ReleasedPortsArriveAgainAtTheNextScan)
{
    mPorts->Plug(QStringLiteral("ttyUSB0"), kFtdi);
    mPorts->Plug(QStringLiteral("ttyUSB1"), kCh340);
    mList->Scan(mRoot);
    mRoot.Take();
    // QSet has no fixed order, so this may be either port; the checks below compare counts and not
    // names.
    ISerialPort* first = *mRoot.mLive.begin();

    mList->ReleasePort(mRoot, first);
    EXPECT_EQ(mRoot.Take().size(), 1);
    EXPECT_EQ(mRoot.mLive.size(), 1);

    mList->ReleasePort(mRoot);
    EXPECT_EQ(mRoot.Take().size(), 1);
    EXPECT_TRUE(mRoot.mLive.isEmpty());

    // Releasing a port does not unplug its device, so both are found again and reported as new.
    mList->Scan(mRoot);
    EXPECT_EQ(mRoot.Take(),
              (QStringList{QStringLiteral("+ttyUSB0 ") + kFtdi, QStringLiteral("+ttyUSB1 ") + kCh340}));
}

// A port that was closed has no name, so it no longer matches its device: the device arrives as a new
// port and the old one is removed.
TEST(SerialPortManagerList, AClosedPortIsReplacedByANewOne)
{
    QTemporaryDir folder;
    // Declared after folder, so the terminal is destroyed before its directory is removed.
    PseudoTerminal device(folder.path(), QStringLiteral("ttyUSB0"));
    auto ports = std::make_unique<SimulatedSerialPorts>(folder.path());
    ports->Plug(QStringLiteral("ttyUSB0"), kFtdi);
    std::unique_ptr<ISerialportManagerList> list = CreateSerialPortManagerList(std::move(ports));
    PortJournal root;
    list->Scan(root);
    root.Take();
    ISerialPort* old = *root.mLive.begin();
    ASSERT_TRUE(old->Open());
    old->Close();
    ASSERT_TRUE(old->GetPortName().isEmpty());

    list->Scan(root);
    // The new port is reported before the old one goes, and the old one has no name left to print
    // after the "-".
    EXPECT_EQ(root.Take(), (QStringList{QStringLiteral("+ttyUSB0 ") + kFtdi, QStringLiteral("-")}));
    EXPECT_EQ(root.mLive.size(), 1);
    // Only the address is compared; a port reported as removed must not be dereferenced.
    EXPECT_FALSE(root.mLive.contains(old));
}

TEST_F(SerialPortManagerListTest, ListsEveryPortNameSorted)
{
    for (const char* name : {"ttyUSB10", "ttyS0", "ttyUSB2", "ttyACM0"}) {
        mPorts->Plug(QString::fromLatin1(name), QString());
    }
    // Plain string order puts ttyUSB10 before ttyUSB2, as '1' sorts below '2'. Ports with an empty
    // id are listed too, although Scan does not report them.
    EXPECT_EQ(mList->GetPortNames(), (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyS0"),
                                                  QStringLiteral("ttyUSB10"), QStringLiteral("ttyUSB2")}));

    ISerialportManagerList empty;
    empty.Scan(mRoot);
    EXPECT_TRUE(empty.GetPortNames().isEmpty());
    EXPECT_TRUE(mRoot.Take().isEmpty());
}

TEST(SerialHardwareId, IsBuiltAsTheRootComparesIt)
{
    const struct
    {
        bool hasIds;
        uint16_t vendor;
        uint16_t product;
        const char* id;
    } cases[] = {
        {true, 0x0403, 0x6001, "FTDIBUS\\COMPORT&VID_0403&PID_6001"},
        {true, 0x0403, 0x6015, "FTDIBUS\\COMPORT&VID_0403&PID_6015"},
        {true, 0x1A86, 0x7523, "USB\\VID_1A86&PID_7523"},
        {true, 0x2458, 0x0001, "USB\\VID_2458&PID_0001"},
        {true, 0x00AB, 0x0C0D, "USB\\VID_00AB&PID_0C0D"},
        {false, 0x0403, 0x6001, ""},
    };
    for (const auto& c : cases) {
        // Vendor 0x0403 gives the FTDIBUS form and the other vendors here the USB form. Numbers
        // are padded to four upper-case hex digits, so 0x00AB becomes 00AB. Without ids the result
        // is empty, even with vendor and product filled in.
        EXPECT_EQ(SerialHardwareId(c.hasIds, c.vendor, c.product), QString::fromLatin1(c.id));
    }
}

} // namespace
