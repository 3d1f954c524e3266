#pragma once

#include "core/util/TickCount.h"

#include <QDateTime>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QVector>

#include <cstdint>

class IFirmwareUpgradeDevices;
class IBLEScanner;
class UsbDriver;
class KorvoInterface;
class ModulonDigitalInterface;
struct KorvoDigitalEvent;

namespace Halyx {
class DownloadLoggedDataQueryArgs;
class EndLoggedDataRunArgs;
class StartLoggedDataRunArgs;
class ICustomTimer;
class IInterface;
class IInterfaceChannel;
class IMeasurement;
class IOutput;
class ISensor;
} // namespace Halyx

// One channel as an interface's datasheet definition describes it.
struct InterfaceChannelDefinition
{
    int32_t mChannelID = 0;
    bool mPlugDetect = false;
    QString mName;
    bool mHasName = true;
    bool mHasQualifierName = false;
    QString mNameTag;
    int32_t mOrdinal = 0;
    int32_t mChannelType = 0;
    int32_t mSensorDisplayOrder = -1;
    // Not 0: the channel carries an output of that type, named after the name tag.
    int32_t mOutputType = 0;
};

// The hardware root as the interface base sees it: the channel, output and sensor objects it makes
// and the bookkeeping it keeps of them. KorvoHardware implements it and installs itself while it is
// the process's root; the interface base works without one and then keeps no bookkeeping.
class IInterfaceRoot
{
public:
    // ---- Channels and outputs, owned by the interface that asks ----
    virtual Halyx::IInterfaceChannel* NewChannel(KorvoInterface* owner,
                                                 const InterfaceChannelDefinition& def) = 0;
    virtual bool HasPlugDetect(const Halyx::IInterfaceChannel* channel) const = 0;
    // Puts the sensor on the channel as the given input, or empties it with null, without events.
    virtual void SetChannelSensor(Halyx::IInterfaceChannel* channel, Halyx::ISensor* sensor,
                                  int32_t input) = 0;
    virtual void SetChannelProbe(Halyx::IInterfaceChannel* channel, int32_t probe, const QString& name) = 0;
    virtual Halyx::IOutput* TakeChannelOutput(Halyx::IInterfaceChannel* channel) = 0;
    virtual void SetChannelOutput(Halyx::IInterfaceChannel* channel, Halyx::IOutput* output) = 0;
    virtual bool IsOutputLocked() const = 0;
    // Sets the output's amplitude to 0 and sends it through its interface once, enabled or not.
    virtual void SendZeroAmplitude(KorvoInterface* owner, Halyx::IOutput* output) = 0;
    virtual bool SaveOutput(const Halyx::IOutput* output, QDomElement& element) const = 0;
    virtual bool LoadOutput(Halyx::IOutput* output, const QDomElement& element) = 0;

    // ---- Sensors, owned by the root and deleted by interfaces ----
    // A sensor read from a datasheet Sensor element, on no channel yet; null when it does not read.
    virtual Halyx::ISensor* MakeSensorFromElement(const QDomElement& element) = 0;
    // Drops every reference the root keeps to a sensor an interface is about to delete: its lists, its
    // maps (remembered channels included) and its special sensor. Every deletion by an interface calls
    // it first.
    virtual void OnSensorDeleting(Halyx::ISensor* sensor) = 0;
    virtual void RemoveSensorMeasurements(Halyx::ISensor* sensor, bool keep) = 0;
    virtual void SettleSensorDerivatives(Halyx::ISensor* sensor) = 0;
    virtual void SetSensorChannels(Halyx::ISensor* sensor,
                                   const QVector<Halyx::IInterfaceChannel*>& channels) = 0;
    virtual void SetSensorDetached(Halyx::ISensor* sensor) = 0;
    // Gives the sensor's measurements that are not internal the colour as their preferred colour.
    virtual void ColourSensorMeasurements(Halyx::ISensor* sensor, uint32_t argb) = 0;
    // A sensor off its channels that is still in use waits among the unconnected sensors.
    virtual void AddUnconnectedSensor(Halyx::ISensor* sensor) = 0;
    // The announcement of a new sensor: its added and measurement events.
    virtual void AnnounceSensor(Halyx::ISensor* sensor) = 0;
    virtual void ApplyToAllInterfaces(Halyx::ISensor* added, Halyx::ISensor* removed) = 0;
    virtual void RecordSensorChannels(Halyx::ISensor* sensor,
                                      const QVector<Halyx::IInterfaceChannel*>& channels) = 0;
    // The sensor no longer waits for the channels remembered for it.
    virtual void ForgetSensorChannels(Halyx::ISensor* sensor) = 0;
    // A sensor just placed on channels: its timer tests bind to them and a digital timing sensor is
    // registered with the digital adapter interface on the first channel's ID.
    virtual void OnSensorAttached(Halyx::ISensor* sensor, int32_t firstChannelID) = 0;
    virtual void RefreshSensorParts(Halyx::ISensor* sensor) = 0;
    virtual void SetSensorRemoved(Halyx::ISensor* sensor, bool removed) = 0;
    virtual void ApplySensorModelDefaults(Halyx::ISensor* sensor) = 0;
    virtual void RaiseSensorMeasurementEvents(Halyx::ISensor* sensor) = 0;
    // Measurements that keep calibrations on the sensor read them back; then the factory values of its
    // user-calibratable simple calibrations, counted and set.
    virtual void LoadSensorStoredCalibrations(Halyx::ISensor* sensor) = 0;
    virtual int32_t CountSensorSimpleCals(const Halyx::ISensor* sensor) const = 0;
    // Four parameters a calibration, count calibrations in the sensor's order.
    virtual bool SetSensorSimpleCalibrations(Halyx::ISensor* sensor, int32_t count,
                                             const QVector<double>& parameters) = 0;
    // The application's answer whether it takes sensors of the id.
    virtual bool IsSensorIdSupported(int32_t id) = 0;
    // Every channel of the root's interfaces that holds the sensor.
    virtual QVector<Halyx::IInterfaceChannel*> GetChannelsHolding(const Halyx::ISensor* sensor) const = 0;
    // The first sensor the root holds on no interface (restored from an experiment or held as
    // disconnected) that a sensor of the id arriving on a channel takes over, out of that list; for 221
    // any sensor of group 6. Null when none waits.
    virtual Halyx::ISensor* TakeUnconnectedSensorById(int32_t) { return nullptr; }
    // The same for a sensor of the id asked for on channels; 22128 also takes 21001-21010, 21030-21035.
    virtual Halyx::ISensor* ClaimUnconnectedSensor(int32_t) { return nullptr; }
    // Takes out of the root's list every interface that is neither connected nor in use (a sensor it
    // held has just moved elsewhere); their deletion waits until the caller has returned.
    virtual void RemoveDetachedInterfaces() {}
    // True when a save leaves the sensor out of the interface's settings: a standalone timing sensor
    // while the root's option for them is set.
    virtual bool IsSensorLeftOutOfSave(const Halyx::ISensor*) const { return false; }
    // ---- The events sensor of the digital interface and its custom timers ----
    virtual Halyx::IMeasurement* AddCustomTimerMeasurement(Halyx::ISensor* sensor, const QString& name,
                                                           bool announce) = 0;
    // The measurement's custom timer; null when its macro is not one.
    virtual Halyx::ICustomTimer* GetCustomTimer(Halyx::IMeasurement* measurement) const = 0;
    virtual bool RemoveSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement,
                                         bool hideOnly) = 0;
    virtual bool ShowSensorMeasurement(Halyx::ISensor* sensor, Halyx::IMeasurement* measurement) = 0;
    virtual bool OpenSensorIdentity(Halyx::ISensor* sensor, const QDomElement& element) = 0;
    virtual bool SaveMeasurement(const Halyx::IMeasurement* measurement, QDomElement& element) const = 0;
    virtual bool OpenMeasurement(Halyx::IMeasurement* measurement, const QDomElement& element) = 0;
    virtual void SetMeasurementAvailable(Halyx::IMeasurement* measurement, bool available) = 0;
    virtual bool ProcessSensorDigitalEvent(Halyx::ISensor* sensor, const KorvoDigitalEvent& event) = 0;

    // ---- USB devices of an interface that connects by name ----
    // Lets the driver go through the USB manager list; the root hears of it as of a removal.
    virtual void ReleaseUsbDriver(UsbDriver* driver) = 0;
    // Opens the device of that id through the manager list with the interface as the one being
    // connected, so that the device's arrival attaches it there.
    virtual void OpenUsbDeviceFor(Halyx::IInterface* interface, const QString& deviceId) = 0;
    // Open USB devices that no interface holds.
    virtual QVector<UsbDriver*> GetUnclaimedUsbDrivers() const = 0;

    // ---- What a sampling interface asks of the sensors on its channels ----
    struct SensorSampling
    {
        int32_t sampleSize = 0;
        int32_t statusReadSize = 0;
        bool sendsResetCmd = false;
        bool hasSampleRateCommand = false;
        bool zeroOnRead = false;
        double firstSampleTime = 0.0; // seconds after the run's start
    };
    // False for a sensor the root did not make.
    virtual bool GetSensorSampling(const Halyx::ISensor* sensor, SensorSampling& facts) const = 0;
    // Readies the sensor for a run in which the device delivers every decimation-th sample (0: all).
    virtual void PrepareSensorForSampling(Halyx::ISensor* sensor, int32_t decimation) = 0;
    // Raw samples as the device sent them, whole samples only.
    virtual bool FeedSensorSamples(Halyx::ISensor* sensor, const uint8_t* bytes, int32_t count,
                                   bool singleRead) = 0;
    // Rereads which parts of the sensor are present.
    virtual void UpdateSensorParts(Halyx::ISensor* sensor) = 0;

    virtual IFirmwareUpgradeDevices* GetFirmwareDevices() const = 0;
    // Recomputes every interface's qualifier; reasons: 0 added, 1 removed, 2 settings changed, 3 a
    // wireless tag changed.
    virtual void UpdateInterfaceQualifiers(int32_t, bool) {}

    // ---- Hardware trigger, gain and reattachment, for the sensor-bus interface ----
    // The raw measurement the measurement's values come from through linear stages only, with raw =
    // slope x value + intercept; null when a stage on the way is not linear.
    virtual Halyx::IMeasurement* GetRawLinearMap(const Halyx::IMeasurement* measurement, double& slope,
                                                 double& intercept) const = 0;
    // The measurement's place among the sensor's measurements that read raw bytes; -1 when not one.
    virtual int32_t GetRawMeasurementIndex(const Halyx::ISensor* sensor,
                                           const Halyx::IMeasurement* measurement) const = 0;
    // The gain factors the sensor offers, by gain index.
    virtual QList<int32_t> GetSensorGainOptions(const Halyx::ISensor* sensor) const = 0;
    virtual void ApplySensorGainSelection(Halyx::ISensor* sensor) = 0;
    // A fired hardware trigger's samples, the first of them at that index of the run; the sensor's
    // pre-trigger data then counts as delivered.
    virtual bool DeliverTriggerCapture(Halyx::ISensor* sensor, int64_t firstSampleIndex, const uint8_t* bytes,
                                       int32_t count) = 0;
    // The root is reattaching an interface to a named device.
    virtual bool IsReattachingInterface() const = 0;

    // ---- The sensor-bus adapters and what they ask of the sensors on their inputs ----
    // The root's one adapter interface, made on first use; with addToList it is listed as connected.
    virtual ModulonDigitalInterface* GetModulonDigitalInterface(bool addToList) = 0;
    virtual bool HasModulonDigitalInterface() const = 0;
    // The datasheet's "IsDigitalCounter" flag.
    virtual bool IsDigitalCounterSensor(const Halyx::ISensor* sensor) const = 0;
    // Bytes of one raw sample, for an adapter whose frame size follows its inputs.
    virtual void SetSensorSampleSize(Halyx::ISensor* sensor, int32_t size) = 0;
    // Every measurement whose datasheet marks it as the photogate spacing takes the value.
    virtual void SetPhotogateSpacing(Halyx::ISensor* sensor, double spacing) = 0;
    virtual void UpdateSensorMeasurementAvailability(Halyx::ISensor* sensor) = 0;
    // The channel's own name and its full (probe) name.
    virtual void SetChannelNames(Halyx::IInterfaceChannel* channel, const QString& name,
                                 const QString& fullName) = 0;
    // The pattern ("%1") that names the photogate ports of a timing adapter; may be empty.
    virtual QString GetPortNamePattern() const = 0;

    // Milliseconds of the root's monotonic clock, wrapping at 2^32; callable from any thread.
    virtual uint32_t GetTickCount() const { return GetTickCountMs(); }
    // The root's wall clock (the one its services were given, if any); callable from any thread.
    virtual QDateTime GetCurrentDateTime() const { return QDateTime::currentDateTime(); }

    // ---- Bluetooth LE devices an interface finds by name ----
    // The relay's scanner if it was started already, and the dongle's; null when there is none.
    // Asking never starts the companion program. The scanners own their devices.
    virtual IBLEScanner* GetExistingRelayScanner() const { return nullptr; }
    virtual IBLEScanner* GetDongleScanner() const { return nullptr; }

    // The root, or null before creation and after destruction.
    static IInterfaceRoot* GetInstance();
    static void SetInstance(IInterfaceRoot* root);

    // ---- Runs a datalogger recorded away from the computer, replayed into the sensors ----
    // The root's sensor with the id, else one the root makes and announces for it; null when neither.
    virtual Halyx::ISensor* ProvideLoggedRunSensor(int32_t id) = 0;
    virtual void RaiseDownloadLoggedDataQuery(Halyx::DownloadLoggedDataQueryArgs& args) = 0;
    virtual void RaiseStartLoggedDataRun(Halyx::StartLoggedDataRunArgs& args) = 0;
    virtual void RaiseEndLoggedDataRun(Halyx::EndLoggedDataRunArgs& args) = 0;
    // One (time, value) pair to the sensor's measurement with that id; false when it has none.
    virtual bool DeliverLoggedValue(Halyx::ISensor* sensor, int32_t measurementId, double time,
                                    double value) = 0;
    // The first values.size() parameters of the macro of the sensor's measurement with that id; false
    // when there is no such measurement or macro.
    virtual bool SetLoggedMacroParameters(Halyx::ISensor* sensor, int32_t measurementId,
                                          const QVector<double>& values) = 0;

protected:
    ~IInterfaceRoot() = default;
};
