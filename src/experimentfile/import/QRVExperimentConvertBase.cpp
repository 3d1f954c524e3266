/*
 * Builds the records and texts that converters of older experiment files have in common. The
 * Create methods pick a record class by its kind number, fill it and hand ownership to the caller;
 * sources and measurements get their common fields from one helper, so both are filled alike. Data
 * source symbols, formulas and the written calculation container all go through the one private
 * parser mCalc and so share its state. The header texts come from members that the derived
 * converter sets through the protected setters.
 */
#include "experimentfile/import/QRVExperimentConvertBase.h"

#include "core/values/UnitType.h"

#include <cmath>

namespace {

// The first two kinds are looked at only by CreateDataSource, the last two only by
// CreateMeasurement: kind 1001 passed to CreateDataSource still gives a plain DataSource.
constexpr int32_t kExperimentalConstantKind = 100;
constexpr int32_t kImmediateCalculationKind = 101;
constexpr int32_t kUserEnteredKind = 1001;
constexpr int32_t kCalculationKind = 1007;

// The base unit of a unit; "no unit" stays without one.
int32_t BaseUnitOf(int32_t unit)
{
    // GetUnitGroup is not asked about None, so a record without a unit carries None as both its
    // default and its base unit.
    return unit == UnitCode::None ? UnitCode::None : GetUnitGroup(unit);
}

// Works on the common base class, so it serves the records of both factories. Fields that only a
// derived record has must be set by the factory itself, while it still holds the derived type.
void FillSource(ImportHelper::DataSource& source, int32_t kind, const QString& name, int32_t genericType,
                int32_t unit, const QUuid& euid)
{
    source.mSourceKind = kind;
    source.mName = name;
    source.mDefaultUnit = unit;
    source.mBaseUnit = BaseUnitOf(unit);
    source.mEUID = euid;
    source.mGenericType = genericType;
    source.mVisible = true;
}

} // namespace

QRVExperimentConvertBase::QRVExperimentConvertBase(IQRVConversionHelper* helper, const QString& version)
    : mHelper(helper), mVersion(version)
{
}

QRVExperimentConvertBase::~QRVExperimentConvertBase() = default;

QString QRVExperimentConvertBase::GetSourceFormatLabel() const
{
    // Empty until the derived converter calls SetSourceFormatLabel, whereas the version text is
    // already given at construction.
    return mSourceFormatLabel;
}

QString QRVExperimentConvertBase::GetVersionText() const
{
    return mVersion;
}

std::unique_ptr<ImportHelper::DataSource>
QRVExperimentConvertBase::CreateDataSource(int32_t kind, const QString& name, int32_t genericType,
                                           int32_t unit, const QUuid& euid)
{
    std::unique_ptr<ImportHelper::DataSource> source;
    if (kind == kExperimentalConstantKind) {
        source = std::make_unique<ImportHelper::ExperimentalConstantDataSource>();
    } else if (kind == kImmediateCalculationKind) {
        source = std::make_unique<ImportHelper::ImmediateCalculationDataSource>();
    } else {
        source = std::make_unique<ImportHelper::DataSource>();
    }
    // The kind is stored as it came, also when it chose no class of its own: kind 5 gives a plain
    // DataSource whose mSourceKind is 5.
    FillSource(*source, kind, name, genericType, unit, euid);
    return source;
}

std::unique_ptr<ImportHelper::DataMeasurement>
QRVExperimentConvertBase::CreateMeasurement(int32_t kind, const QString& name, int32_t genericType,
                                            int32_t unit, bool textColumn, const QUuid& euid)
{
    std::unique_ptr<ImportHelper::DataMeasurement> measurement;
    if (kind == kUserEnteredKind) {
        // The typed pointer is kept until the derived fields are set, since the base pointer it is
        // moved into does not reach them.
        auto typed = std::make_unique<ImportHelper::UserEnteredMeasurement>();
        typed->mDataSetsTrackRuns = true;
        // 2 marks a text column and 1 a numeric one; textColumn has no effect on the other kinds.
        typed->mUserDataType = textColumn ? 2 : 1;
        measurement = std::move(typed);
    } else if (kind == kCalculationKind) {
        auto calculation = std::make_unique<ImportHelper::CalculationMeasurement>();
        calculation->SetDataGroup(1);
        measurement = std::move(calculation);
    } else {
        measurement = std::make_unique<ImportHelper::DataMeasurement>();
    }
    FillSource(*measurement, kind, name, genericType, unit, euid);
    return measurement;
}

std::unique_ptr<ImportHelper::DataSet>
QRVExperimentConvertBase::CreateDataSet(int32_t kind, bool useInterval, double period, const QUuid& runId,
                                        int32_t runNumber, const QString& runName)
{
    // A period from a file that is not a finite positive number spaces no x values.
    const bool interval = useInterval && std::isfinite(period) && period > 0.0;
    // A rejected period is not passed on: 0.5 with useInterval spaces the x values, while 0, -1,
    // NaN or infinity takes the constructor without a period.
    auto dataSet = interval ? std::make_unique<ImportHelper::DataSet>(kind, period)
                            : std::make_unique<ImportHelper::DataSet>(kind);
    dataSet->mId = runId;
    dataSet->mGroupNumber = runNumber;
    dataSet->mName = runName;
    return dataSet;
}

double QRVExperimentConvertBase::ConvertTimeUnit(double value, int32_t oldCode, int32_t& unit) const
{
    // Old code, seconds per unit, native code.
    static constexpr struct
    {
        int32_t oldCode;
        double seconds;
        int32_t unit;
    } kUnits[] = {{256, 1.0, UnitCode::Seconds},        {257, 60.0, UnitCode::Minutes},
                  {258, 3600.0, UnitCode::Hours},       {259, 86400.0, UnitCode::Days},
                  {260, 0.001, UnitCode::Milliseconds}, {261, 0.000001, UnitCode::Microseconds}};
    for (const auto& entry : kUnits) {
        if (entry.oldCode == oldCode) {
            unit = entry.unit;
            // The result is in seconds although unit names the unit the span was given in: 2 with
            // old code 257 returns 120 and Minutes, 1500 with 260 returns 1.5 and Milliseconds.
            return value * entry.seconds;
        }
    }
    unit = UnitCode::Seconds;
    return 1.0;
}

bool QRVExperimentConvertBase::FillMeasurementJson(JsonValue& object, const QUuid& euid, const QString& name,
                                                   int32_t unitType, const QString& unitName) const
{
    // An existing object keeps its other keys and only the four below are overwritten; a value of
    // another type is replaced as a whole.
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    object["measurementEUID"] = euid.toString(QUuid::WithBraces).toStdString();
    object["measurementName"] = name.toStdString();
    object["unitName"] = unitName.toStdString();
    object["unitType"] = unitType;
    return true;
}

bool QRVExperimentConvertBase::ParseExpression(const QString& text, int32_t angleSetting,
                                               int32_t secondSetting, const QUuid& existingId, QUuid& newId)
{
    return mCalc.ParseExpression(text, angleSetting, secondSetting, existingId, newId);
}

void QRVExperimentConvertBase::WriteHeader(QDomElement& header)
{
    // Takes the member and not the virtual GetVersionText, so overriding that method leaves this
    // attribute as it is; SetVersionText changes both.
    header.setAttribute(QStringLiteral("Version"), mVersion);
    if (!mLanguage.isEmpty()) {
        header.setAttribute(QStringLiteral("Language"), mLanguage);
    }
}

void QRVExperimentConvertBase::WriteCalculationContainer(QDomElement& calculations)
{
    mCalc.WriteCalculationContainer(calculations);
}

bool QRVExperimentConvertBase::AddDataSourceSymbol(const QString& name, const QUuid& id)
{
    return mCalc.BindDataSourceSymbol(name, id);
}
