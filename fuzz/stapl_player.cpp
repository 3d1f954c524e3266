// A STAPL file made of the input's bytes, run as the update procedures run one: through RunJamPlayer,
// whose clocks go out as JTAG requests of a simulated interface found by a USB scan, to a logic device's
// TAP behind it. The first byte picks the action. Whatever the bytes, the run ends with one of the
// player's results, clocks no more than its statement budget allows and hands back every block it took.
#include "FuzzBytes.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/CJam.h"
#include "support/devices/SimulatedJtagTap.h"
#include "support/devices/SimulatedModulonDevice.h"
#include "support/devices/UsbScanSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <memory>

namespace {

constexpr long kBudget = 2000;
constexpr size_t kCap = 1 << 20;

// The player counts what it holds, so a run that leaks a block is caught.
class CountingJam : public CJam
{
public:
    void* JamAllocate(size_t size) override
    {
        void* block = CJam::JamAllocate(size);
        if (block != nullptr) {
            ++mLive;
        }
        return block;
    }
    void JamFree(void* block) override
    {
        if (block != nullptr) {
            --mLive;
        }
        CJam::JamFree(block);
    }

    int mLive = 0;
};

// The interface, its driver and the file's folder live for the whole fuzzing process; the TAP is new
// each run so that a run does not depend on the ones before it.
struct Bench
{
    Bench()
    {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        Check(folder.isValid());
        UsbDriver* usb = session.PlugAndScan(device);
        Check(usb != nullptr);
        driver.SetUsbDriver(usb);
    }

    UsbScanSession session;
    std::shared_ptr<SimulatedModulonDevice> device = std::make_shared<SimulatedModulonDevice>(2, 1);
    ModulonDriver driver{false};
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("logik-ψ.jam"));
};

bool Known(int32_t result)
{
    const bool status = result > 100 && result <= 100 + CJAM::ActionNotFound;
    const bool exit = result > 200 && result <= 299;
    return result == 0 || result == 1 || status || exit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static Bench bench;
    static const char* const actions[] = {"PROGRAM", "VERIFY", "RUN", "READ_ID"};
    {
        QFile file(bench.path);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1)) == qint64(size - 1));
    }
    SimulatedJtagTap tap(0x0A1B2C3D);
    bench.device->AttachJtagChain([&tap](int tms, int tdi) { return tap.Clock(tms, tdi); });

    CountingJam player;
    player.SetStatementBudget(kBudget);
    player.SetMemoryCap(kCap);
    player.mTransport = &bench.driver;
    player.mExpectedTransfers = 100;
    const QString argv[] = {QStringLiteral("jam"), QStringLiteral("-a") + QLatin1String(actions[data[0] & 3]),
                            bench.path};
    const int32_t result = RunJamPlayer(&player, 3, argv);
    bench.device->AttachJtagChain({});

    Check(Known(result));
    // An empty file is refused before the player sees it.
    Check(size > 1 || result == 1);
    Check(player.mTransfersGood);
    Check(player.mBuffer == nullptr);
    Check(player.mLive == 0);
    // Every statement and every 4096 clocks spend a unit; a statement clocks less than that for free,
    // plus its paths.
    Check(tap.clocks() <= (kBudget + 1) * (2 * 4096 + 64));
    return 0;
}
