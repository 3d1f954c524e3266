/*
 * Answers and changes a measurement's calibration according to the macro behind it. A simple-cal
 * macro holds eight parameters, 0 to 3 for the points in use and 4 to 7 for the factory points; a
 * polynomial set holds numbered slots and, from kSlotCount upwards, user entries. Changes are made
 * in memory and reach the device through a separate store call, except that assigning a slot
 * writes at once and a factory restore may delete the stored copy. With mYsiCalibration set, the
 * points are commands sent to the sensor and no macro is involved. Polynomial changes are
 * announced through one event of the root.
 */
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/PolynomialCalibrationSet.h"
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoCalibrationBlock.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDebug>

#include <cmath>

// The calibration view of a measurement: two-point points, stored calibrations and polynomial
// calibrations. The macro holds the data; the sensor's interface stores it on the device.

namespace {

constexpr int32_t kModelSpecificSensorID = 2057;
constexpr int32_t kModelSpecificMeasurementID = 3;
constexpr int32_t kSlotPointsSensorID = 263;
constexpr int32_t kSlotPointsMeasurementID = 4;
constexpr int32_t kDeviceRestoreSensorID = 2087;
constexpr int32_t kCalibrationInterfaceGroup = 1;
constexpr int32_t kCustomUnit = 0x8000;
constexpr int32_t kNoUnit = -1;
// Single-byte commands of the two-point command set.
constexpr uint8_t kZeroPointCommand = 0x31;
constexpr uint8_t kFullPointCommand = 0x30;
constexpr uint8_t kSecondPointCommand = 0x32;
// The same number as kFullPointCommand, but sent as a 16-bit command through ExecuteODOWriteCmd
// and not as a byte through WriteSensorPort.
constexpr uint16_t kRestoreFactoryCommand = 0x30;
// Selectors may list each other; a chain longer than this is a loop.
constexpr int kMaxSelectionHops = 16;

// The change code of the event, which also fixes what its two numbers mean: the new id and the
// previously active one for added and activated, the same id twice for deleted and renamed, and
// the source id and the slot for a slot assignment.
enum PolynomialChange : int32_t
{
    kCalibrationAdded = 0,
    kCalibrationDeleted = 1,
    kCalibrationRenamed = 2,
    kCalibrationActivated = 3,
    kCalibrationSlotAssigned = 5,
};

// Built on the first call and returned by reference, so the static setter can replace the text
// without depending on the order in which static objects are initialised.
QString& NoUnitText()
{
    static QString text;
    return text;
}

QString& CalibrationNamePattern()
{
    static QString pattern;
    return pattern;
}

// Null for a macro of another class and for a null macro, so callers need just one test.
KorvoMacroSimpleCal* SimpleCalOf(KorvoMeasurementMacro* macro)
{
    return dynamic_cast<KorvoMacroSimpleCal*>(macro);
}

KorvoMacroSelect* SelectOf(KorvoMeasurementMacro* macro)
{
    return dynamic_cast<KorvoMacroSelect*>(macro);
}

PolynomialCalibrationSet* PolynomialOf(const KorvoMeasurementMacro* macro)
{
    return macro != nullptr ? macro->GetPolynomialCal() : nullptr;
}

// The measurement behind a selector's chosen input; null without a choice.
KorvoMeasurement* SelectedMeasurement(KorvoMeasurementMacro* macro)
{
    const KorvoMacroSelect* select = SelectOf(macro);
    if (select == nullptr || select->GetSelected() == nullptr) {
        return nullptr;
    }
    return select->GetSelected()->GetMeasurement();
}

// Where the sensor's calibration goes: its interface and the channel ID of its first channel.
struct SensorPort
{
    ISensorHost* mInterface = nullptr;
    int32_t mChannelID = 0;
};

// Needs a sensor with an interface and a first channel. port is filled only after all checks have
// passed; on false it keeps its old content.
bool FindSensorPort(const KorvoSensor* sensor, SensorPort& port)
{
    if (sensor == nullptr || sensor->GetKorvoInterface() == nullptr) {
        return false;
    }
    const QVector<Halyx::IInterfaceChannel*> channels = sensor->GetChannels();
    if (channels.isEmpty() || channels.front() == nullptr) {
        return false;
    }
    port.mInterface = sensor->GetKorvoInterface();
    port.mChannelID = channels.front()->GetChannelID();
    return true;
}

// A missing interface counts as one outside the group, which lets callers pass the sensor's
// interface unchecked.
bool IsCalibrationInterface(const ISensorHost* interface)
{
    return interface != nullptr && ZDatasheetDatabase::GetInstance()->IsInterfaceInGroup(
                                       interface->GetType(), kCalibrationInterfaceGroup);
}

bool SendSingleByte(const SensorPort& port, uint8_t command)
{
    // command is this function's own copy, so its address is good only until the return.
    return port.mInterface->WriteSensorPort(port.mChannelID, 1, &command);
}

// Keeps NaN and infinity out of the macro parameters, where they would spoil every value computed
// from the points.
bool AreFinitePoints(double measured, double standard)
{
    if (std::isfinite(measured) && std::isfinite(standard)) {
        return true;
    }
    qDebug() << "Calibration point refused: measured" << measured << "standard" << standard;
    return false;
}

} // namespace

void KorvoMeasurement::SetNoUnitText(const QString& text)
{
    NoUnitText() = text;
}

void KorvoMeasurement::SetCalibrationNamePattern(const QString& pattern)
{
    CalibrationNamePattern() = pattern;
}

// ---- What the measurement allows ----

int32_t KorvoMeasurement::GetCalibrationCapabilities() const
{
    // Walks from selector to chosen input until a measurement has a calibration of its own. The
    // order of the tests decides when several apply: the one sensor and measurement pair comes
    // first, then the two flags, then the macro. A selector without a choice ends the walk with 0.
    const KorvoMeasurement* measurement = this;
    for (int hop = 0; hop < kMaxSelectionHops; ++hop) {
        if (measurement->mSensor != nullptr &&
            measurement->mSensor->GetSensorID() == kModelSpecificSensorID &&
            measurement->mID == kModelSpecificMeasurementID) {
            return 512;
        }
        if (measurement->mYsiCalibration) {
            return 128;
        }
        if (measurement->mConstantCalibration) {
            return 256;
        }
        if (PolynomialOf(measurement->mMacro) != nullptr) {
            return 48;
        }
        if (const KorvoMacroSimpleCal* simple = SimpleCalOf(measurement->mMacro)) {
            return simple->IsFactoryCal() ? 8 : 1;
        }
        const KorvoMeasurement* selected = SelectedMeasurement(measurement->mMacro);
        if (selected == nullptr) {
            return 0;
        }
        // Two selectors that choose each other would go round here for ever; the hop limit ends
        // that after 16 measurements with the result 0.
        measurement = selected;
    }
    qDebug() << "Calibration capabilities: selector chain from measurement" << mID << "does not end";
    return 0;
}

int32_t KorvoMeasurement::GetCalibrationPointMode() const
{
    if (mYsiCalibration) {
        return 3;
    }
    const KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro);
    if (simple == nullptr || simple->IsFactoryCal()) {
        return 0;
    }
    // Flags 1 and 3 together give mode 1, flag 1 alone 2, flag 3 alone 3 and neither 0. A factory
    // calibration has already returned 0 above, whatever its flags are.
    const bool offset = simple->GetCalFlag(1);
    const bool slope = simple->GetCalFlag(3);
    if (offset) {
        return slope ? 1 : 2;
    }
    return slope ? 3 : 0;
}

bool KorvoMeasurement::GetCalibrationPoint1(double& measured, double& standard) const
{
    // These sensors keep no points in a macro, so the fixed pair 0 and 0 is reported here and 100
    // and 100 for the second point.
    if (mYsiCalibration) {
        measured = 0.0;
        standard = 0.0;
        return true;
    }
    if (const KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro)) {
        measured = simple->GetParam(0);
        standard = simple->GetParam(1);
        return true;
    }
    return false;
}

bool KorvoMeasurement::GetCalibrationPoint2(double& measured, double& standard) const
{
    if (mYsiCalibration) {
        measured = 100.0;
        standard = 100.0;
        return true;
    }
    if (const KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro)) {
        measured = simple->GetParam(2);
        standard = simple->GetParam(3);
        return true;
    }
    return false;
}

bool KorvoMeasurement::GetFactoryCalibrationPoints(double& measured1, double& standard1, double& measured2,
                                                   double& standard2) const
{
    const KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro);
    if (simple == nullptr) {
        return false;
    }
    // The factory points lie four places above the points in use: parameter 4 belongs to 0, 5 to
    // 1, 6 to 2 and 7 to 3.
    measured1 = simple->GetParam(4);
    standard1 = simple->GetParam(5);
    measured2 = simple->GetParam(6);
    standard2 = simple->GetParam(7);
    return true;
}

bool KorvoMeasurement::CanStoreCalibration() const
{
    if (SimpleCalOf(mMacro) == nullptr || mSensor == nullptr) {
        return false;
    }
    // The slot-points sensor qualifies on any interface, while other sensors need an interface of
    // the calibration group.
    return mSensor->GetSensorID() == kSlotPointsSensorID ||
           IsCalibrationInterface(mSensor->GetKorvoInterface());
}

Halyx::IMeasurement* KorvoMeasurement::GetMeasurement()
{
    return this;
}

QString KorvoMeasurement::GetUnitName(bool ofFirstInput) const
{
    int32_t code = mUnitType;
    if (ofFirstInput) {
        // Any break in the chain from macro to input to owner ends in the no-unit text and not in
        // an error.
        const KorvoMeasurementMacro* input = mMacro != nullptr ? mMacro->GetInput(0) : nullptr;
        const KorvoMeasurement* owner = input != nullptr ? input->GetMeasurement() : nullptr;
        if (owner == nullptr) {
            return NoUnitText();
        }
        code = owner->GetUnitType();
    }
    if (code == kCustomUnit) {
        return mCustomUnitName;
    }
    if (code == kNoUnit) {
        return NoUnitText();
    }
    return ZHWResourceInfo::GetInstance()->GetUnitName(code);
}

// ---- Polynomial calibrations, read side ----

int32_t KorvoMeasurement::GetActivePolynomialCalID() const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    // 0 is also the id of the first slot, so the result alone does not tell that the measurement
    // has no polynomial set.
    return set != nullptr ? set->mActiveID : 0;
}

bool KorvoMeasurement::GetUseRawValues() const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    return set != nullptr && set->mUseRawValues;
}

int32_t KorvoMeasurement::GetBuiltInPolynomialCalIDs(std::vector<int32_t>& ids) const
{
    if (PolynomialOf(mMacro) == nullptr) {
        return 0;
    }
    // Lists every slot, filled or not. Without a set the function has already returned 0 and left
    // the caller's list as it was.
    ids.clear();
    for (int32_t slot = 0; slot < PolynomialCalibrationSet::kSlotCount; ++slot) {
        ids.push_back(slot);
    }
    return PolynomialCalibrationSet::kSlotCount;
}

int32_t KorvoMeasurement::GetUserPolynomialCalIDs(std::vector<int32_t>& ids) const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return 0;
    }
    ids.clear();
    for (const auto& stored : set->mEntries) {
        // The id alone separates the two kinds: below kSlotCount it is a slot, from there on a
        // user calibration.
        if (stored.first >= PolynomialCalibrationSet::kSlotCount) {
            ids.push_back(stored.first);
        }
    }
    return static_cast<int32_t>(ids.size());
}

bool KorvoMeasurement::GetPolynomialCalName(int32_t id, QString& name) const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return false;
    }
    // A stored entry gives its own name. An empty slot gets one made from the pattern, so that
    // \"Cal %1\" becomes \"Cal 0\" for slot 0, while an unknown id outside the slots fails.
    if (const PolynomialCalibrationEntry* entry = set->Find(id)) {
        name = entry->mName;
        return true;
    }
    if (id < 0 || id >= PolynomialCalibrationSet::kSlotCount) {
        return false;
    }
    name = CalibrationNamePattern();
    // A plain text replacement, so a pattern without the marker passes through unchanged.
    name.replace(QLatin1String("%1"), QString::number(id));
    return true;
}

bool KorvoMeasurement::GetPolynomialCalCoefficients(int32_t id, std::vector<double>& coefficients) const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    const PolynomialCalibrationEntry* entry = set != nullptr ? set->Find(id) : nullptr;
    // On false the caller's vector is left alone; the unit and time getters below do the same with
    // their arguments.
    if (entry == nullptr) {
        return false;
    }
    coefficients = entry->mCoefficients;
    return true;
}

bool KorvoMeasurement::GetPolynomialCalUnits(int32_t id, int32_t& independent, int32_t& dependent) const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    const PolynomialCalibrationEntry* entry = set != nullptr ? set->Find(id) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    independent = entry->mIndependentUnit;
    dependent = entry->mDependentUnit;
    return true;
}

bool KorvoMeasurement::GetPolynomialCalDateTime(int32_t id, QDateTime& time) const
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    const PolynomialCalibrationEntry* entry = set != nullptr ? set->Find(id) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    time = entry->mDateTime;
    return true;
}

// ---- Two-point calibration ----

bool KorvoMeasurement::SetCalibrationPoint1(double measured, double standard)
{
    if (mYsiCalibration) {
        SensorPort port;
        if (!FindSensorPort(mSensor, port)) {
            return false;
        }
        // The measured value plays no part: the standard alone picks the command, by exact
        // comparison. 0 and 100 each have one, and a value such as 50 is refused.
        if (standard == 0.0) {
            return SendSingleByte(port, kZeroPointCommand);
        }
        if (standard == 100.0) {
            return SendSingleByte(port, kFullPointCommand);
        }
        return false;
    }
    KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro);
    if (simple == nullptr || !AreFinitePoints(measured, standard)) {
        return false;
    }
    // Only the parameters change here; nothing is sent to the device until the calibration is
    // stored.
    simple->SetParam(0, measured);
    simple->SetParam(1, standard);
    return true;
}

bool KorvoMeasurement::SetCalibrationPoint2(double measured, double standard)
{
    if (mYsiCalibration) {
        SensorPort port;
        // The second point exists only at 100 and has a command of its own, different from the one
        // the first point sends for 100.
        if (!FindSensorPort(mSensor, port) || standard != 100.0) {
            return false;
        }
        return SendSingleByte(port, kSecondPointCommand);
    }
    KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro);
    if (simple == nullptr || !AreFinitePoints(measured, standard)) {
        return false;
    }
    simple->SetParam(2, measured);
    simple->SetParam(3, standard);
    return true;
}

bool KorvoMeasurement::RestoreFactoryCalibration()
{
    // Tested before the macro, because for this sensor the device does the restoring and the
    // parameters held here are not touched.
    if (mSensor != nullptr && mSensor->GetSensorID() == kDeviceRestoreSensorID) {
        if (ISensorHost* interface = mSensor->GetKorvoInterface()) {
            interface->SendDeviceCommand2(1);
        }
        return true;
    }
    if (mYsiCalibration) {
        if (mSensor != nullptr) {
            mSensor->ExecuteODOWriteCmd(kRestoreFactoryCommand, nullptr, 0, nullptr);
        }
        return true;
    }
    KorvoMacroSimpleCal* simple = SimpleCalOf(mMacro);
    if (simple == nullptr) {
        return false;
    }
    // Copies parameters 4 to 7 over 0 to 3, so the factory points become the points in use and
    // remain available for another restore.
    for (int i = 0; i < 4; ++i) {
        simple->SetParam(i, simple->GetParam(i + 4));
    }
    // The copy stored on the device would otherwise still hold the replaced points. A failed
    // delete makes the result false although the parameters are already restored.
    if (mSensor != nullptr && IsCalibrationInterface(mSensor->GetKorvoInterface())) {
        return DeleteStoredCalibration();
    }
    return true;
}

// ---- Stored on the sensor ----

bool KorvoMeasurement::StoreCalibrationOnSensor()
{
    if (mSensor == nullptr) {
        return false;
    }
    // The slot-points sensor skips this branch even when its macro is a simple one, because its
    // points travel in the same block as the polynomial slots.
    if (mSensor->GetSensorID() != kSlotPointsSensorID && SimpleCalOf(mMacro) != nullptr) {
        SensorPort port;
        if (!FindSensorPort(mSensor, port) || !IsCalibrationInterface(port.mInterface)) {
            return false;
        }
        return port.mInterface->WriteUserCalibration(port.mChannelID, 0, nullptr);
    }
    // Whichever measurement was asked, measurement 1 does the writing, and the call fails if that
    // one has no polynomial set.
    KorvoMeasurement* first = mSensor->FindMeasurement(1);
    return first != nullptr && first->WriteStoredCalibrations();
}

bool KorvoMeasurement::DeleteStoredCalibration()
{
    SensorPort port;
    // Having no place where a calibration could be stored counts as success, since there is
    // nothing to delete.
    if (!FindSensorPort(mSensor, port) || !IsCalibrationInterface(port.mInterface)) {
        return true;
    }
    return port.mInterface->DeleteUserCalibration(port.mChannelID);
}

bool KorvoMeasurement::LoadStoredCalibrations()
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    SensorPort port;
    if (set == nullptr || !FindSensorPort(mSensor, port)) {
        return false;
    }
    QByteArray bytes;
    // Nothing in the set has been touched yet, so a failed read leaves the calibrations in use
    // intact.
    if (!port.mInterface->ReadUserCalibration(port.mChannelID, KorvoCalibrationBlock::kSize, bytes)) {
        qDebug() << "Stored calibrations of measurement" << mID << "could not be read; kept as they were";
        return false;
    }
    KorvoCalibrationBlock block;
    // A block that is too short is a failure. One with a foreign magic returns true and changes
    // nothing, so true does not mean that calibrations were loaded.
    switch (ReadCalibrationBlock(bytes, block)) {
    case CalibrationBlockRead::Short:
        return false;
    case CalibrationBlockRead::ForeignMagic:
        return true;
    case CalibrationBlockRead::Read:
        break;
    }
    for (int32_t slot = 0; slot < PolynomialCalibrationSet::kSlotCount; ++slot) {
        // A slot missing from the block keeps the entry it has in memory; loading adds and
        // replaces but does not clear.
        if (block.mSlots[slot]) {
            set->Set(slot, *block.mSlots[slot]);
        }
    }
    // The four points belong to another measurement of the same sensor, so they go into that one's
    // macro and not into this one's.
    if (mSensor->GetSensorID() == kSlotPointsSensorID && block.mPoints) {
        KorvoMeasurement* pointsOwner = mSensor->FindMeasurement(kSlotPointsMeasurementID);
        if (pointsOwner != nullptr && pointsOwner->mMacro != nullptr) {
            for (int i = 0; i < 4; ++i) {
                pointsOwner->mMacro->SetParam(i, (*block.mPoints)[i]);
            }
        }
    }
    return true;
}

bool KorvoMeasurement::WriteStoredCalibrations()
{
    const PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    SensorPort port;
    if (set == nullptr || !FindSensorPort(mSensor, port)) {
        return false;
    }
    // Stay out of the block unless the slot-points sensor really has a measurement to take them
    // from; withPoints tells four real zeros from no points.
    std::array<double, 4> points{};
    bool withPoints = false;
    if (mSensor->GetSensorID() == kSlotPointsSensorID) {
        const KorvoMeasurement* pointsOwner = mSensor->FindMeasurement(kSlotPointsMeasurementID);
        if (pointsOwner != nullptr && pointsOwner->mMacro != nullptr) {
            for (int i = 0; i < 4; ++i) {
                points[i] = pointsOwner->mMacro->GetParam(i);
            }
            withPoints = true;
        }
    }
    const QByteArray bytes = WriteCalibrationBlock(*set, withPoints ? &points : nullptr);
    // The length is the constant kSize and not bytes.size(), so WriteCalibrationBlock has to
    // deliver at least that many bytes.
    return port.mInterface->WriteUserCalibration(port.mChannelID, KorvoCalibrationBlock::kSize,
                                                 reinterpret_cast<const uint8_t*>(bytes.constData()));
}

// ---- Polynomial calibrations, changes ----

bool KorvoMeasurement::SetUseRawValues()
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return false;
    }
    set->mUseRawValues = true;
    return true;
}

bool KorvoMeasurement::ClearUseRawValues()
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return false;
    }
    set->mUseRawValues = false;
    return true;
}

int32_t KorvoMeasurement::AddPolynomialCal(const QString& name, const std::vector<double>& coefficients,
                                           int32_t independentUnit, int32_t dependentUnit,
                                           const QDateTime& time, bool activate, int32_t requestedID)
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return 0;
    }
    // Checked before anything changes, so a refused calibration leaves the set as it was and
    // raises no event.
    if (!AreFiniteCoefficients(coefficients)) {
        qDebug() << "Polynomial calibration" << name << "refused: a coefficient is not a finite number";
        return 0;
    }
    PolynomialCalibrationEntry entry;
    entry.mName = name;
    entry.mDateTime = time;
    entry.mIndependentUnit = independentUnit;
    entry.mDependentUnit = dependentUnit;
    entry.mCoefficients = coefficients;
    // Read before Add and Activate, since the event has to carry the id that was active until now.
    const int32_t previous = set->mActiveID;
    const int32_t id = set->Add(entry, requestedID);
    if (activate) {
        set->Activate(id);
    }
    RaisePolynomialCalibrationChanged(kCalibrationAdded, id, previous);
    return id;
}

bool KorvoMeasurement::SetActivePolynomialCal(int32_t id)
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    if (set == nullptr) {
        return false;
    }
    // Has to come before Activate; read afterwards, it could no longer name the calibration being
    // replaced.
    const int32_t previous = set->mActiveID;
    const bool activated = set->Activate(id);
    RaisePolynomialCalibrationChanged(kCalibrationActivated, id, previous);
    return activated;
}

bool KorvoMeasurement::RenamePolynomialCal(int32_t id, const QString& name)
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    PolynomialCalibrationEntry* entry = set != nullptr ? set->Find(id) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    // Works for user entries and filled slots alike, but an empty slot has no entry to rename. The
    // change stays in memory until the calibrations are stored.
    entry->mName = name;
    RaisePolynomialCalibrationChanged(kCalibrationRenamed, id, id);
    return true;
}

bool KorvoMeasurement::DeletePolynomialCal(int32_t id)
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    // Slots are refused here; AssignPolynomialCalSlot with id -1 is the way to empty one.
    if (set == nullptr || (id >= 0 && id < PolynomialCalibrationSet::kSlotCount)) {
        return false;
    }
    set->Remove(id);
    RaisePolynomialCalibrationChanged(kCalibrationDeleted, id, id);
    return true;
}

bool KorvoMeasurement::AssignPolynomialCalSlot(int32_t id, int32_t slot)
{
    PolynomialCalibrationSet* set = PolynomialOf(mMacro);
    // The source is a user calibration or -1 for none, so one slot cannot be copied to another.
    // The target has to be a slot.
    if (set == nullptr || !(id >= PolynomialCalibrationSet::kSlotCount || id == -1) || slot < 0 ||
        slot >= PolynomialCalibrationSet::kSlotCount) {
        return false;
    }
    SensorPort port;
    // Tested before the set is changed, so a sensor without a port does not end up with an
    // assignment that cannot be written.
    if (!FindSensorPort(mSensor, port)) {
        return false;
    }
    if (const PolynomialCalibrationEntry* entry = set->Find(id)) {
        // entry points into the set that is about to change, so Set is given a separate copy and
        // not a reference to its own content.
        set->Set(slot, PolynomialCalibrationEntry(*entry));
    } else if (id == -1) {
        set->Remove(slot);
    } else {
        return false;
    }
    RaisePolynomialCalibrationChanged(kCalibrationSlotAssigned, id, slot);
    // The event is already out and the slot already changed at this point; false means only that
    // the device did not get the new block.
    return WriteStoredCalibrations();
}

void KorvoMeasurement::RaisePolynomialCalibrationChanged(int32_t change, int32_t first, int32_t second)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    // Without a root or a handler there is nobody to tell, and the arguments need not be built.
    if (root == nullptr || !root->PolynomialCalibrationChanged.HasHandlers()) {
        return;
    }
    Halyx::PolynomialCalibrationChangedEventArgs args(this, change, first, second);
    root->PolynomialCalibrationChanged.Raise(*root, args);
}

// ---- Selectors ----

bool KorvoMeasurement::HasSelection() const
{
    return SelectedMeasurement(mMacro) != nullptr;
}

QString KorvoMeasurement::GetSelectionLabel() const
{
    const KorvoMacroSelect* select = SelectOf(mMacro);
    if (select == nullptr || mSensor == nullptr) {
        return QString();
    }
    // The label texts come from the sensor's first constant, while the selector macro supplies
    // only the index into them.
    const QList<Halyx::IMeasurement*> constants = mSensor->GetConstants();
    if (constants.isEmpty() || constants.front() == nullptr) {
        return QString();
    }
    QStringList labels;
    std::vector<double> values;
    bool custom = false;
    if (!constants.front()->GetValueLabels(labels, values, custom)) {
        return QString();
    }
    const int32_t index = select->GetSelectedIndex();
    // The selector's index and the label list come from different objects, so the index is checked
    // against the list and gives an empty text outside it.
    return index >= 0 && index < labels.size() ? labels.at(index) : QString();
}

Halyx::ICalibration* KorvoMeasurement::GetSelectedCalibration()
{
    // Goes one step only: the calibration is that of the chosen input, even if this input is a
    // selector itself.
    KorvoMeasurement* selected = SelectedMeasurement(mMacro);
    return selected != nullptr ? selected->GetCalibration() : nullptr;
}
