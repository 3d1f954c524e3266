#pragma once

#include "drivers/ble/common/ZBLEScanner.h"
#include "drivers/ble/relay/BLESocketDevice.h"
#include "drivers/ble/relay/IWinBLEClientEvents.h"
#include "drivers/ble/relay/WinBLEClient.h"

#include <QString>

#include <atomic>

#include <memory>

class IOwnProgramProcesses;

// What the relay scanner starts and how it reaches it. Every empty or null field takes the
// program's own value.
struct BLESocketScannerSettings
{
    // Empty: LumoraWinBLEServer_x64 in the folder of the running program.
    QString programPath;
    // Empty: the program's pid file in the user's runtime folder.
    QString pidFilePath;
    WinBLEClientSettings client;
    BLESocketTimeouts timeouts;
    // How long construction waits for the started companion to link up.
    int linkWaitMs = 10000;
    const IBLETickSource* ticks = nullptr;     // not owned
    IOwnProgramProcesses* processes = nullptr; // not owned
};

// The main program's Bluetooth LE scanner through the companion program: starts that program, keeps
// the devices it reports and turns scanner and device operations into relay requests. One per
// process, made on first use and ended by the hardware root's teardown, which ends the companion.
class BLESocketScanner : public ZBLEScanner, public IWinBLEClientEvents
{
public:
    static constexpr const char* kProgramName = "LumoraWinBLEServer_x64";

    static BLESocketScanner* GetInstance();
    // Null when none has been made (or it was destroyed).
    static BLESocketScanner* PeekInstance();
    static void DestroyInstance();
    // Taken by the next instance that GetInstance makes.
    static void SetSettings(BLESocketScannerSettings settings);

    explicit BLESocketScanner(BLESocketScannerSettings settings);
    // Disconnects every device, stops the client, then ends the companion program.
    ~BLESocketScanner() override;

    // Keeps connected and claimed devices, drops the rest, then asks the relay to scan; the relay's
    // answer, false when it has no usable adapter (or does not answer).
    bool StartScan() override;
    bool StopScan() override;
    bool Advertise(const QString& name) override;
    // Deletes outside the list lock: a connected device's disconnect waits for the relay.
    void RemoveDevice(IBLEDevice* device) override;
    // False while the relay is not linked or refused the last scan start. Before any scan it asks
    // with a scan start and stop, the only question the relay answers about its adapter.
    bool IsAvailable() override;

    // Asks the companion to use one of the program's known languages for its texts; any other code is
    // refused here and nothing is sent. The companion's answer (it always answers false).
    bool SetLanguage(const QString& code);

    void AddReportedDevice(const BLEScanRecord& record) override;
    void OnRelayDisconnected(const QString& name, int code) override;
    void OnRelayLinkError(const QString& name, int code) override;
    void OnRelayError(const QString& name, uint32_t charId, int code) override;
    void OnRelayData(const QString& name, uint32_t charId, const uint8_t* data, int size) override;

    const QString& ProgramPath() const { return mProgramPath; }
    // The started companion's process id; -1 when it did not start.
    qint64 RelayProcessId() const { return mRelayPid; }
    WinBLEClient* Client() const { return mClient; }

private:
    void StartRelayProgram();
    void EndRelayProgram();
    // Runs action on the device of that name, under the list lock; unknown names are dropped.
    template <typename Action> void WithReportedDevice(const QString& name, Action action);

    const BLESocketScannerSettings mSettings;
    IOwnProgramProcesses& mProcesses;
    QString mProgramPath;
    QString mPidFilePath;
    qint64 mRelayPid = -1;
    WinBLEClient* mClient = nullptr; // owned
    enum class ScanAnswer
    {
        None,
        Accepted,
        Refused,
    };
    std::atomic<ScanAnswer> mScanAnswer{ScanAnswer::None};
};
