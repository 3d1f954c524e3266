#pragma once

#include "core/events/ZEvent.h"
#include "hardware/matching/HardwareDescriptions.h"
#include "hardware/matching/ZHardwareMatcherEventArgs.h"

#include <QDomNode>
#include <QMap>
#include <QUuid>
#include <QVector>

#include <cstdint>

class IHardwareConstructor;
class ZHardwareMapper;

namespace Halyx {
class IHalyx;
} // namespace Halyx

// Pairs the hardware a saved artefact needs (a block program's hardware section) with the objects of
// the hardware root that exist now, has what is missing created through a hardware constructor when
// one is supplied, and records every pairing in a mapper. Runs on the data-engine worker.
class ZHardwareMatcher
{
public:
    ZHardwareMatcher();
    virtual ~ZHardwareMatcher();
    ZHardwareMatcher(const ZHardwareMatcher&) = delete;
    ZHardwareMatcher& operator=(const ZHardwareMatcher&) = delete;

    // An unpaired interface description with outputs whose type may not be created.
    virtual void OnInterfaceNotCreatable(InterfaceDescription& description);

    ZEvent<ZHardwareMatcher&, const ZHardwareMatcherErrorEventArgs&> ErrorEvent;
    ZEvent<ZHardwareMatcher&, const ZHardwareMatcherCreateEventArgs&> CreateEvent;
    // Declared for deriving importers; the matcher never raises it.
    ZEvent<ZHardwareMatcher&, const ZHardwareMatcherRenameEventArgs&> RenameEvent;

    // Not owned; null turns the creation step off.
    void SetHardwareConstructor(IHardwareConstructor* constructor);
    void AddNonCreatableType(int32_t type);
    // Adds the descriptions of the element's "Interface", "HWAccessory", "Sensor", "Measurement" and
    // "Output" children; one with the EUID of an earlier description replaces it.
    void LoadRequiredHardware(const QDomNode& hardware);
    // Result 1, 2 or 3: everything paired by the exact, partial or score pass (3 also when the
    // creation step ran after an exact or score pairing); 4: partial pairings and created hardware;
    // 5: only created hardware; 0: the creation step ran and made nothing.
    int Match(ZHardwareMapper& mapper);
    // Forgets the interface descriptions and sensor owners; accessories, barred types and the
    // constructor stay.
    void Clear();

    // What is left to pair, in EUID order.
    const QMap<QUuid, InterfaceDescription>& GetInterfaceDescriptions() const { return mInterfaces; }
    const QMap<QUuid, AccessoryDescription>& GetAccessoryDescriptions() const { return mAccessories; }

protected:
    // The process's hardware root; null before the engine made it.
    static Halyx::IHalyx* Root();

    // The shared tests: each sets the Paired pointers of what it matched and answers the index of the
    // paired candidate (-1: none) or whether it passed.
    static int TestSensor(SensorDescription& description, const QVector<Halyx::ISensor*>& candidates,
                          const QUuid& interfaceFilter, bool checkChannel);
    static bool TestMeasurements(SensorDescription& description, Halyx::ISensor* sensor);
    static int TestOutput(OutputDescription& description, const QVector<Halyx::IOutput*>& outputs);
    static bool TestOutputs(InterfaceDescription& description, Halyx::IInterface* interface, bool strict);
    static bool TestSensors(InterfaceDescription& description, Halyx::IInterface* interface);
    static int TestAccessory(AccessoryDescription& description, const QVector<Halyx::IInterface*>& interfaces,
                             bool anySubtype);
    static void ClearPairings(InterfaceDescription& description);

    // Appends to the described interface; false when it is not described or, for a sensor, already
    // lists one with that EUID (outputs are not checked for duplicates).
    bool AppendSensorDescription(const QUuid& interfaceEuid, const SensorDescription& sensor);
    bool AppendOutputDescription(const QUuid& interfaceEuid, const OutputDescription& output);

    static void Record(const AccessoryDescription& description, ZHardwareMapper& mapper, bool substitute);
    static void Record(const InterfaceDescription& description, ZHardwareMapper& mapper,
                       QVector<Halyx::ISensor*>& pool, bool substitute);

    IHardwareConstructor* mHardwareConstructor = nullptr; // not owned
    QVector<int32_t> mNonCreatableTypes;
    QMap<QUuid, QUuid> mSensorOwners; // sensor EUID to the EUID of its described interface
    QMap<QUuid, InterfaceDescription> mInterfaces;
    QMap<QUuid, AccessoryDescription> mAccessories;

private:
    // The copies one Match works on.
    struct MatchState
    {
        ZHardwareMapper& mapper;
        QVector<Halyx::IInterface*> interfaces;
        QVector<Halyx::ISensor*> pool;
        QVector<Halyx::IInterface*> created; // interfaces made for descriptions, in creation order
        bool madeAnything = false;
    };

    bool NothingLeft() const { return mInterfaces.isEmpty() && mAccessories.isEmpty(); }

    int MatchExact(MatchState& state);
    int MatchPartial(MatchState& state);
    int MatchByScore(MatchState& state);
    void CreateMissing(MatchState& state);

    int ScoreCandidate(InterfaceDescription& description, Halyx::IInterface* candidate) const;
    void CreateAccessory(const QUuid& key, MatchState& state);
    void CreateInterfaceFor(const QUuid& key, MatchState& state);
    void CreateForDescription(const QUuid& key, MatchState& state);
    int CompleteSensors(InterfaceDescription& description, MatchState& state);
    int CreateMissingOutputs(InterfaceDescription& description, MatchState& state);
    // Newly paired sensor descriptions from the pool and those still unpaired.
    static void PairSensorsFromPool(InterfaceDescription& description, QVector<Halyx::ISensor*>& pool,
                                    int& paired, int& unpaired);
    static void ReleaseWirelessSensors(Halyx::IInterface* interface, QVector<Halyx::ISensor*>& pool);
    static void RecordSensor(const SensorDescription& description, ZHardwareMapper& mapper,
                             QVector<Halyx::ISensor*>& pool, bool substitute);
};
