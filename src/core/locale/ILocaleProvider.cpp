#include "core/locale/ILocaleProvider.h"

#include "core/locale/FixedLocaleProvider.h"

namespace {
std::unique_ptr<ILocaleProvider>& InstalledProvider()
{
    static std::unique_ptr<ILocaleProvider> provider;
    return provider;
}
} // namespace

const ILocaleProvider& GetLocaleProvider()
{
    static const FixedLocaleProvider builtIn;
    const std::unique_ptr<ILocaleProvider>& installed = InstalledProvider();
    return installed ? *installed : static_cast<const ILocaleProvider&>(builtIn);
}

bool IsLocaleProviderInstalled()
{
    return InstalledProvider() != nullptr;
}

std::unique_ptr<ILocaleProvider> SetLocaleProvider(std::unique_ptr<ILocaleProvider> provider)
{
    std::unique_ptr<ILocaleProvider> previous = std::move(InstalledProvider());
    InstalledProvider() = std::move(provider);
    return previous;
}
