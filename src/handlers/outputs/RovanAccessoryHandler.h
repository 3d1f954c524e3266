#pragma once

#include "bridge/UpperAreaServices.h"
#include "core/requests/RequestFrame.h"

#include <QDomElement>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>

#include <array>
#include <cstdint>
#include <mutex>

namespace Halyx {
class IInterface;
class IOutput;
} // namespace Halyx

// How one vector display shows its arrows: the quantity (1 F, 2 Ax, 3 A, 4 V) and the full scale of
// each quantity (index 0 has none).
struct VectorDisplaySettings
{
    int32_t measType = 2;
    std::array<double, 5> ranges{0.0, 5.0, 5.0, 5.0, 5.0};
    bool changeSign = false;
    // Chosen for this experiment (by the page or an opened file): saved and re-applied.
    bool inUse = false;
};

// The launcher's or the dropper's trigger: 1 by distance, 2 by time.
struct CartTriggerSettings
{
    bool configured = false;
    uint32_t triggerType = 1;
    double triggerDistance = 0.0;
    double triggerTime = 1.0;
};

// The last mode (0 off, 1 on, 2 on while recording) and amplitude given to a fan or motor output.
struct OutputState
{
    int32_t mode = 0;
    double thrust = 100.0;
    bool inUse = false;
};

// Accessory kinds a cart reports, and the output types of the fan and the motor.
namespace AccessoryKind {
constexpr int32_t kFan = 1;
constexpr int32_t kLauncher = 2;
constexpr int32_t kVectorDisplay = 3;
constexpr int32_t kMotor = 4;
constexpr int32_t kDropper = 5;
constexpr uint32_t kFanOutput = 7;
constexpr uint32_t kMotorOutput = 12;
constexpr int32_t kCartDeviceId = 1029;
// The accessory kind an output type belongs to; 0 for any other output.
int32_t OfOutputType(uint32_t outputType);
} // namespace AccessoryKind

// The process-wide accessory settings of the open experiment: vector displays, launcher and dropper
// triggers, fan and motor states; and the request object "RovanAccessoryHandler" over them. The
// bridge, the request objects and the workbook code use it, all on the data-engine worker (the
// dispatcher routes both request objects there): the hardware lookups walk the root's interfaces,
// which that worker's polls add and delete. The maps are guarded by one lock all the same, and
// hardware is called outside it so that a hardware lock never waits inside ours.
class RovanAccessoryHandler : public IAccessorySettings
{
public:
    static RovanAccessoryHandler& Instance();

    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The hardware root's interfaces; none without a root.
    static QVector<Halyx::IInterface*> Interfaces();
    // Hardware lookups through the hardware root; null when nothing fits.
    static Halyx::IInterface* FindAccessoryInterface(int32_t kind);
    static Halyx::IOutput* FindOutputOfInterface(Halyx::IInterface* interface, uint32_t outputType);
    // By id first, else the first output of the type found (a request may name none).
    static Halyx::IOutput* FindOutput(const QUuid& id, uint32_t outputType);

    // Fan and motor outputs: record the setting (claiming the output the first time), then set it.
    bool RecordOutputState(const QUuid& id, uint32_t outputType, double amplitude, int32_t mode);
    bool ApplyOutputSettings(const QUuid& id, uint32_t outputType, double amplitude, int32_t mode,
                             bool enabled);
    bool ApplyOutputMode(const QUuid& id, uint32_t outputType, int32_t mode, bool enabled);
    bool ApplyOutputAmplitude(const QUuid& id, uint32_t outputType, double amplitude);
    static bool IsOutputAvailable(Halyx::IOutput* output);
    static QString GetOutputDisplayName(Halyx::IOutput* output);

    // Carts: send the held settings; claim also adds a use to the accessory.
    void ApplyLauncherTrigger(Halyx::IInterface* cart, bool claim) override;
    void ApplyDropperTrigger(Halyx::IInterface* cart, bool claim) override;
    void ApplyVectorDisplay(Halyx::IInterface* cart, bool claim) override;
    bool ApplyLauncherTriggerById(const QUuid& id, bool claim);
    bool ApplyDropperTriggerById(const QUuid& id, bool claim);
    void ApplyVectorDisplayById(const QUuid& id, bool claim);
    static bool ClaimAccessory(Halyx::IInterface* interface, int32_t kind);
    static bool ClaimOutput(const QUuid& id);
    static bool IsAccessoryPresent(Halyx::IInterface* interface, int32_t kind);
    static bool IsAccessoryAvailable(int32_t kind);
    // "base, interface name" when several carts are connected.
    static QString QualifyDeviceName(const QString& baseName, const Halyx::IInterface* interface);

    bool IsVectorDisplayInUse() const override;
    bool IsFanInUse() const;
    bool IsMotorInUse() const;
    bool HasLauncherSettings() const override;
    bool HasDropperSettings() const override;
    bool SetOutputPresent(const QUuid& id, int32_t outputType, bool present) override;
    // A new or opened experiment: forgets displays and outputs and both carts' configured flags.
    void ResetStates();
    void ClearSettings() override { ResetStates(); }

    // The "RovanAccessoryState" element: whether anything is to be written, writing and reading it.
    bool HasStateToSave() const;
    void Save(QDomElement& element) const;
    void Open(const QDomElement& element);

    // What the page reads and changes.
    QUuid CurrentVectorDisplay() const;
    // False when the id has no settings.
    bool VectorDisplay(const QUuid& id, VectorDisplaySettings& settings) const;
    bool SelectVectorDisplay(const QUuid& id);
    // Gives a newly listed display the default settings (the first one becomes current); false when
    // it had settings already.
    bool AddListedVectorDisplay(const QUuid& id);
    // Changes the current display's quantity, its range and sign, marks it in use and sends it.
    void ChangeCurrentVectorDisplay(int32_t measType, double range, bool changeSign);
    // kind 2 the launcher, 5 the dropper.
    CartTriggerSettings CartTrigger(int32_t kind) const;
    void ConfigureCartTrigger(int32_t kind, int32_t triggerType, double distance, double time);
    bool GetOutputState(uint32_t outputType, const QUuid& id, OutputState& state) const;

private:
    RovanAccessoryHandler() = default;
    CartTriggerSettings& Cart(int32_t kind);
    QMap<QUuid, OutputState>* Outputs(uint32_t outputType);
    void ApplyCartTrigger(Halyx::IInterface* cart, int32_t kind, bool claim, bool* result);
    bool ApplyCartTriggerById(const QUuid& id, int32_t kind, bool claim);

    mutable std::mutex mLock;
    QUuid mCurrentVectorDisplay;
    QMap<QUuid, VectorDisplaySettings> mVectorDisplays;
    CartTriggerSettings mLauncher;
    CartTriggerSettings mDropper;
    QMap<QUuid, OutputState> mFanStates;
    QMap<QUuid, OutputState> mMotorStates;
};
