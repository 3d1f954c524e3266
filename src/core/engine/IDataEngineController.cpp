#include "core/engine/IDataEngineController.h"

#include <atomic>

namespace {
std::atomic<IDataEngineController*> gController{nullptr};
} // namespace

IDataEngineController* GetDataEngineController()
{
    return gController.load();
}

void SetDataEngineController(IDataEngineController* controller)
{
    gController.store(controller);
}
