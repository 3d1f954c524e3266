// Sensor commands and model-specific behaviour: gain, resolution and rotation presets, timing
// configurations, calibration data typed in for caps and ozone sensors, and numbers passed to macros.
#include "hardware/sensors/ISensorHost.h"
#include "hardware/sensors/KorvoSensor.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/ISensorRoot.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensorModels.h"

#include <QDebug>

#include <cmath>

namespace {

constexpr int32_t kAnalogChannel = 2;
constexpr int32_t kOzoneRecord = 34;
constexpr int32_t kOzoneRecordSize = 6;
constexpr uint8_t kCapCommand = 0x34;
constexpr uint8_t kOdoCommand = 0x37;
// Limits the data in both directions: the request is refused above it, and the response buffer is
// sized by it. It also keeps the length within the single header byte.
constexpr int32_t kOdoMaximumData = 32;
constexpr int32_t kDistancePerRevolutionConst = 3;

// Distance per revolution of the rotary-motion presets, by preset index; index 5 is custom.
const double kRotationPresets[] = {0.0789, 0.03, 0.09, 0.15, 0.175, 0.0};

bool IsRotaryResolutionSensor(int32_t id)
{
    return id == 21131 || id == 23013;
}

bool HasRotationPresetTable(int32_t id)
{
    return id == 1131 || IsRotaryResolutionSensor(id);
}

// The first macro, from position first on, whose measurement's name contains the text.
KorvoMeasurementMacro* FindMacroByName(const std::vector<KorvoMeasurementMacro*>& macros, const QString& text,
                                       size_t first = 0, size_t end = SIZE_MAX, bool simpleCalOnly = false)
{
    // The search covers positions from first up to but not including end, and stops earlier if the
    // macros run out. Names match by containing the text, so the order of the macros decides
    // between several candidates.
    for (size_t k = first; k < macros.size() && k < end; ++k) {
        KorvoMeasurementMacro* macro = macros[k];
        KorvoMeasurement* measurement = macro != nullptr ? macro->GetMeasurement() : nullptr;
        if (measurement == nullptr || !measurement->GetName().contains(text)) {
            continue;
        }
        if (simpleCalOnly && dynamic_cast<KorvoMacroSimpleCal*>(macro) == nullptr) {
            continue;
        }
        return macro;
    }
    return nullptr;
}

const char* GainText(int32_t gainIndex)
{
    // Indexes other than 1 and 2 give the 1x text, so index 0 is the lowest gain.
    return gainIndex == 1 ? "10x" : gainIndex == 2 ? "100x" : "1x";
}

KorvoBLEDriver* WirelessDriverOf(const ISensorHost* interface)
{
    return interface != nullptr ? interface->GetBLEDriver() : nullptr;
}

bool IsUserCalibratable(const KorvoMeasurement* measurement)
{
    // The dynamic cast yields null for a missing macro as well as for one of another class, so
    // both count as not calibratable.
    const auto* macro = dynamic_cast<const KorvoMacroSimpleCal*>(measurement->GetMacro());
    return macro != nullptr && !macro->IsFactoryCal();
}

} // namespace

// Defaults and gain.

void KorvoSensor::ApplyModelDefaults()
{
    BuildGainOptions();
    if (IsRotaryResolutionSensor(mSensorID)) {
        mResolutionSupported = true;
        // The default of 360 counts per revolution corresponds to one degree per count.
        mResolution = 360;
    }
    // This call filters by model itself and does nothing for sensors without a distance setting.
    // For the preset models, 0.15 is the table entry with index 3.
    SetDistanceForFullRotation(0.15);
    if (HasRotationPresetTable(mSensorID)) {
        mHasRotationPresets = true;
        mRotationPresets.clear();
        for (int32_t index = 0; index < 6; ++index) {
            mRotationPresets.append(qMakePair(index, kRotationPresets[index]));
        }
    }
}

void KorvoSensor::BuildGainOptions()
{
    mGainOptions.clear();
    // Interface type 10 is tested before the sensor groups, so on it the channel decides the
    // gains, even for a sensor that belongs to one of the groups.
    if (mInterface != nullptr && mInterface->GetType() == 10) {
        Halyx::IInterfaceChannel* channel = mInterface->FindChannelBySensor(this);
        if (channel == nullptr) {
            return;
        }
        if (channel->GetChannelID() == 2) {
            mGainSupported = true;
            mMaximumGain = 1;
            // mGainOptions holds the factors, whereas mGain is an index into them. The only option
            // here is factor 1, so the index is set back to 0.
            mGainOptions = {1};
            mGain = 0;
        } else if (channel->GetChannelType() == kAnalogChannel) {
            mGainSupported = true;
            mMaximumGain = 10;
            mGainOptions = {1, 10};
            // Two options leave indexes 0 and 1. An index of 2, which stands for 100x in a
            // three-entry list, is brought down to 1 and so becomes 10x.
            if (mGain > 1) {
                mGain = 1;
            }
        }
    } else if (IsInGroup6()) {
        mGainSupported = true;
        mMaximumGain = 100;
        mGainOptions = {1, 10, 100};
        if (mInterface != nullptr && mInterface->GetType() == 13) {
            mMaximumGain = 1000;
            mGainOptions.append(1000);
        }
    } else if (IsInGroup3() && (mSensorID == 243 || mSensorID == 235)) {
        mGainSupported = true;
        // These two models have two inputs with separate gains, kept in mGain and mSecondGain.
        // ApplyGainSelection routes each one on its own.
        mGainInputCount = 2;
        mMaximumGain = 100;
        mGainOptions = {1, 10, 100};
    }
}

bool KorvoSensor::ApplyGainSelection()
{
    // Without macros there is nothing to route, which counts as success. The later exits return
    // true too, even when no matching macro was found.
    if (!mMacros) {
        return true;
    }
    const std::vector<KorvoMeasurementMacro*>& macros = mMacros->GetMacros();
    if (IsInGroup6()) {
        // The gain is chosen by rewiring: the voltage macro takes its first input from the
        // measurement that carries the gain's name. The closing X keeps the names apart, since
        // "V10X" does not contain "V1X".
        const QString gainName = mGain == 1   ? QStringLiteral("V10X")
                                 : mGain == 2 ? QStringLiteral("V100X")
                                              : QStringLiteral("V1X");
        KorvoMeasurementMacro* voltage = FindMacroByName(macros, QStringLiteral("Voltage"));
        KorvoMeasurementMacro* gain = FindMacroByName(macros, gainName);
        if (voltage != nullptr && gain != nullptr) {
            voltage->SetFirstInput(gain);
        }
        return true;
    }
    if (IsInGroup3() && (mSensorID == 243 || mSensorID == 235)) {
        // The second input's voltage is searched from the middle of the list. With eight
        // measurements, half is 4, so input 1 starts at position 0 and input 2 at position 4, both
        // ending before position 8.
        const size_t half = static_cast<size_t>(mMeasurements.size()) / 2;
        for (int input = 1; input <= 2; ++input) {
            const int32_t gainIndex = input == 1 ? mGain : mSecondGain;
            // The input number is put in front of the gain text. Input 1 at gain index 1 looks for
            // "110x", and input 2 at index 0 looks for "21x".
            const QString gainText = QString::number(input) + QLatin1String(GainText(gainIndex));
            KorvoMeasurementMacro* voltage =
                FindMacroByName(macros, QStringLiteral("Voltage %1").arg(input), (input - 1) * half,
                                static_cast<size_t>(mMeasurements.size()), true);
            KorvoMeasurementMacro* gain = FindMacroByName(macros, gainText);
            if (voltage != nullptr && gain != nullptr) {
                voltage->SetFirstInput(gain);
            }
        }
    }
    return true;
}

bool KorvoSensor::UsesRangeCommand() const
{
    // Model 221 uses the command on any interface, even when none is set. Other sensors need a
    // sensor bus interface and membership of group 6.
    if (mSensorID == 221) {
        return true;
    }
    if (mInterface == nullptr || !IsSensorBusInterfaceType(mInterface->GetType()) || !IsInGroup6()) {
        return false;
    }
    // The auxiliary analog channel is the exception that rules the command out. A sensor with no
    // first channel is treated as not being on it.
    return mChannels.isEmpty() || mChannels.first() == nullptr ||
           !mChannels.first()->IsKX900AuxiliaryAnalogChannel();
}

// Rotary motion.

void KorvoSensor::SetResolution(int32_t counts)
{
    // The scale divides by the count: a count of zero or less is refused.
    if (!IsRotaryResolutionSensor(mSensorID) || counts <= 0) {
        return;
    }
    mResolution = counts;
    if (mMacros) {
        // The macro of measurement 11 receives the degrees per count: 1440 counts give 360 / 1440
        // = 0.25. Without that macro the count is still stored in mResolution.
        if (KorvoMeasurementMacro* macro = mMacros->FindByMeasurementId(11)) {
            macro->SetParam(0, 360.0 / counts);
        }
    }
}

void KorvoSensor::SetDistanceForFullRotation(double distance)
{
    // Models with a preset table scale a macro, whereas model 2047 keeps the distance in a
    // constant measurement. Other models are ignored, as are infinite values and NaN.
    const bool presets = HasRotationPresetTable(mSensorID);
    if ((!presets && mSensorID != 2047) || !std::isfinite(distance)) {
        return;
    }
    mDistancePerRevolution = distance;
    if (!presets) {
        if (KorvoMeasurement* constant = FindMeasurementByConstType(kDistancePerRevolutionConst)) {
            constant->SetConstantValue(distance);
        }
        return;
    }
    if (mMacros) {
        if (KorvoMeasurementMacro* macro = mMacros->FindByMeasurementId(7)) {
            // Model 1131 takes the distance per revolution as it is. The others take it per
            // degree, so 0.15 becomes 0.15 / 360, about 0.000417.
            macro->SetParam(0, mSensorID == 1131 ? distance : distance / 360.0);
        }
    }
}

int32_t KorvoSensor::GetRotationPresetIndex() const
{
    // The exact comparison of doubles works because a preset is stored and compared as the same
    // value. A distance that went through rounding or a unit conversion falls through to index 5,
    // custom.
    for (const QPair<int32_t, double>& preset : mRotationPresets) {
        if (preset.second == mDistancePerRevolution) {
            return preset.first;
        }
    }
    return 5;
}

// Timing configurations.

void KorvoSensor::SetTimingConfiguration(int32_t type, int32_t mask)
{
    // Type and mask are stored first, so they are kept even if the datasheet database has no
    // element for this model.
    mTimingType = type;
    mTimingMask = mask;
    ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    QDomElement element;
    if (database == nullptr || !database->GetSensorElement(mSensorID, element)) {
        return;
    }
    KorvoSensorModels::ApplyTimingConfiguration(*this, element, type, mask);
}

void KorvoSensorModels::ApplyTimingConfiguration(KorvoSensor& sensor, const QDomElement& sensorElement,
                                                 int32_t type, int32_t mask)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const auto* hardware = dynamic_cast<const ISensorRoot*>(root);
    const bool loading = hardware != nullptr && hardware->IsLoadingSettings();
    const QVector<KorvoMeasurement*>& measurements = sensor.GetKorvoMeasurements();
    // Each type selects one bit of the datasheet's timing mask. The double modulo keeps the shift
    // between 0 and 31, also for negative types: 3 gives bit 3, 33 gives bit 1 and -1 gives bit
    // 31.
    const uint32_t bit = 1u << (((type % 32) + 32) % 32);
    for (QDomElement child = sensorElement.firstChildElement(QStringLiteral("Measurement")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("Measurement"))) {
        // Measurements without a timing mask do not depend on the timing type and keep their
        // current state.
        if (!child.hasAttribute(QStringLiteral("UKTimingMask"))) {
            continue;
        }
        bool ok = false;
        // The ID attribute is used as a zero-based position in the sensor's measurement list, so
        // the list must be in datasheet order. Entries that are not a number or lie outside the
        // list are logged and skipped.
        const int32_t position = child.attribute(QStringLiteral("ID")).trimmed().toInt(&ok);
        if (!ok || position < 0 || position >= measurements.size()) {
            qDebug().noquote() << QStringLiteral(
                                      "Timing mask of measurement %1 names no measurement of sensor %2")
                                      .arg(child.attribute(QStringLiteral("ID")))
                                      .arg(sensor.GetSensorID());
            continue;
        }
        const uint32_t measurementMask = child.attribute(QStringLiteral("UKTimingMask")).trimmed().toUInt();
        const QString measType = child.attribute(QStringLiteral("MeasType"));
        // The kinds are bits matched against the mask argument: a mask of 5 admits time (1) and
        // acceleration (4) but not speed (2). Any other measurement type has kind 0, which matches
        // no mask, so it is not brought into view here.
        const int32_t kind = measType == QLatin1String("Time")                                             ? 1
                             : measType == QLatin1String("Speed") || measType == QLatin1String("Velocity") ? 2
                             : measType == QLatin1String("Acceleration")                                   ? 4
                                                                         : 0;
        KorvoMeasurement* measurement = measurements[position];
        if ((measurementMask & bit) != 0) {
            // Only a hidden measurement is acted on, so applying the same configuration again
            // raises no second added event.
            if (measurement->IsInternal() && (mask & kind) != 0) {
                measurement->SetInternal(false);
                measurement->SetVisible(true);
                // The flags change while settings are being loaded too; just the added event is
                // held back.
                if (root != nullptr && !loading) {
                    Halyx::MeasurementAddedEventArgs args(measurement, false);
                    root->MeasurementAdded.Raise(*root, args);
                }
            }
        } else if (!measurement->IsInternal()) {
            measurement->SetInternal(true);
            measurement->SetVisible(false);
            if (root != nullptr) {
                Halyx::MeasurementRemovedEventArgs args(measurement, false);
                root->MeasurementRemoved.Raise(*root, args);
            }
        }
    }
}

// Calibration data typed in by the user.

bool KorvoSensor::SetCapCoefficients(const QString& text, int32_t& error)
{
    // Model 2049 gets its coefficients through the wireless driver, models 236 and 267 through the
    // interface's sensor port. In both cases the text is parsed first, so malformed input reaches
    // no hardware and error holds the parser's code.
    if (mSensorID == 2049) {
        QVector<float> coefficients;
        uint16_t checksum = 0;
        error = KorvoSensorModels::ParseWirelessCapText(text, coefficients, checksum);
        if (error != 0) {
            return false;
        }
        KorvoBLEDriver* driver = WirelessDriverOf(mInterface);
        // From here on error is -1 for a missing driver or a failed write. On success it keeps the
        // 0 that the parser returned.
        if (driver == nullptr || !driver->WriteOdoCapCoefficients(coefficients.constData(), checksum)) {
            error = -1;
            return false;
        }
        return true;
    }
    if (mSensorID == 236 || mSensorID == 267) {
        QByteArray record;
        error = KorvoSensorModels::BuildWiredCapRecord(text.toLatin1(), record);
        if (error != 0) {
            return false;
        }
        if (mInterface == nullptr || mChannels.isEmpty() || mChannels.first() == nullptr) {
            qDebug() << "No interface found to set ODO cap coefficients.";
            error = -1;
            return false;
        }
        const int32_t port = mChannels.first()->GetChannelID();
        const uint8_t command = kCapCommand;
        // The command byte goes out as a write of its own, followed by the record. If the first
        // write fails, the second is not attempted.
        if (!mInterface->WriteSensorPort(port, 1, &command) ||
            !mInterface->WriteSensorPort(port, record.size(),
                                         reinterpret_cast<const uint8_t*>(record.constData()))) {
            qDebug() << "Failed to send cap coefficient";
            error = -1;
            return false;
        }
        error = 0;
        return true;
    }
    qDebug() << "Not an ODO-type sensor";
    // The code -2 tells callers that the model takes no cap coefficients, as distinct from -1 for
    // a connection or transfer that failed.
    error = -2;
    return false;
}

// A non-null outLength turns the call into a read: data is then the destination and length its
// capacity. With a null outLength, data holds the bytes to send. Both kinds wait for a response.
bool KorvoSensor::ExecuteODOWriteCmd(uint16_t command, uint8_t* data, int32_t length, int32_t* outLength)
{
    if (mInterface == nullptr || mChannels.isEmpty() || mChannels.first() == nullptr) {
        qDebug() << "ExecuteODOWriteCmd: No interface detected";
        return false;
    }
    if (length > kOdoMaximumData || length < 0) {
        qDebug().noquote()
            << QStringLiteral("ExecuteODOWriteCmd: Request data length is too large: %1").arg(length);
        return false;
    }
    const int32_t port = mChannels.first()->GetChannelID();
    const bool read = outLength != nullptr;
    // The header is the command code, the number of data bytes that follow and the 16-bit command,
    // low byte first. Writing 5 bytes with command 0x1234 sends 37 05 34 12 in hex; a read sends 0
    // as the length.
    const uint8_t header[4] = {kOdoCommand, static_cast<uint8_t>(read ? 0 : length),
                               static_cast<uint8_t>(command & 0xFF), static_cast<uint8_t>(command >> 8)};
    if (!mInterface->WriteSensorPort(port, 4, header)) {
        qDebug() << "ExecuteODOWriteCmd: Failed to write command";
        return false;
    }
    if (!read && data != nullptr && length != 0 && !mInterface->WriteSensorPort(port, length, data)) {
        qDebug() << "ExecuteODOWriteCmd: Failed to write data";
        return false;
    }
    // The response starts with three bytes: the data length, then a 16-bit code with its low byte
    // first.
    uint8_t response[3] = {};
    if (!mInterface->ReadSensorPort(port, 3, response)) {
        qDebug() << "ExecuteODOWriteCmd: Failed to read response header";
        return false;
    }
    const int32_t responseLength = response[0];
    // The length comes from the device and must be checked before it is used to read into the
    // fixed 32-byte buffer.
    if (responseLength > kOdoMaximumData) {
        qDebug().noquote() << QStringLiteral("ExecuteODOWriteCmd: Response data length is too large: %1")
                                  .arg(responseLength);
        return false;
    }
    uint8_t responseData[kOdoMaximumData] = {};
    // The data is read even if the caller wants none, because the bytes announced in the header
    // are still waiting on the port.
    if (responseLength != 0 && !mInterface->ReadSensorPort(port, responseLength, responseData)) {
        qDebug() << "ExecuteODOWriteCmd: Failed to read response data";
        return false;
    }
    const uint16_t code = static_cast<uint16_t>(response[1] | response[2] << 8);
    // A response is accepted if its code is 1 or repeats the command. Bytes 34 12 in hex give
    // 0x1234, which matches a command of 0x1234.
    if (code != 1 && code != command) {
        qDebug().noquote()
            << QStringLiteral("ExecuteODOWriteCmd: Invalid response code: 0x%1").arg(code, 0, 16);
        return false;
    }
    if (read && data != nullptr) {
        // The smaller of the two lengths protects the caller's buffer. With a capacity of 8 and a
        // response of 12 bytes, 8 are copied and reported, and the rest is dropped.
        const int32_t copied = qMin(length, responseLength);
        std::copy(responseData, responseData + copied, data);
        *outLength = copied;
    }
    return true;
}

bool KorvoSensor::SetO3Calibration(const QString& text, int32_t& error)
{
    if (mSensorID != 2084) {
        // The code -5 means the wrong model and -1 a missing driver or a failed transfer. Other
        // values come from BuildOzoneRecord when the text is not accepted.
        error = -5;
        return false;
    }
    KorvoBLEDriver* driver = WirelessDriverOf(mInterface);
    if (driver == nullptr) {
        error = -1;
        return false;
    }
    QByteArray record;
    error = KorvoSensorModels::BuildOzoneRecord(text, record);
    if (error != 0) {
        return false;
    }
    // Set in advance for the write, read-back and comparison failures that follow; only the end of
    // the method replaces it with 0.
    error = -1;
    if (!driver->WriteNvr(kOzoneRecord, reinterpret_cast<const uint8_t*>(record.constData()),
                          record.size())) {
        qDebug() << "Error: O3 cal data failed to write";
        return false;
    }
    uint8_t readBack[kOzoneRecordSize] = {};
    int count = 0;
    // The record is read back to confirm what the sensor stored, and a short read counts as a
    // failure. The comparison then covers length and content.
    if (!driver->ReadNvr(kOzoneRecord, readBack, kOzoneRecordSize, count) || count != kOzoneRecordSize) {
        qDebug() << "Error: O3 cal data failed to read back";
        return false;
    }
    if (QByteArray(reinterpret_cast<const char*>(readBack), kOzoneRecordSize) != record) {
        qDebug() << "Error: O3 cal data failed to verify";
        return false;
    }
    error = 0;
    return true;
}

bool KorvoSensor::GetO3Calibration(QString& text)
{
    // The driver alone decides whether a read is possible. The model is not checked here, unlike
    // in SetO3Calibration.
    KorvoBLEDriver* driver = WirelessDriverOf(mInterface);
    // The count is checked on both sides before the bytes are wrapped: a negative size would make
    // QByteArray look for a terminating zero, and one above 6 would read past this buffer.
    uint8_t bytes[kOzoneRecordSize] = {};
    int count = 0;
    // A failed read leaves the caller's text as it was.
    if (driver != nullptr && driver->ReadNvr(kOzoneRecord, bytes, kOzoneRecordSize, count) && count >= 0 &&
        count <= kOzoneRecordSize &&
        KorvoSensorModels::DescribeOzoneRecord(QByteArray(reinterpret_cast<const char*>(bytes), count),
                                               text)) {
        return true;
    }
    qDebug() << "Failed to read sensitivity from sensor";
    return false;
}

// Numbers passed to the macros.

void KorvoSensor::SetMacroParameter(double value)
{
    if (mMacros) {
        mMacros->SetParameter(value);
    }
}

bool KorvoSensor::SelectMacroInput(int32_t input, int32_t key)
{
    if (!mMacros) {
        return false;
    }
    bool matched = false;
    // All selectors with this key are switched, not just the first, since several macros can share
    // a range index. The result is false when none matched.
    for (KorvoMeasurementMacro* macro : mMacros->GetMacros()) {
        auto* selector = dynamic_cast<KorvoMacroSelect*>(macro);
        if (selector != nullptr && selector->GetAssociatedRangeIndex() == key) {
            selector->SelectInput(input);
            matched = true;
        }
    }
    return matched;
}

bool KorvoSensor::SetSimpleCalibrations(int32_t count, const double* numbers)
{
    // The array must hold four numbers for each calibration. A count of 0 is accepted with a null
    // pointer and succeeds without changing anything.
    if (count < 0 || (numbers == nullptr && count > 0)) {
        return false;
    }
    int32_t served = 0;
    for (KorvoMeasurement* measurement : mMeasurements) {
        if (served >= count) {
            break;
        }
        // Measurements that the user cannot calibrate are passed over without using up numbers.
        // The array therefore follows the order of the calibratable ones, not the positions in the
        // list.
        if (!IsUserCalibratable(measurement)) {
            continue;
        }
        KorvoMeasurementMacro* macro = measurement->GetMacro();
        for (int p = 0; p < 4; ++p) {
            // The first calibration served takes numbers 0 to 3, the second 4 to 7.
            macro->SetParam(p, numbers[4 * served + p]);
        }
        ++served;
    }
    // False here means that there were fewer calibratable measurements than count. Those already
    // served keep their new parameters, so a caller can compare with CountCalibratableSimpleCals
    // beforehand.
    return served == count;
}

int32_t KorvoSensor::CountCalibratableSimpleCals() const
{
    // Uses the same test as SetSimpleCalibrations, so the result is the largest count which that
    // method can serve in full.
    int32_t count = 0;
    for (const KorvoMeasurement* measurement : mMeasurements) {
        if (IsUserCalibratable(measurement)) {
            ++count;
        }
    }
    return count;
}

// User, factory, Ysi, constant and selector kinds make the sensor calibratable; polynomial kinds too.
void KorvoSensor::NoteCalibrationKinds(KorvoMeasurement* measurement)
{
    // The kinds are bits, and 0x387 covers 0x1, 0x2, 0x4, 0x80, 0x100 and 0x200. A measurement
    // with kinds 0x12 passes both tests, the first through 0x2 and the second through 0x10.
    const int32_t kinds = measurement->GetCalibrationCapabilities();
    if ((kinds & 0x387) != 0) {
        mCalibratable = true;
    }
    if ((kinds & 0x10) != 0) {
        mCalibratable = true;
        mPolynomialCalibratable = true;
    }
}

bool KorvoSensor::RefreshCalibrationFlags()
{
    // NoteCalibrationKinds only sets flags, so they are cleared first; otherwise a measurement
    // that has since been removed would leave the sensor calibratable.
    mCalibratable = false;
    mPolynomialCalibratable = false;
    for (KorvoMeasurement* measurement : mMeasurements) {
        NoteCalibrationKinds(measurement);
    }
    // The result says whether there were measurements to look at, not whether the sensor can be
    // calibrated. For that, read the flags.
    return !mMeasurements.isEmpty();
}
