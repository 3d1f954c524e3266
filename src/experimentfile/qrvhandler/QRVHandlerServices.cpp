#include "experimentfile/qrvhandler/IQRVHandlerServices.h"

#include <atomic>

namespace {
std::atomic<IQRVHandlerServices*> sServices{nullptr};
} // namespace

IQRVHandlerServices* GetQRVHandlerServices()
{
    return sServices.load();
}

void SetQRVHandlerServices(IQRVHandlerServices* services)
{
    sServices.store(services);
}
