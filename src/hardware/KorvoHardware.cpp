#include "hardware/KorvoHardware.h"
#include "hardware/KorvoInterfaceFactory.h"

#include "core/threads/ZTimer.h"
#include "core/util/TickCount.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/api/UsbDriverMgrList.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/HardwareIdleThread.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>
#include <QMutexLocker>

#include <atomic>
#include <utility>

namespace {

std::atomic<KorvoHardware*> gRoot{nullptr};
std::atomic<bool> gRootInitialized{false};
KorvoHardwareServices gPendingServices;

// Values kept beside the root and read without a lock. The texts the application sets: A the
// connection text of an interface without a device, B the probe-name pattern ("%1"), C the
// connection text of a device on the maker's kernel driver, D the text shown for no unit, E the
// pattern ("%1") naming the calibration slots stored on a sensor.
QUuid gSharedId;
QString gLibraryTexts[5];

// A factory that knows no datasheet id, for a root built without one.
class NoSensorFactory : public ISensorFactory
{
public:
    KorvoSensor* NewSensor(int32_t) override { return nullptr; }
};

} // namespace

// ---- Process-wide functions ----

void KorvoHardware::CreateInstance(bool useTimers)
{
    if (gRoot.load() != nullptr) {
        return;
    }
    // A throwing constructor frees the memory and stores nothing.
    auto* root = new KorvoHardware(useTimers);
    gRoot.store(root);
    ISensorRoot::SetInstance(root);
    IInterfaceRoot::SetInstance(root);
    Halyx::HalyxInstance().store(root);
    qDebug() << "KorvoHardware created";
}

void KorvoHardware::DestroyInstance()
{
    KorvoHardware* root = gRoot.load();
    if (root != nullptr) {
        Halyx::HalyxInstance().store(nullptr);
        delete root;
        // Their drivers went with the root's interfaces; nothing may report to it any more.
        UsbDriverMgrList::DeleteManagers();
        UsbDriverMgrList::SetUsbHost(nullptr);
        qDebug() << "KorvoHardware destroyed";
    }
    gRoot.store(nullptr);
    ISensorRoot::SetInstance(nullptr);
    IInterfaceRoot::SetInstance(nullptr);
}

KorvoHardware* KorvoHardware::GetInstance()
{
    return gRoot.load();
}

bool KorvoHardware::IsInitialized()
{
    return gRoot.load() != nullptr && gRootInitialized.load();
}

void KorvoHardware::SetServices(KorvoHardwareServices services)
{
    gPendingServices = std::move(services);
}

// ---- Construction, shutdown, destruction ----

KorvoHardware::KorvoHardware(bool useTimers)
    : mSerialPortManagers(std::move(gPendingServices.serialPortManagers)), mUseTimers(useTimers),
      mInterfaceFactory(std::move(gPendingServices.interfaceFactory)),
      mSensorFactory(std::move(gPendingServices.sensorFactory)),
      mDrivers(std::move(gPendingServices.drivers)), mFirmwareDevices(gPendingServices.firmwareDevices),
      mTickCount(std::move(gPendingServices.tickCount)),
      mCurrentDateTime(std::move(gPendingServices.currentDateTime)),
      mClassicScanner(std::move(gPendingServices.classicScanner)),
      mRelayScanner(std::move(gPendingServices.relayScanner)),
      mDongleScanner(std::move(gPendingServices.dongleScanner))
{
    if (!mSerialPortManagers) {
        mSerialPortManagers = std::make_unique<ISerialportManagerList>();
    }
    if (!mInterfaceFactory) {
        mInterfaceFactory = std::make_unique<KorvoInterfaceFactory>();
    }
    // Wireless drivers find their devices by name on the relay's scanner, then on the dongle's.
    KorvoBLEDriver::SetScanners(nullptr, mDongleScanner.get());
    if (!mSensorFactory) {
        mSensorFactory = std::make_unique<NoSensorFactory>();
    }
    if (!mDrivers) {
        mDrivers = std::make_unique<IHardwareDrivers>();
    }
    if (!mTickCount) {
        mTickCount = [] { return GetTickCountMs(); };
    }
    // The managers live as long as the root, on its buses; the root registers with them on each
    // connection poll, not here.
    UsbDriverMgrList::DeleteManagers();
    UsbDriverMgrList::SetUsbHost(std::move(gPendingServices.usbHost));
    UsbDriverMgrList::CreateManagers();
    if (!mUseTimers) {
        mIdleThread = new HardwareIdleThread(*this);
        mIdleThread->start(QThread::InheritPriority);
    }
    gPendingServices = KorvoHardwareServices();
    StopSampling(false, false);
    mInitialized = true;
    gRootInitialized.store(true);
}

KorvoHardware::~KorvoHardware()
{
    Shutdown();
}

void KorvoHardware::Shutdown()
{
    {
        QMutexLocker power(&mPowerMutex);
        if (mLingering) {
            mLingering = false;
            mLingerDeadline = 0;
            PowerLingerEnded.Raise(*this);
            if (mUseTimers) {
                StopPolling();
            }
        }
    }

    QMutexLocker lock(&mInterfaceMutex);
    mInitialized = false;
    gRootInitialized.store(false);

    if (mUseTimers) {
        StopPolling();
        DestroyPollTimers();
    } else if (mIdleThread != nullptr) {
        qDebug() << "Killing Hardware Idle Thread";
        // A poll in progress needs the interface lock to finish.
        lock.unlock();
        {
            QMutexLocker power(&mPowerMutex);
            mIdleThread->RequestStop();
            mIdleWakeCondition.wakeOne();
        }
        mIdleThread->wait();
        lock.relock();
        delete mIdleThread;
        mIdleThread = nullptr;
    }

    StopSampling(false, false);

    DeleteUnconnectedSensors();
    TearDownModulonDigitalInterface();
    mTearingDown = true;
    while (!mInterfaces.isEmpty()) {
        Halyx::IInterface* interface = mInterfaces.takeLast();
        if (interface->GetType() < 1024) {
            interface->ResetOutputVoltages();
            interface->SetUsbDriver(nullptr);
            interface->SetSerialPort(nullptr);
        }
        DeleteInterfaceAnnounced(interface);
    }
    mTearingDown = false;
    DeleteRemovedInterfaces();

    for (ISerialPort* port : mUsbSerialPorts) {
        delete port;
    }
    mUsbSerialPorts.clear();

    // Never in the interface list, so never announced as removed.
    delete mDigitalInterface;
    mDigitalInterface = nullptr;

    DeleteParkedSensors();
    DeleteAccessories();

    delete mSensor33002;
    mSensor33002 = nullptr;

    // Tunnelled drivers hold devices that the scanners below own and delete: they go first.
    UsbDriverMgrList::DeleteManagers();
    mClassicScanner.reset();
    mRelayScanner.Release();
    KorvoBLEDriver::SetScanners(nullptr, nullptr);
    mDongleScanner.reset();
}

uint32_t KorvoHardware::TickCount() const
{
    return mTickCount();
}

// ---- Operations answered by the root object itself ----

int32_t KorvoHardware::GetStatus() const
{
    return 0;
}

bool KorvoHardware::SetMonitoredMeasurementId(const QUuid& id)
{
    mMonitoredMeasurementId = id;
    return true;
}

void KorvoHardware::SetSharedId(const QUuid& id)
{
    gSharedId = id;
}

QUuid KorvoHardware::GetSharedId() const
{
    return gSharedId;
}

void KorvoHardware::SetMeasurementOption(bool option)
{
    mMeasurementOption = option;
}

void KorvoHardware::PauseConnectionPolling(bool paused, bool hold)
{
    mConnectionPollPaused = paused;
    mConnectionHold = hold;
}

void KorvoHardware::SetConnectionHold(bool hold)
{
    mConnectionHold = hold;
}

bool KorvoHardware::IsModulonHardwareType() const
{
    return IsModulonTypeCode(mCurrentHardwarType);
}

bool KorvoHardware::IsModulonTypeCode(int32_t type)
{
    switch (type) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 13:
    case 16:
    case 17:
    case 18:
    case 21:
    case 22:
    case 25:
    case 26:
    case 28:
    case 29:
    case 30:
        return true;
    default:
        return type >= 1024 && type <= 1279;
    }
}

void KorvoHardware::SetLibraryTextA(const QString& text)
{
    gLibraryTexts[0] = text;
}

void KorvoHardware::SetLibraryTextB(const QString& text)
{
    gLibraryTexts[1] = text;
    KorvoInterfaceChannel::SetProbeNamePattern(text);
}

void KorvoHardware::SetLibraryTextC(const QString& text)
{
    gLibraryTexts[2] = text;
}

void KorvoHardware::SetLibraryTextD(const QString& text)
{
    gLibraryTexts[3] = text;
    KorvoMeasurement::SetNoUnitText(text);
}

void KorvoHardware::SetLibraryTextE(const QString& text)
{
    gLibraryTexts[4] = text;
    KorvoMeasurement::SetCalibrationNamePattern(text);
}

QString KorvoHardware::GetLibraryTextC() const
{
    return gLibraryTexts[2];
}

QString KorvoHardware::GetLibraryTextD() const
{
    return gLibraryTexts[3];
}

QString KorvoHardware::GetLibraryTextE() const
{
    return gLibraryTexts[4];
}

bool KorvoHardware::AddIgnoredDeviceName(const QString& name)
{
    if (mIgnoredDeviceNames.contains(name)) {
        return true;
    }
    mIgnoredDeviceNames.append(name);
    return false;
}

bool KorvoHardware::RemoveIgnoredDeviceName(const QString& name)
{
    return mIgnoredDeviceNames.removeOne(name);
}

bool KorvoHardware::IsIgnoredDeviceName(const QString& name) const
{
    return mIgnoredDeviceNames.contains(name);
}

bool KorvoHardware::HasStandardBLEInterface() const
{
    for (const Halyx::IInterface* interface : mInterfaces) {
        if (interface->GetType() == 24) {
            return true;
        }
    }
    return false;
}

bool KorvoHardware::IsBLEDongleOpen() const
{
    return mDongleScanner != nullptr && mDongleScanner->HasPort();
}

bool KorvoHardware::StartWirelessScan()
{
    if (mClassicScanner != nullptr) {
        mClassicScanner->StartScan();
    }
    if (mDongleScanner != nullptr && mDongleScanner->StartScan()) {
        return true;
    }
    // Only now is the companion program needed: obtaining the relay scanner starts it.
    IBLEScanner* relay = mRelayScanner.Obtain();
    return relay != nullptr && relay->StartScan();
}

void KorvoHardware::StopWirelessScan()
{
    if (mClassicScanner != nullptr) {
        mClassicScanner->StopScan();
    }
    if (IBLEScanner* relay = mRelayScanner.Existing()) {
        relay->StopScan();
    }
    if (mDongleScanner != nullptr) {
        mDongleScanner->StopScan();
    }
}

// The relay scanner says whether its companion can scan; without one there is nothing against it.
bool KorvoHardware::IsBLERelayAvailable() const
{
    IBLEScanner* relay = mRelayScanner.Obtain();
    return relay == nullptr || relay->IsAvailable();
}

void KorvoHardware::ReservedOperationA() {}

void KorvoHardware::ReservedOperationB() {}

void KorvoHardware::ReservedOperationC() {}

void KorvoHardware::ReservedOperationD() {}

void KorvoHardware::ReservedOperationE() {}

void KorvoHardware::SetDerivativeSettings(const ZDerivativeSettings& settings)
{
    mDerivativeSettings.SetAlgorithm(settings.GetAlgorithm());
    mDerivativeSettings.SetSpan(settings.GetSpan());
    mDerivativeSettings.SetIsAdaptive(settings.GetIsAdaptive());
}
