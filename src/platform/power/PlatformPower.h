#pragma once

#include <memory>

class IIdleTimeSource;
class IKeepAwakeService;

// The Linux implementations of the power services, for the start-up code to install.
std::unique_ptr<IIdleTimeSource> CreatePlatformIdleTimeSource();
std::unique_ptr<IKeepAwakeService> CreatePlatformKeepAwakeService();
