#include "hardware/interfaces/modulon/ModulonInterface.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "drivers/modulon/ModulonSensorCommands.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"

#include <QDateTime>
#include <QDebug>
#include <QDomDocument>

#include <algorithm>

namespace {

constexpr int kPollBufferBytes = ModulonDriver::kStreamReadBytes;
constexpr uint16_t kStartAtOnce = 0xFFFE;
constexpr uint16_t kUserCalibrationArea = 197;

// Every PollForData of every interface runs on the data-engine worker, so one buffer serves them all.
uint8_t gPollBuffer[kPollBufferBytes];
constexpr int kSingleReadBytes = 256;
uint8_t gSingleReadBuffer[kSingleReadBytes];
// Last plug-mask refresh of the dataloggers that need one while sampling.
qint64 gLastPlugMaskRefresh = 0;

bool IsConnectedChannel(const Halyx::IInterfaceChannel* channel)
{
    return channel != nullptr && channel->GetSensor() != nullptr && channel->IsSensorDetected();
}

} // namespace

ModulonInterface::ModulonInterface(int32_t type)
{
    SetType(type);
    LoadInterfaceDefinition(type);
    mPlugMaskInOneRequest = type == 16 || type == 25 || type == 26 || type == 28;
}

ModulonInterface::ModulonInterface() = default;

ModulonInterface::~ModulonInterface()
{
    Detach();
}

UsbDriver* ModulonInterface::GetUsbDriver() const
{
    return mDriver != nullptr ? mDriver->GetUsbDriver() : nullptr;
}

bool ModulonInterface::SetUsbDriver(UsbDriver* driver)
{
    if (driver == nullptr) {
        Detach();
        return true;
    }
    if (mDriver == nullptr) {
        mDriver = std::make_unique<ModulonDriver>(true);
    }
    mDriver->SetUsbDriver(driver);
    mDriver->QueryTunnelEndpoints();
    mDriver->SetChannelCount(mChannels.size());
    mUsbProductId = driver->GetProductId();
    switch (mUsbProductId) {
    case 6:
        mDriver->SetHostControl(true);
        break;
    case 2: {
        int major = 0;
        int minor = 0;
        if (mDriver->GetDeviceInfo(&major, &minor)) {
            if (major * 256 + minor <= 263) {
                qDebug() << "ModulonInterface: link firmware" << major << minor
                         << "is due for an update, but no image is supplied";
            }
            mConfigureBeforeSampleRead = major == 1;
        }
        break;
    }
    case 8:
        mDriver->ConfigureStopMode();
        break;
    default:
        break;
    }
    return true;
}

void ModulonInterface::Detach()
{
    if (mDriver != nullptr && mUsbProductId == 6) {
        mDriver->SetHostControl(false);
    }
    // The driver joins its receive thread while the USB driver it reads from still exists.
    mDriver.reset();
    mUsbProductId = 0;
}

void ModulonInterface::PollForConnections()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (GetUsbDriver() == nullptr || root == nullptr) {
        return;
    }
    // The handheld's channel 7 is told which sensor, if any, the program keeps for it.
    if (mType == 6 && mChannels.size() >= 8 && mChannels[7] != nullptr) {
        Halyx::IInterfaceChannel* channel = mChannels[7];
        Halyx::ISensor* sensor = channel->GetSensor();
        if (sensor != nullptr && !channel->IsSensorDetected()) {
            mDriver->ConfigureChannel(7, 0, uint16_t(sensor->GetSensorID()), false, false, true);
        } else if (sensor == nullptr && channel->IsSensorDetected()) {
            mDriver->ConfigureChannel(7, 0, 0, false, false, true);
        }
    }
    uint32_t mask = 0;
    if (mPlugMaskInOneRequest) {
        if (!mDriver->ReadSensorPresence(&mask)) {
            mask = 0;
        }
    } else {
        for (int i = 0; i < mChannels.size() && i < 32; ++i) {
            if (mDriver->IsSensorPresent(i)) {
                mask |= 1u << i;
            }
        }
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        if (channel == nullptr || !root->HasPlugDetect(channel)) {
            continue;
        }
        const bool plugged = i < 32 && (mask & (1u << i)) != 0;
        if (plugged && !channel->IsSensorDetected()) {
            channel->SetSensorDetected(true);
            IdentifySensor(i);
        } else if (!plugged && channel->IsSensorDetected()) {
            channel->SetSensorDetected(false);
            OnSensorUnplugged(i);
        }
    }
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        if (IsConnectedChannel(channel)) {
            root->UpdateSensorParts(channel->GetSensor());
        }
    }
}

void ModulonInterface::IdentifySensor(int channel)
{
    const int32_t id = int32_t(mDriver->ReadStableSensorId(channel));
    if (id == 0) {
        return;
    }
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement known;
    if (database != nullptr && database->GetSensorElement(id, known)) {
        AddSensor({mChannels[channel]}, id, 0, 0);
        return;
    }
    // A sensor the database does not know may carry its own datasheet.
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("Sensor"));
    document.appendChild(element);
    if (!mDriver->ReadSensorDatasheet(channel, &element)) {
        qDebug() << "ModulonInterface: sensor" << id << "on channel" << channel
                 << "has no datasheet here or on the sensor";
        return;
    }
    Halyx::ISensor* sensor = root->MakeSensorFromElement(element);
    if (sensor == nullptr) {
        return;
    }
    Halyx::IInterfaceChannel* port = mChannels[channel];
    root->SetSensorChannels(sensor, {port});
    root->SetChannelSensor(port, sensor, 0);
    root->NotifySensorSetChanged(sensor, nullptr);
    root->AnnounceSensor(sensor);
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::SensorEventArgs args(sensor);
        halyx->SensorChanged.Raise(*halyx, args);
        halyx->SensorRateReset.Raise(*halyx, args);
    }
}

bool ModulonInterface::PrepareSampling()
{
    if (mDriver == nullptr) {
        return false;
    }
    mSampling = false;
    for (int i = 0; i < mChannels.size(); ++i) {
        if (!IsConnectedChannel(mChannels[i])) {
            continue;
        }
        mSampling = true;
        if (!PrepareChannel(i, mChannels[i]->GetSensor())) {
            return false;
        }
    }
    return true;
}

bool ModulonInterface::PrepareChannel(int channel, Halyx::ISensor* sensor)
{
    using namespace ModulonSensorCommands;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    IInterfaceRoot::SensorSampling facts;
    if (root == nullptr || !root->GetSensorSampling(sensor, facts)) {
        return false;
    }
    double period = sensor->GetSamplePeriod(true);
    // An adapter that carries an echo-timing or rotary sensor runs at that sensor's period.
    ModulonDigitalInterface* adapters =
        root->HasModulonDigitalInterface() ? root->GetModulonDigitalInterface(false) : nullptr;
    if (Halyx::ISensor* partner = adapters != nullptr ? adapters->FindPeriodPartner(sensor) : nullptr) {
        period = partner->GetSamplePeriod(true);
        if (partner->GetZeroOnStart()) {
            partner->Zero();
        }
    }
    ChannelPeriod devicePeriod;
    if (!ToChannelPeriod(period, &devicePeriod)) {
        qDebug() << "ModulonInterface: channel" << channel << "has no usable period" << period;
        return false;
    }
    root->PrepareSensorForSampling(sensor, devicePeriod.decimation);
    if (sensor->GetZeroOnStart()) {
        // The sensor settles its zero at 5 samples per second.
        if (mChannels[channel]->GetChannelType() == 3 && facts.hasSampleRateCommand) {
            WriteSampleRate(*mDriver, channel, 0.2);
        }
        sensor->Zero();
    }
    if (!mDriver->ConfigureChannel(channel, devicePeriod.count, uint16_t(facts.sampleSize), false,
                                   facts.sendsResetCmd, devicePeriod.milliseconds)) {
        return false;
    }
    uint8_t dropped[64];
    int actual = 0;
    if (facts.zeroOnRead && sensor->GetZeroOnStart()) {
        mDriver->ReadSample(channel, dropped, std::clamp(facts.sampleSize, 0, 64), &actual);
    }
    const int32_t id = sensor->GetSensorID();
    if (id >= 2008 && id <= 2011) {
        mDriver->ReadSample(channel, dropped, 2, &actual);
    }
    return !facts.hasSampleRateCommand || WriteSampleRate(*mDriver, channel, period);
}

bool ModulonInterface::StartSampling(int32_t startTime)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || root == nullptr) {
        return false;
    }
    std::vector<uint16_t> entries(size_t(mChannels.size()), ModulonDriver::kChannelNotSampled);
    bool any = false;
    for (int i = 0; i < mChannels.size() && i < 16; ++i) {
        Halyx::IInterfaceChannel* channel = mChannels[i];
        if (!IsConnectedChannel(channel) || !channel->GetSensor()->IsActive()) {
            continue;
        }
        IInterfaceRoot::SensorSampling facts;
        root->GetSensorSampling(channel->GetSensor(), facts);
        const int64_t offset = int64_t(std::clamp(facts.firstSampleTime * 1000.0, 0.0, 65535.0));
        entries[size_t(i)] =
            startTime == kStartAtOnce ? kStartAtOnce : uint16_t((int64_t(startTime) + offset) & 0x7FF);
        any = true;
    }
    mStreamErrorReported = false;
    return !mSampling || !any || mDriver->StartStreaming(entries);
}

void ModulonInterface::StopSampling()
{
    if (mDriver != nullptr) {
        IInterfaceRoot* root = IInterfaceRoot::GetInstance();
        for (int i = 0; i < mChannels.size(); ++i) {
            Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
            if (sensor != nullptr || mType != 8) {
                mDriver->StopChannel(i, 0);
            }
            IInterfaceRoot::SensorSampling facts;
            if (sensor != nullptr && sensor->IsConnected() && mType == 6 && i < 4 && root != nullptr &&
                root->GetSensorSampling(sensor, facts)) {
                uint8_t dropped[64];
                int actual = 0;
                mDriver->ReadSample(i, dropped, std::clamp(facts.sampleSize, 0, 64), &actual);
            }
        }
    }
    KorvoInterface::StopSampling();
}

void ModulonInterface::PollForData()
{
    if (mDriver != nullptr && (mType == 25 || mType == 26)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now - gLastPlugMaskRefresh > 3000) {
            gLastPlugMaskRefresh = now;
            uint32_t mask = 0;
            mDriver->ReadSensorPresence(&mask);
        }
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (mDriver == nullptr || !mSampling || root == nullptr) {
        return;
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        Halyx::ISensor* sensor = mChannels[i] != nullptr ? mChannels[i]->GetSensor() : nullptr;
        IInterfaceRoot::SensorSampling facts;
        if (sensor == nullptr || !sensor->IsActive() || !root->GetSensorSampling(sensor, facts)) {
            continue;
        }
        int count = 0;
        if (!mDriver->ReadChannelData(i, gPollBuffer, kPollBufferBytes, std::max(1, facts.sampleSize),
                                      &count)) {
            ReportStreamError();
            continue;
        }
        // An adapter's bytes are its digital events, not plain samples.
        if (count > 0 && sensor->IsDigitalTimingSensor()) {
            root->GetModulonDigitalInterface(false)->DecodeAdapterData(sensor, gPollBuffer, count, false);
        }
        if (count == 0 || sensor->IsDigitalTimingSensor()) {
            continue;
        }
        root->FeedSensorSamples(sensor, gPollBuffer, count, false);
    }
}

void ModulonInterface::ReportStreamError()
{
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    if (mStreamErrorReported || halyx == nullptr) {
        return;
    }
    mStreamErrorReported = true;
    const int error = mDriver->GetStreamError();
    const bool overflow =
        error == ModulonStreamError::DeviceOverflow || error == ModulonStreamError::HostOverflow;
    Halyx::ErrorEventArgs args(overflow ? 3 : 2, 0, true);
    halyx->HardwareError.Raise(*halyx, args);
}

int ModulonInterface::PortOf(int32_t channelID) const
{
    if (mDriver == nullptr) {
        return -1;
    }
    for (int i = 0; i < mChannels.size(); ++i) {
        if (mChannels[i] != nullptr && mChannels[i]->GetChannelID() == channelID) {
            return i;
        }
    }
    return -1;
}

bool ModulonInterface::ResetSensor(int32_t channelID)
{
    const int port = PortOf(channelID);
    return port >= 0 &&
           mDriver->WriteMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kTareCommand), nullptr, 0);
}

bool ModulonInterface::ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes)
{
    const int port = PortOf(channelID);
    int actual = 0;
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->ReadMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), bytes, length,
                               &actual);
}

bool ModulonInterface::WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    const int port = PortOf(channelID);
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->WriteMemory(port, ModulonAddress::Byte(ModulonSensorCommands::kDataCommand), bytes,
                                length);
}

bool ModulonInterface::ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes)
{
    const int port = PortOf(channelID);
    if (port < 0 || length <= 0) {
        return false;
    }
    bytes.resize(length);
    int actual = 0;
    const bool read = mDriver->ReadSensorBlock(port, kUserCalibrationArea,
                                               reinterpret_cast<uint8_t*>(bytes.data()), length, &actual);
    bytes.resize(read ? std::clamp(actual, 0, length) : 0);
    return read && actual == length;
}

bool ModulonInterface::WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes)
{
    const int port = PortOf(channelID);
    return port >= 0 && bytes != nullptr && length > 0 &&
           mDriver->WriteSensorBlock(port, kUserCalibrationArea, bytes, length);
}

void ModulonInterface::RefreshBatteryStatus()
{
    mBatteryLevel = -1;
    uint32_t level = 0;
    if (mDriver != nullptr && mDriver->ReadBatteryStatus(&level, &mBatteryCharging, &mBatteryFull)) {
        mBatteryLevel = int32_t(std::min<uint32_t>(level, 0x7FFFFFFF));
    }
}

int32_t ModulonInterface::GetBatteryLevel(bool* charging, bool* full) const
{
    if (charging != nullptr) {
        *charging = mBatteryCharging;
    }
    if (full != nullptr) {
        *full = mBatteryFull;
    }
    return mBatteryLevel;
}

bool ModulonInterface::ReadSingleValue(Halyx::IMeasurement* measurement)
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    Halyx::ISensor* sensor = measurement != nullptr ? measurement->GetSensor() : nullptr;
    const int port = mChannels.indexOf(FindChannelBySensor(sensor));
    IInterfaceRoot::SensorSampling facts;
    if (mDriver == nullptr || root == nullptr || port < 0 || !root->GetSensorSampling(sensor, facts) ||
        facts.sampleSize <= 0 || facts.sampleSize >= kSingleReadBytes) {
        return false;
    }
    mDriver->ConfigureChannel(port, 100, uint16_t(facts.sampleSize), false, false, true);
    int actual = 0;
    if (!mDriver->ReadSample(port, gSingleReadBuffer, facts.sampleSize, &actual) ||
        actual < facts.sampleSize) {
        return false;
    }
    return root->FeedSensorSamples(sensor, gSingleReadBuffer, facts.sampleSize, true);
}

bool ModulonInterface::ListChannelSensors(int32_t channelID, QVector<QPair<QString, int32_t>>& sensors,
                                          bool) const
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    if (channelID < 0 || channelID >= mChannels.size() || mChannels[channelID] == nullptr ||
        database == nullptr) {
        return true;
    }
    const auto appendGroup = [&](int32_t group) {
        QList<QPair<QString, int32_t>> members;
        database->GetGroupSensorList(group, members);
        for (const QPair<QString, int32_t>& member : members) {
            sensors.append(member);
        }
    };
    const auto appendSensor = [&](int32_t id) {
        const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance();
        const QString name = strings != nullptr ? strings->GetSensorName(id) : QString();
        if (!name.isEmpty()) {
            sensors.append({name, id});
        }
    };
    const Halyx::ISensor* present = mChannels[channelID]->GetSensor();
    if (present != nullptr && present->UsesRangeCommand()) {
        appendGroup(6);
    } else if (mType == 6 && (channelID == 4 || channelID == 5)) {
        appendSensor(136);
    } else if (mType == 6 && channelID == 6) {
        appendSensor(2002);
    } else if (mType == 6 && channelID == 7) {
        appendSensor(2003);
        appendSensor(2001);
    } else if ((mType == 7 || mType == 16 || mType == 25 || mType == 26 || mType == 28) &&
               (channelID == 2 || channelID == 3)) {
        appendSensor(channelID == 2 ? 2008 : 2009);
    } else if (mType == 8 && (channelID == 2 || channelID == 3)) {
        appendSensor(channelID == 2 ? 2010 : 2011);
    } else {
        appendGroup(1);
    }
    return true;
}
