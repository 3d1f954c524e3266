#include "bridge/KorvoLibShim.h"

#include "core/format/SharedFormatTexts.h"
#include "core/strings/ZLocalizedStrings.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "platform/serial/ISerialPorts.h"
#include "platform/usb/IUsbHost.h"

#include <QDebug>
#include <QMutexLocker>

#include <atomic>
#include <memory>
#include <utility>

namespace {
std::atomic<KorvoLibShim*> gBridge{nullptr};
// Set before the engine starts; read by the start on the data-engine worker.
std::function<HardwareBackends()> gBackendMaker;

HardwareBackends MakeBackends()
{
    if (gBackendMaker) {
        return gBackendMaker();
    }
    HardwareBackends backends;
    backends.usbHost = CreateSystemUsbHost();
    backends.serialPorts = CreateSystemSerialPorts();
    return backends;
}
} // namespace

KorvoLibShim* KorvoLibShim::GetInstance()
{
    return gBridge.load();
}

void KorvoLibShim::SetBackendMaker(std::function<HardwareBackends()> make)
{
    gBackendMaker = std::move(make);
}

void KorvoLibShim::CreateInstance()
{
    if (gBridge.load() == nullptr) {
        gBridge.store(new KorvoLibShim);
    }
}

void KorvoLibShim::DestroyInstance()
{
    KorvoLibShim* bridge = gBridge.exchange(nullptr);
    delete bridge;
}

KorvoLibShim::KorvoLibShim()
{
    // Replaces the signs the engine start took from the dictionary.
    InstallSharedFormatTexts();
    // A name without a string shows as its bare tag.
    ZHWResourceInfo::GetInstance()->SetMissingMarker(QString());
    QMutexLocker locker(&mLock);
    // The start-up runs once per process.
    if (KorvoHardware::GetInstance() != nullptr) {
        return;
    }
    QString language = QStringLiteral("enu");
    int languageNumber = 9;
    int subLanguageNumber = 1;
    ZLocalizedStrings::ReadLocaleChoice(language, languageNumber, subLanguageNumber);
    ZDatasheetDatabase* datasheets = ZDatasheetDatabase::GetInstance();
    datasheets->SetLanguageCode(language);
    datasheets->LoadDatabase();
    // Sensors are made from the database just loaded.
    HardwareBackends backends = MakeBackends();
    backends.datasheets = datasheets;
    KorvoHardware::SetServices(BuildHardwareServices(std::move(backends)));
    KorvoHardware::CreateInstance(true);
    qDebug() << "KorvoLibShim created";
}

KorvoLibShim::~KorvoLibShim()
{
    KorvoHardware::DestroyInstance();
    qDebug() << "KorvoLibShim destroyed";
}

void KorvoLibShim::StartPolling()
{
    KorvoHardware* root = KorvoHardware::GetInstance();
    if (root != nullptr && !root->IsPolling()) {
        root->StartPolling();
    }
}

void KorvoLibShim::ResetSubsystem()
{
    QMutexLocker locker(&mLock);
    if (KorvoHardware* root = KorvoHardware::GetInstance()) {
        root->Reset();
    }
    qDebug() << "KorvoLibShim::ResetSubsystem";
}
