#include "shell/PlatformServices.h"

#include "core/locale/ILocaleProvider.h"
#include "core/power/IIdleTimeSource.h"
#include "core/power/KeepAwake.h"
#include "handlers/transfer/QtHttpTransport.h"
#include "platform/keyboard/LetterKeyTracker.h"
#include "platform/locale/QtLocaleProvider.h"
#include "platform/power/PlatformPower.h"

#include <QGuiApplication>
#include <QThread>

PlatformServices::PlatformServices()
{
    if (!IsLocaleProviderInstalled()) {
        auto provider = std::make_unique<QtLocaleProvider>();
        mLocaleProvider = provider.get();
        SetLocaleProvider(std::move(provider));
    }
    if (GetIdleTimeSource() == nullptr) {
        mIdleTimeSource = CreatePlatformIdleTimeSource();
        InstallIdleTimeSource(mIdleTimeSource.get());
    }
    if (GetKeepAwakeService() == nullptr) {
        mKeepAwake = CreatePlatformKeepAwakeService();
        InstallKeepAwakeService(mKeepAwake.get());
    }
    if (GetHttpTransport() == nullptr) {
        mHttpTransport = std::make_unique<QtHttpTransport>();
        InstallHttpTransport(mHttpTransport.get());
    }
    // Key events come only with a window system, and on the application's own thread.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        mLetterKeys = std::make_unique<LetterKeyTracker>(*application);
    }
}

PlatformServices::~PlatformServices()
{
    // A slot that someone has filled again since keeps what it holds now.
    if (mLocaleProvider != nullptr && &GetLocaleProvider() == mLocaleProvider) {
        SetLocaleProvider(nullptr);
    }
    if (mIdleTimeSource && GetIdleTimeSource() == mIdleTimeSource.get()) {
        InstallIdleTimeSource(nullptr);
    }
    if (mKeepAwake && GetKeepAwakeService() == mKeepAwake.get()) {
        InstallKeepAwakeService(nullptr);
    }
    if (mHttpTransport && GetHttpTransport() == mHttpTransport.get()) {
        InstallHttpTransport(nullptr);
    }
}
