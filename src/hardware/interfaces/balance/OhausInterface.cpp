/*
 * Runs a balance through one driver and feeds its readings to the root as samples of the sensor on
 * the first channel. ConnectTo or SetSerialPort creates the driver, PollForConnections puts the
 * sensor in place and announces a new connection, and PollForData passes readings on while the
 * driver polls. The driver's callbacks merely set a lost-link flag; the next poll acts on it
 * through WatchLink, which disconnects by calling ConnectTo with an empty name.
 */
#include "hardware/interfaces/balance/OhausInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/ISerialPort.h"
#include "drivers/balance/OhausBalanceDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"

#include <QDomElement>

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kSilentLinkMs = 3000;
constexpr int kReadingBytes = int(sizeof(double));

void RaiseSensorConnected(Halyx::ISensor* sensor)
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (halyx != nullptr && sensor != nullptr) {
        Halyx::SensorEventArgs args(sensor);
        halyx->SensorConnected.Raise(*halyx, args);
    }
}

} // namespace

OhausInterface::OhausInterface(int32_t type)
{
    mType = type;
    mName = QStringLiteral("OHaus Balance");
    LoadInterfaceDefinition(type);
}

OhausInterface::~OhausInterface()
{
    // The driver holds this object as its event sink, so it is closed before the members go.
    DropDriver();
}

void OhausInterface::DropDriver()
{
    if (mDriver != nullptr) {
        mDriver->Close();
        mDriver.reset();
    }
}

// The driver reads the root's clock, so the data watch and the driver's tick agree.
std::unique_ptr<OhausBalanceDriver> OhausInterface::NewDriver() const
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    OhausBalanceDriver::TickSource ticks;
    if (root != nullptr) {
        // The driver keeps the root pointer inside this function, so the root must outlive it.
        // Without a root the driver gets an empty tick source.
        ticks = [root] { return root->GetTickCount(); };
    }
    return std::make_unique<OhausBalanceDriver>(std::move(ticks));
}

Halyx::ISensor* OhausInterface::BalanceSensor() const
{
    return !mChannels.isEmpty() && mChannels[0] != nullptr ? mChannels[0]->GetSensor() : nullptr;
}

bool OhausInterface::ConnectTo(const QString& name)
{
    // The name of the port it holds: connected again over that port.
    ISerialPort* port = GetSerialPort();
    // Must be worked out before DropDriver, because the port has lost its name after that.
    const bool ownPort = port != nullptr && !name.isEmpty() && name == port->GetPortName();
    DropDriver();
    // An empty name is the request to disconnect; the result is false although the request was
    // carried out.
    if (name.isEmpty()) {
        OnSensorUnplugged(0);
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::InterfaceEventArgs args(this);
            halyx->InterfaceDisconnected.Raise(*halyx, args);
        }
        return false;
    }
    // The new driver stays local until it has opened, so a failure leaves the interface without a
    // driver rather than with a half-open one.
    std::unique_ptr<OhausBalanceDriver> driver = NewDriver();
    if (ownPort) {
        // Closing the port let go of its name: it is opened again by the name it had.
        if (!port->OpenPort(name)) {
            return false;
        }
        driver->SetSerialPort(port);
    }
    if (!driver->Open(name)) {
        return false;
    }
    driver->SetEventSink(this);
    mDriver = std::move(driver);
    // The connected event is not raised here but in the next PollForConnections.
    mJustConnected = true;
    return true;
}

bool OhausInterface::SetSerialPort(ISerialPort* port)
{
    DropDriver();
    // A loss reported for the previous port must not disconnect the new one.
    mLinkLost = false;
    if (port != nullptr) {
        mDriver = NewDriver();
        mDriver->SetEventSink(this);
        mDriver->SetSerialPort(port);
        // A port that does not open is closed by the driver: the same scan lets it go and the next
        // offers it again.
        mDriver->Open(port->GetPortName());
    }
    return true;
}

ISerialPort* OhausInterface::GetSerialPort() const
{
    return mDriver != nullptr ? mDriver->GetSerialPort() : nullptr;
}

bool OhausInterface::IsConnected() const
{
    return GetSerialPort() != nullptr || IsBluetoothConnection();
}

bool OhausInterface::IsBluetoothConnection() const
{
    return mDriver != nullptr && mDriver->GetBLEDevice() != nullptr;
}

QString OhausInterface::GetConnectionName() const
{
    return mDriver != nullptr ? mDriver->GetDisplayName() : QString();
}

// A Bluetooth LE balance of either type that lost its link is let go as the self-sending balance is.
bool OhausInterface::WatchLink()
{
    const bool bluetooth = mDriver != nullptr && mDriver->IsBluetooth();
    // A wired balance of another type leaves here, before the flag is read, so its loss reports do
    // not disconnect it.
    if (mType != 29 && !bluetooth) {
        return false;
    }
    // Reading and clearing in one step keeps a report that arrives during this call for the next
    // poll.
    bool lost = mLinkLost.exchange(false);
    if (!lost && mType == 29 && mDriver != nullptr) {
        const uint32_t last = mDriver->GetLastDataTick();
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        const uint32_t now = root != nullptr ? root->GetTickCount() : 0;
        // Unsigned subtraction survives the tick counter's wrap: last 0xFFFFFF00 and now
        // 0x00000100 give 512 ms. A gap of exactly 3000 ms still passes, and a last tick of 0 is
        // not counted as silence.
        lost = root != nullptr && last != 0 && now - last > kSilentLinkMs;
    }
    if (!lost || mDriver == nullptr) {
        return false;
    }
    // Listeners hear of the error while the driver still exists; ConnectTo then drops it and
    // raises the disconnected event.
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::ErrorEventArgs args(2, mType, true);
        halyx->HardwareError.Raise(*halyx, args);
    }
    ConnectTo(QString());
    return true;
}

void OhausInterface::PollForConnections()
{
    WatchLink();
    if (!mChannels.isEmpty() && mChannels[0] != nullptr && mChannels[0]->GetSensor() == nullptr &&
        IsConnected()) {
        RaiseSensorConnected(AddSensorToChannel(mChannels[0], BalanceSensorId(), 0));
    }
    if (mJustConnected) {
        // Cleared before the event, so a handler that polls again does not announce the connection
        // twice.
        mJustConnected = false;
        if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
            Halyx::InterfaceEventArgs args(this);
            halyx->InterfaceConnected.Raise(*halyx, args);
        }
        IdentifySensor(0, BalanceSensorId(), false, true);
    }
}

void OhausInterface::PollForData()
{
    // After a loss the driver is gone, so this poll ends here.
    if (WatchLink()) {
        return;
    }
    Halyx::ISensor* sensor = BalanceSensor();
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || !mDriver->IsPolling() || sensor == nullptr || root == nullptr) {
        return;
    }
    QVector<double> readings;
    mDriver->TakeReadings(readings);
    if (readings.isEmpty()) {
        return;
    }
    // The buffer can start uninitialized because the copy fills it completely: three readings make
    // 24 bytes.
    QByteArray bytes(readings.size() * kReadingBytes, Qt::Uninitialized);
    std::memcpy(bytes.data(), readings.constData(), size_t(bytes.size()));
    root->FeedSensorSamples(sensor, reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), false);
}

bool OhausInterface::PrepareSampling()
{
    Halyx::ISensor* sensor = BalanceSensor();
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || sensor == nullptr || root == nullptr) {
        return false;
    }
    root->PrepareSensorForSampling(sensor, 0);
    return true;
}

bool OhausInterface::StartSampling(int32_t)
{
    Halyx::ISensor* sensor = BalanceSensor();
    if (mDriver == nullptr || sensor == nullptr) {
        return false;
    }
    // The cast drops any fraction of the period; GetSupportedSamplePeriod offers whole numbers
    // only.
    return mDriver->StartPolling(int32_t(sensor->GetSamplePeriod(true)));
}

void OhausInterface::StopSampling()
{
    if (mDriver != nullptr) {
        mDriver->StopPolling();
    }
    // The base class is stopped even when there is no driver.
    KorvoInterface::StopSampling();
}

// One reading is one little-endian double: exactly eight bytes, whatever the sensor's sample size.
bool OhausInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    // Only the sensor on the first channel can be read, since the driver delivers nothing but the
    // weight.
    if (mDriver == nullptr || sensor == nullptr || sensor != BalanceSensor() || root == nullptr) {
        return false;
    }
    double grams = 0.0;
    if (!mDriver->ReadWeightNow(grams)) {
        return false;
    }
    uint8_t bytes[kReadingBytes];
    std::memcpy(bytes, &grams, sizeof bytes);
    return root->FeedSensorSamples(sensor, bytes, kReadingBytes, true);
}

double OhausInterface::GetSupportedSamplePeriod(const Halyx::ISensor*, double period, bool) const
{
    // The small addition keeps a period just under a whole number from losing a full unit:
    // 999.9995 becomes 1000, while 250.7 becomes 250.
    return std::trunc(period + 0.001);
}

bool OhausInterface::ListChannelSensors(int32_t, QVector<QPair<QString, int32_t>>& sensors, bool) const
{
    // Cleared first, so a failed lookup returns an empty list and not the caller's old entries.
    sensors.clear();
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database == nullptr || !database->GetSensorElement(BalanceSensorId(), element)) {
        return false;
    }
    const QString tag = element.attribute(QStringLiteral("ListNameTag"));
    const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
    // Without the string table the raw tag serves as the name.
    sensors.append({strings != nullptr ? strings->GetSensorString(tag) : tag, BalanceSensorId()});
    return true;
}

// Like the two callbacks below, it only sets the flag: disconnecting here would destroy the driver
// while it is still making the call.
void OhausInterface::OnInterfaceDisconnected(int)
{
    mLinkLost = true;
}

void OhausInterface::OnInterfaceError(int)
{
    mLinkLost = true;
}

void OhausInterface::OnDeviceError(uint32_t, int)
{
    mLinkLost = true;
}
