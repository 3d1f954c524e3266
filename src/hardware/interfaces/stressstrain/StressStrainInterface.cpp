/*
 * Acts as a sensor without hardware of its own: it follows a force and a rotary measurement of
 * other sensors and feeds their scaled values, in pairs, to the sensor on its own channel. SetSide
 * picks a partner and Follow subscribes to its data; the data handlers queue values per side under
 * mValuesLock, and PollForData pairs and feeds them. The interface counts as connected only while
 * both partners are, so partner events are turned into events for the own sensor. Settings keep
 * the partners' UUIDs, and ApplySavedSensors looks them up again.
 */
#include "hardware/interfaces/stressstrain/StressStrainInterface.h"

#include "core/events/ZDelegate.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/sensors/ISensorRoot.h"

#include <QByteArray>
#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr double kForceScale = 5.0;
// The apparatus's constant, kept as it is rather than 2 pi at full precision.
constexpr double kStrainScale = 0.001 / 6.28318;

const QString kForceAttribute = QStringLiteral("ForceSensorEUID");
const QString kRotaryAttribute = QStringLiteral("RMSEUID");

} // namespace

StressStrainInterface::StressStrainInterface()
{
    mType = 30;
    LoadInterfaceDefinition(30);
    ISensorRoot* sensorRoot = ISensorRoot::GetInstance();
    if (sensorRoot == nullptr || !sensorRoot->IsLoadingSettings()) {
        IdentifySensor(0, kSensorId, false, false);
    }
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorConnected.AddHandler(
            MakeDelegate(this, &StressStrainInterface::OnPartnerSensorConnected));
        root->SensorDisconnected.AddHandler(
            MakeDelegate(this, &StressStrainInterface::OnPartnerSensorDisconnected));
        root->MeasurementRemoved.AddHandler(MakeDelegate(this, &StressStrainInterface::OnMeasurementRemoved));
    }
}

StressStrainInterface::~StressStrainInterface()
{
    // Mirrors the constructor's three registrations; one left behind would have the root call into
    // a destroyed object.
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        root->SensorConnected.RemoveHandler(
            MakeDelegate(this, &StressStrainInterface::OnPartnerSensorConnected));
        root->SensorDisconnected.RemoveHandler(
            MakeDelegate(this, &StressStrainInterface::OnPartnerSensorDisconnected));
        root->MeasurementRemoved.RemoveHandler(
            MakeDelegate(this, &StressStrainInterface::OnMeasurementRemoved));
    }
    // The measurements' events let go of a dying subscriber themselves.
}

// The sensor is reached through the followed measurement, so a side that follows none has no
// sensor either.
Halyx::ISensor* StressStrainInterface::SensorOf(const Side& side)
{
    return side.measurement != nullptr ? side.measurement->GetSensor() : nullptr;
}

bool StressStrainInterface::IsAvailable(const Halyx::ISensor* sensor)
{
    return sensor != nullptr && sensor->IsConnected();
}

bool StressStrainInterface::IsConnected() const
{
    return IsAvailable(SensorOf(mForce)) && IsAvailable(SensorOf(mRotary));
}

bool StressStrainInterface::IsChannelSensorConnected(const Halyx::IInterfaceChannel* channel) const
{
    Halyx::ISensor* sensor = IsOwnChannel(channel) ? channel->GetSensor() : nullptr;
    return sensor != nullptr && sensor->GetSensorID() == kSensorId && IsConnected();
}

QVector<Halyx::ISensor*> StressStrainInterface::GetPartnerSensors(const Halyx::ISensor*) const
{
    Halyx::ISensor* force = SensorOf(mForce);
    Halyx::ISensor* rotary = SensorOf(mRotary);
    if (force == nullptr || rotary == nullptr || !force->IsActive() || !rotary->IsActive()) {
        return {};
    }
    return {force, rotary};
}

// Follows the measurement's new data in place of the one followed before (null follows none).
void StressStrainInterface::Follow(bool force, Halyx::IMeasurement* measurement)
{
    Side& side = SideOf(force);
    // Following the same measurement again must change nothing: a second subscription would queue
    // its values twice and put the pairs out of step.
    if (side.measurement == measurement) {
        return;
    }
    const auto handler = force ? &StressStrainInterface::OnForceData : &StressStrainInterface::OnRotaryData;
    if (side.measurement != nullptr) {
        // The old stream is reached through side.measurement, so the handler has to be removed
        // before that pointer is replaced.
        if (Halyx::IDataStreamProvider* stream = side.measurement->GetDataStreamProvider()) {
            stream->NewDataEvent.RemoveHandler(MakeDelegate(this, handler));
        }
    }
    side.measurement = measurement;
    if (measurement != nullptr) {
        if (Halyx::IDataStreamProvider* stream = measurement->GetDataStreamProvider()) {
            stream->NewDataEvent.AddHandler(MakeDelegate(this, handler));
        }
    }
}

// Raising these events also reaches this object's own partner handlers; OnPartnerChange returns at
// once for a sensor that is neither partner, so the event is not raised again.
void StressStrainInterface::AnnounceOwnSensor(bool connected)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::IInterfaceChannel* channel = mChannels.value(0);
    Halyx::ISensor* own = channel != nullptr ? channel->GetSensor() : nullptr;
    if (root == nullptr || own == nullptr) {
        return;
    }
    Halyx::SensorEventArgs args(own);
    (connected ? root->SensorConnected : root->SensorDisconnected).Raise(*root, args);
}

bool StressStrainInterface::SetForceSensor(const QUuid& sensorEuid)
{
    return SetSide(true, sensorEuid);
}

bool StressStrainInterface::SetRotaryMotionSensor(const QUuid& sensorEuid)
{
    return SetSide(false, sensorEuid);
}

bool StressStrainInterface::SetSide(bool force, const QUuid& sensorEuid)
{
    Side& side = SideOf(force);
    const Side& other = SideOf(!force);
    // The connection state and the old sensor are read before Follow changes the side; afterwards
    // they could no longer be told.
    const bool wasConnected = IsConnected();
    Halyx::ISensor* oldSensor = SensorOf(side);
    Halyx::IHalyx* root = Halyx::GetHalyx();
    Halyx::ISensor* sensor = root != nullptr ? root->FindSensorByUuid(sensorEuid) : nullptr;

    // An id that finds no sensor clears the side. The result is false even when that was intended,
    // and the events go out while the old measurement is still followed.
    if (sensor == nullptr) {
        if (root != nullptr) {
            Halyx::StressStrainUsageChangedEventArgs args(this, force, nullptr, oldSensor);
            root->StressStrainUsageChanged.Raise(*root, args);
        }
        if (wasConnected) {
            AnnounceOwnSensor(false);
        }
        Follow(force, nullptr);
        return false;
    }

    const int32_t wanted = force ? kForceMeasurementType : kAngleMeasurementType;
    Halyx::IMeasurement* found = nullptr;
    // There is no early exit, so the last measurement of the wanted type is taken. With none, the
    // side keeps the partner it had and no event is raised.
    for (Halyx::IMeasurement* measurement : sensor->GetMeasurements(true)) {
        if (measurement != nullptr && measurement->GetMeasurementType() == wanted) {
            found = measurement;
        }
    }
    if (found == nullptr) {
        return false;
    }
    Follow(force, found);

    const bool available = IsAvailable(sensor);
    // The own sensor is announced only when the state of the pair changes: swapping one connected
    // partner for another raises neither event, while replacing one of a connected pair with a
    // disconnected sensor announces a disconnection. StressStrainUsageChanged follows in either
    // case.
    if (available && !wasConnected && IsAvailable(SensorOf(other))) {
        AnnounceOwnSensor(true);
    } else if (!available && wasConnected) {
        AnnounceOwnSensor(false);
    }
    Halyx::StressStrainUsageChangedEventArgs args(this, force, sensor, oldSensor);
    root->StressStrainUsageChanged.Raise(*root, args);
    return true;
}

bool StressStrainInterface::ApplySavedSensors()
{
    // Two locals rather than one && expression, so that the rotary side is applied even when the
    // force side fails.
    const bool force = SetForceSensor(mSavedForceEuid);
    const bool rotary = SetRotaryMotionSensor(mSavedRotaryEuid);
    return force && rotary;
}

// Succeeds only with a sensor on both sides, connected or not; otherwise force and rotary are left
// untouched.
bool StressStrainInterface::GetSensorEUIDs(QUuid& force, QUuid& rotary) const
{
    Halyx::ISensor* forceSensor = SensorOf(mForce);
    Halyx::ISensor* rotarySensor = SensorOf(mRotary);
    if (forceSensor == nullptr || rotarySensor == nullptr) {
        return false;
    }
    force = forceSensor->GetEUID();
    rotary = rotarySensor->GetEUID();
    return true;
}

bool StressStrainInterface::GetSide(const Side& side, QUuid& euid, int32_t& sensorType) const
{
    // Reset first, so a side without a sensor gives the null UUID and type 0. A sensor that is
    // present but disconnected still fills both, although the result is false.
    euid = QUuid();
    sensorType = 0;
    Halyx::ISensor* sensor = SensorOf(side);
    if (sensor == nullptr) {
        return false;
    }
    euid = sensor->GetEUID();
    sensorType = sensor->GetSensorID();
    return IsAvailable(sensor);
}

bool StressStrainInterface::GetForceSensor(QUuid& euid, int32_t& sensorType) const
{
    return GetSide(mForce, euid, sensorType);
}

bool StressStrainInterface::GetRotaryMotionSensor(QUuid& euid, int32_t& sensorType) const
{
    return GetSide(mRotary, euid, sensorType);
}

void StressStrainInterface::OnPartnerSensorConnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    OnPartnerChange(args.mSensor, true);
}

void StressStrainInterface::OnPartnerSensorDisconnected(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    OnPartnerChange(args.mSensor, false);
}

void StressStrainInterface::OnPartnerChange(Halyx::ISensor* sensor, bool connected)
{
    if (sensor == nullptr) {
        return;
    }
    const Side* other = nullptr;
    if (sensor == SensorOf(mForce)) {
        other = &mRotary;
    } else if (sensor == SensorOf(mRotary)) {
        other = &mForce;
    } else {
        return;
    }
    // While the other partner is away the own sensor is already disconnected, so this partner's
    // coming or going changes nothing for it.
    if (IsAvailable(SensorOf(*other))) {
        AnnounceOwnSensor(connected);
    }
}

void StressStrainInterface::OnMeasurementRemoved(Halyx::IHalyx&, Halyx::MeasurementRemovedEventArgs& args)
{
    if (args.mMeasurement == nullptr) {
        return;
    }
    // Compared by UUID, not by pointer. Follow still calls into the measurement to unsubscribe, so
    // the event has to come while that object is alive.
    const QUuid removed = args.mMeasurement->GetEUID();
    if (mForce.measurement != nullptr && mForce.measurement->GetEUID() == removed) {
        Follow(true, nullptr);
    } else if (mRotary.measurement != nullptr && mRotary.measurement->GetEUID() == removed) {
        Follow(false, nullptr);
    }
}

void StressStrainInterface::OnForceData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
{
    AppendValues(true, args);
}

void StressStrainInterface::OnRotaryData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
{
    AppendValues(false, args);
}

void StressStrainInterface::AppendValues(bool force, const Halyx::ZNewDataEventArgs& args)
{
    if (args.mPairs == nullptr || args.mCount <= 0) {
        return;
    }
    QMutexLocker lock(&mValuesLock);
    QVector<double>& values = SideOf(force).values;
    // mPairs holds two doubles per sample and only the second is kept: a count of 3 reads the
    // indexes 1, 3 and 5.
    for (int32_t i = 0; i < args.mCount; ++i) {
        values.append(args.mPairs[2 * i + 1]);
    }
}

void StressStrainInterface::PollForData()
{
    QVector<double> block;
    {
        QMutexLocker lock(&mValuesLock);
        // Values are matched by order of arrival, without comparing times. With 5 force and 3
        // rotary values queued, 3 pairs leave and 2 force values wait for their partners.
        const int n = std::min(mForce.values.size(), mRotary.values.size());
        if (n == 0) {
            return;
        }
        block.reserve(2 * n);
        for (int i = 0; i < n; ++i) {
            // Each pair goes out force first: a force of 2.0 and an angle of 6.28318 become 10.0
            // and 0.001.
            block.append(mForce.values[i] * kForceScale);
            block.append(mRotary.values[i] * kStrainScale);
        }
        mForce.values.remove(0, n);
        mRotary.values.remove(0, n);
    }
    // Without the own sensor the pairs have nowhere to go and are dropped.
    Halyx::IInterfaceChannel* channel = mChannels.value(0);
    Halyx::ISensor* own = channel != nullptr ? channel->GetSensor() : nullptr;
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    if (own == nullptr || root == nullptr) {
        return;
    }
    root->FeedSensorSamples(own, reinterpret_cast<const uint8_t*>(block.constData()),
                            int32_t(block.size() * int(sizeof(double))), false);
}

bool StressStrainInterface::PrepareSampling()
{
    {
        // Both queues are emptied under one lock, since a value left on one side from an earlier
        // run would shift the pairs that follow.
        QMutexLocker lock(&mValuesLock);
        mForce.values.clear();
        mRotary.values.clear();
    }
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    for (Halyx::IInterfaceChannel* channel : mChannels) {
        Halyx::ISensor* sensor = channel != nullptr ? channel->GetSensor() : nullptr;
        if (sensor != nullptr && root != nullptr) {
            root->PrepareSensorForSampling(sensor, 0);
        }
    }
    return true;
}

// The UUIDs are only remembered here; ApplySavedSensors has to run afterwards, once the sensors
// can be found, to select the partners.
bool StressStrainInterface::OpenSettings(const QDomElement& element)
{
    const bool result = KorvoInterface::OpenSettings(element);
    // A missing or malformed text reads as the null UUID.
    mSavedForceEuid = QUuid(element.attribute(kForceAttribute));
    mSavedRotaryEuid = QUuid(element.attribute(kRotaryAttribute));
    return result;
}

bool StressStrainInterface::SaveSettings(QDomElement& element) const
{
    const bool result = KorvoInterface::SaveSettings(element);
    QUuid force;
    QUuid rotary;
    // Saves the partners in use now, not the ones read by OpenSettings, and writes both attributes
    // or neither.
    if (GetSensorEUIDs(force, rotary)) {
        element.setAttribute(kForceAttribute, force.toString());
        element.setAttribute(kRotaryAttribute, rotary.toString());
    }
    return result;
}

void StressStrainInterface::ZeroPartner(const Side& side, bool& done) const
{
    Halyx::ISensor* sensor = SensorOf(side);
    // A partner that does not support zeroing on start counts as done; Zero() is called only on
    // one that does, and its result decides.
    done = sensor != nullptr && (!sensor->SupportsZeroOnStart() || sensor->Zero());
}

bool StressStrainInterface::ResetSensor(int32_t)
{
    // Checked before anything is zeroed, so a missing partner leaves the other as it was. After
    // that both are tried, even if the first fails.
    if (SensorOf(mForce) == nullptr || SensorOf(mRotary) == nullptr) {
        return false;
    }
    bool force = false;
    bool rotary = false;
    ZeroPartner(mForce, force);
    ZeroPartner(mRotary, rotary);
    return force && rotary;
}
