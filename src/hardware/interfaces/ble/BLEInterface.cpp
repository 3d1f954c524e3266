#include "hardware/interfaces/ble/BLEInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/ble/KorvoBLEDriver.h"

namespace {

int32_t DecimalAttribute(const QDomElement& element, const QString& name)
{
    bool ok = false;
    const int32_t value = element.attribute(name).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

BLEInterface::BLEInterface(int32_t type, int32_t subtype) : mSampleBuffer(new uint8_t[kSampleBufferSize]())
{
    SetType(type);
    SetSubType(subtype);
    if (type == 1065) {
        mMeltTemp = std::make_unique<MeltTempProfile>();
    }
    LoadInterfaceDefinition(type);
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database != nullptr && database->GetInterfaceElement(type, element)) {
        mSupportsLogging = DecimalAttribute(element, QStringLiteral("SupportsLogging")) != 0;
        for (QDomElement channel = element.firstChildElement(QStringLiteral("Channel")); !channel.isNull();
             channel = channel.nextSiblingElement(QStringLiteral("Channel"))) {
            mChannelSensorIDs.append(DecimalAttribute(channel, QStringLiteral("SensorID")));
        }
    }
}

BLEInterface::~BLEInterface()
{
    if (mDriver != nullptr) {
        mDriver->SetEventHandler(nullptr);
        delete mDriver;
        mDriver = nullptr;
    }
}

bool BLEInterface::IsVirtualDevice() const
{
    return mDeviceLabel.startsWith(QLatin1Char('x'));
}

void BLEInterface::SetDeviceLabel(const QString& label)
{
    mDeviceLabel = label;
    StoreDeviceLabel(label);
}

bool BLEInterface::ConnectTo(const QString&)
{
    return false;
}

bool BLEInterface::RequestDisconnect()
{
    mDisconnectRequested = true;
    return true;
}

bool BLEInterface::IsConnected() const
{
    return GetUsbDriver() != nullptr || GetBLEDriver() != nullptr;
}

UsbDriver* BLEInterface::GetUsbDriver() const
{
    return nullptr;
}

Halyx::ISensor* BLEInterface::AddSensor(const QVector<Halyx::IInterfaceChannel*>& channels, int32_t sensorID,
                                        int32_t userChoice, int32_t internal)
{
    return KorvoInterface::AddSensor(channels, sensorID, userChoice, internal);
}

bool BLEInterface::IsInUse() const
{
    return mKeepInterface;
}

void BLEInterface::OnRestored()
{
    mKeepInterface = true;
}

QString BLEInterface::GetConnectionName() const
{
    return QString();
}

bool BLEInterface::OpenIdentity(const QDomElement& element)
{
    return KorvoInterface::OpenIdentity(element);
}

bool BLEInterface::OpenSettings(const QDomElement& element)
{
    return KorvoInterface::OpenSettings(element);
}

void BLEInterface::OpenChannelSettings(int32_t, const QDomElement&) {}

bool BLEInterface::SaveSettings(QDomElement& element) const
{
    return KorvoInterface::SaveSettings(element);
}

void BLEInterface::SaveChannelSettings(int32_t, QDomElement&) const {}

void BLEInterface::ReconcileChannelSensors(bool) {}

bool BLEInterface::CompleteConnection()
{
    return false;
}

int32_t BLEInterface::GetRangeIndex(int32_t, int32_t) const
{
    return -1;
}

void BLEInterface::RaisePendingGMEvent()
{
    mPendingGMEvent = -1;
}

QVector<int32_t> BLEInterface::GetChannelSensorIDs() const
{
    std::lock_guard<std::mutex> lock(mSensorIdMutex);
    return mChannelSensorIDs;
}
