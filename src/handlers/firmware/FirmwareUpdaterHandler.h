#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/requests/RequestFrame.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The request object "FirmwareUpdaterHandler": lists the registry's devices with firmware to update,
// requests, follows, declines and re-offers their updates. The registry's progress arrives on its poll
// thread while requests run on pooled workers, so the handler's state is locked; the lock is never held
// while the registry is called, since the registry raises its progress under locks of its own.
class FirmwareUpdaterHandler : public ZEventHandlerHost
{
public:
    static FirmwareUpdaterHandler* GetInstance();
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The number the page addresses a device by, derived from its identifier text.
    static int32_t InterfaceId(const QString& identifier);

    JsonValue getInterfaces(int32_t interfaceId);
    JsonValue getYvqInterface();
    JsonValue updateFirmware(bool requestedByUser);
    JsonValue getUpdateFirmwareProgress();
    void ignoreUpdates();
    void updateCurrentStateForDevice(int32_t interfaceId);

    ~FirmwareUpdaterHandler() override;

private:
    FirmwareUpdaterHandler();
    using DeviceList = QList<std::shared_ptr<KorvoFirmwareDevice>>;

    void OnUpgradeStatus(KorvoFirmwareUpgradeStatusEventArgs& args);
    // The current device when it is still in the registry's list (a fresh copy); clears it otherwise.
    // Needs mLock.
    std::shared_ptr<KorvoFirmwareDevice> CurrentDeviceLocked(const DeviceList& devices);
    // The progress reply. Needs mLock.
    JsonValue ProgressLocked(const DeviceList& devices);

    std::mutex mLock;
    int mMaxProgress = 0;
    // The last update asked for ended failed and the page has not been told: its device may have left the
    // registry before the page asks.
    bool mEndedFailed = false;
    QString mStatusMessage;
    std::weak_ptr<KorvoFirmwareDevice> mCurrentDevice;
};
