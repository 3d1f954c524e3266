#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/requests/RequestFrame.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The request object "FirmwareUpdaterHandler": lists the connected devices with firmware to update,
// requests, follows, ignores and re-offers their updates. The manager's progress arrives on its own
// thread while requests run on pooled workers, so the handler's state is locked.
class FirmwareUpdaterHandler : public ZEventHandlerHost
{
public:
    static FirmwareUpdaterHandler* GetInstance();
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The number the page addresses a device by, derived from its identifier text.
    static int32_t InterfaceId(const std::string& identifier);

    JsonValue getInterfaces(int32_t interfaceId);
    JsonValue getYvqInterface();
    JsonValue updateFirmware(bool requestedByUser);
    JsonValue getUpdateFirmwareProgress();
    void ignoreUpdates();
    void updateCurrentStateForDevice(int32_t interfaceId);

    ~FirmwareUpdaterHandler() override;

private:
    FirmwareUpdaterHandler();
    void OnUpgradeStatus(const KorvoFirmwareUpgradeStatusEventArgs& args);
    // The current device when it is still in the manager's list; clears it otherwise. Needs mLock.
    std::shared_ptr<KorvoFirmwareDevice> CurrentDeviceLocked();

    std::mutex mLock;
    int mMaxProgress = 0;
    std::string mStatusMessage;
    std::weak_ptr<KorvoFirmwareDevice> mCurrentDevice;
};
