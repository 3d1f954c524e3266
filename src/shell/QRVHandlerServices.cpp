#include "shell/QRVHandlerServices.h"

#include "experimentfile/qrvhandler/IQRVHandlerServices.h"
#include "shell/DataEngineController.h"
#include "shell/ThreadDispatcher.h"
#include "shell/crash/CrashReportClient.h"

namespace {

class ShellQRVHandlerServices : public IQRVHandlerServices
{
public:
    bool HasPendingCrashReport() override { return ::HasPendingCrashReport(); }
    void SendPendingCrashReports() override { ::SendPendingCrashReports(); }
    void DeletePendingCrashReports() override { ::DeletePendingCrashReports(); }

    bool StopDispatcher(ZCallback stopped) override
    {
        ThreadDispatcher* dispatcher = ThreadDispatcher::GetInstance();
        if (dispatcher == nullptr) {
            return false;
        }
        dispatcher->AddStoppedCallback(std::move(stopped));
        ThreadDispatcher::Stop();
        return true;
    }
    void DestroyDataEngineController() override { DataEngineController::DestroyInstance(); }
    void DestroyDispatcher() override { ThreadDispatcher::DestroyInstance(); }
};

} // namespace

void InstallQRVHandlerServices()
{
    static ShellQRVHandlerServices services;
    SetQRVHandlerServices(&services);
}
