/*
 * Keeps a measurement's polynomial corrections by id and applies the active one to each value it
 * is given. Activation copies the chosen entry's coefficients and the two unit scales into plain
 * members, so Apply needs neither the map nor the unit table. A later change to the entry
 * therefore has no effect until it is activated again. mCoefficientCount doubles as the on/off
 * switch: the failure paths of activation set it to 0, and Apply then returns its input. Save and
 * Open carry the user entries, the active id and the bypass flag through XML.
 */
#include "hardware/macros/PolynomialCalibrationSet.h"

#include "core/xml/XmlAttributes.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include <QDebug>
#include <QDomDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// A measurement in millivolts calibrated in volts (0xA00 → 0x500) scales by the fixed factor.
constexpr int32_t kVoltUnit = 0xA00;
constexpr int32_t kMillivoltMeasurementUnit = 0x500;

// The scale from one unit to another, refused when the table gives none or one that cannot divide.
bool UnitScale(int32_t from, int32_t to, double& scale)
{
    double offset = 0.0;
    if (!ZDatasheetDatabase::GetInstance()->GetUnitConversion(from, to, scale, offset)) {
        return false;
    }
    // Apply divides by both scales, so a zero or non-finite one must never reach the members.
    if (!std::isfinite(scale) || scale == 0.0) {
        qDebug() << "Polynomial calibration: unusable unit scale" << scale << "from" << from << "to" << to;
        return false;
    }
    return true;
}

const Halyx::IMeasurement* MeasurementOfMacro(const KorvoMeasurementMacro* macro)
{
    // A missing macro or measurement comes back as null, which ActivateFor turns into a refusal.
    KorvoMeasurement* measurement = macro != nullptr ? macro->GetMeasurement() : nullptr;
    return measurement != nullptr ? MacroOwners().AsMeasurement(measurement) : nullptr;
}

} // namespace

bool AreFiniteCoefficients(const std::vector<double>& coefficients)
{
    // An empty list passes. Such an entry can be activated, but its count of 0 leaves values
    // unchanged.
    return std::all_of(coefficients.begin(), coefficients.end(), [](double c) { return std::isfinite(c); });
}

PolynomialCalibrationEntry& PolynomialCalibrationSet::Entry(int32_t id)
{
    // The reference stays valid while other ids are added or removed, since std::map does not move
    // its elements.
    return mEntries[id];
}

const PolynomialCalibrationEntry* PolynomialCalibrationSet::Find(int32_t id) const
{
    const auto found = mEntries.find(id);
    return found == mEntries.end() ? nullptr : &found->second;
}

PolynomialCalibrationEntry* PolynomialCalibrationSet::Find(int32_t id)
{
    const auto found = mEntries.find(id);
    return found == mEntries.end() ? nullptr : &found->second;
}

void PolynomialCalibrationSet::Set(int32_t id, const PolynomialCalibrationEntry& entry)
{
    mEntries[id] = entry;
}

void PolynomialCalibrationSet::Remove(int32_t id)
{
    mEntries.erase(id);
}

int32_t PolynomialCalibrationSet::Add(const PolynomialCalibrationEntry& entry, int32_t requestedID)
{
    // A requested id that is already taken is not overwritten; the entry goes under a fresh id
    // instead, so callers must use the returned one.
    if (requestedID >= 0 && Find(requestedID) == nullptr) {
        mEntries[requestedID] = entry;
        return requestedID;
    }
    // mNextID is not advanced after use; the next call finds it occupied and moves on. With 10 and
    // 11 taken, a search from 10 returns 12.
    while (Find(mNextID) != nullptr) {
        ++mNextID;
    }
    mEntries[mNextID] = entry;
    return mNextID;
}

bool PolynomialCalibrationSet::ActivateFor(int32_t id, const Halyx::IMeasurement* owner,
                                           const Halyx::IMeasurement* independent)
{
    const PolynomialCalibrationEntry* entry = Find(id);
    if (entry == nullptr || owner == nullptr || independent == nullptr) {
        mCoefficientCount = 0;
        return false;
    }
    // Coefficients that are not numbers would turn every corrected value into one.
    if (!AreFiniteCoefficients(entry->mCoefficients)) {
        qDebug() << "Polynomial calibration" << id << "refused: a coefficient is not a finite number";
        mCoefficientCount = 0;
        return false;
    }
    qDebug() << "*************** Cal Coefficients ****************";
    // Set before the units are checked, so a failed conversion leaves this id recorded, and Save
    // writes it, although the correction is off.
    mActiveID = id;
    // The full size is kept while at most eight coefficients are copied. With nine the count is 9,
    // which Apply rejects, so a polynomial cut short is never applied.
    mCoefficientCount = static_cast<int32_t>(entry->mCoefficients.size());
    const size_t copied = std::min<size_t>(entry->mCoefficients.size(), kMaxCoefficients);
    for (size_t i = 0; i < copied; ++i) {
        mCoefficients[i] = entry->mCoefficients[i];
        qDebug().noquote() << QString::asprintf("%c = %e", static_cast<char>('A' + i), mCoefficients[i]);
    }

    const int32_t independentUnit = independent->GetUnitType();
    const int32_t dependentUnit = owner->GetUnitType();
    if (entry->mDependentUnit == kVoltUnit && dependentUnit == kMillivoltMeasurementUnit) {
        mIndependentScale = 1.0;
        mDependentScale = 0.001;
        return true;
    }
    // The lookups write to locals, so a refused scale does not overwrite the member that Apply
    // divides by.
    double independentScale = 1.0;
    double dependentScale = 1.0;
    const bool haveIndependent = UnitScale(entry->mIndependentUnit, independentUnit, independentScale);
    const bool haveDependent = UnitScale(entry->mDependentUnit, dependentUnit, dependentScale);
    if (haveIndependent) {
        mIndependentScale = independentScale;
    }
    if (haveDependent) {
        mDependentScale = dependentScale;
    }
    if (haveIndependent && haveDependent) {
        return true;
    }
    mCoefficientCount = 0;
    return false;
}

bool PolynomialCalibrationSet::Activate(int32_t id)
{
    // Both macro pointers must be bound before this call; if either is null, the correction is
    // switched off.
    return ActivateFor(id, MeasurementOfMacro(mOwnerMacro), MeasurementOfMacro(mIndependentMacro));
}

double PolynomialCalibrationSet::Apply(double value, double independentValue) const
{
    if (mUseRawValues || mCoefficientCount < 1 || mCoefficientCount > kMaxCoefficients) {
        return value;
    }
    // The scales lead from the calibration's units to the measurement's, so dividing brings both
    // inputs into the calibration's units.
    const double x = independentValue / mIndependentScale;
    // Horner's rule from the highest coefficient down.
    double polynomial = 0.0;
    // For c0 = 0.1, c1 = 0.2 and x = 2 the steps give 0.2, then 0.2 × 2 + 0.1 = 0.5.
    for (int32_t i = mCoefficientCount - 1; i >= 0; --i) {
        polynomial = polynomial * x + mCoefficients[i];
    }
    // The polynomial is the error to subtract, not the corrected value. With a dependent scale of
    // 1000, a value of 2500 and a polynomial of 0.5, this gives (2.5 - 0.5) × 1000 = 2000.
    return (value / mDependentScale - polynomial) * mDependentScale;
}

bool PolynomialCalibrationSet::Save(QDomElement& element) const
{
    QDomDocument document = element.ownerDocument();
    for (const auto& [id, entry] : mEntries) {
        // The sensor's slots 0 to 3 are left out, yet mActiveID below may still name one of them.
        // Activating it after a load needs that slot to be filled already.
        if (id < kSlotCount) {
            continue;
        }
        QDomElement child = document.createElement(QStringLiteral("PolynomialCal"));
        WriteIntAttribute(child, QStringLiteral("ID"), id);
        child.setAttribute(QStringLiteral("Name"), entry.mName);
        child.setAttribute(QStringLiteral("DateTime"), entry.mDateTime.toString(Qt::ISODateWithMs));
        WriteIntAttribute(child, QStringLiteral("DepUnits"), entry.mDependentUnit);
        WriteIntAttribute(child, QStringLiteral("IndUnits"), entry.mIndependentUnit);
        QStringList coefficients;
        const size_t written = std::min<size_t>(entry.mCoefficients.size(), kMaxCoefficients);
        for (size_t i = 0; i < written; ++i) {
            coefficients.append(QString::number(entry.mCoefficients[i], 'g', 12));
        }
        child.setAttribute(QStringLiteral("Coefficients"), coefficients.join(QLatin1Char(',')));
        element.appendChild(child);
    }
    WriteIntAttribute(element, QStringLiteral("ActivePolynomialCalID"), mActiveID);
    WriteBoolAttribute(element, QStringLiteral("UseRawValues"), mUseRawValues);
    return true;
}

bool PolynomialCalibrationSet::Open(const QDomElement& element)
{
    const QString tag = QStringLiteral("PolynomialCal");
    QDomElement child = element.firstChildElement(tag);
    // Without a calibration child the two attributes are not read either, so the active id and the
    // bypass flag keep their present values.
    if (child.isNull()) {
        return true;
    }
    for (; !child.isNull(); child = child.nextSiblingElement(tag)) {
        int32_t id = 0;
        PolynomialCalibrationEntry entry;
        XmlTextToInt(child.attribute(QStringLiteral("ID")), id);
        entry.mName = child.attribute(QStringLiteral("Name"));
        entry.mDateTime = QDateTime::fromString(child.attribute(QStringLiteral("DateTime")), Qt::ISODate);
        XmlTextToInt(child.attribute(QStringLiteral("DepUnits")), entry.mDependentUnit);
        XmlTextToInt(child.attribute(QStringLiteral("IndUnits")), entry.mIndependentUnit);
        const QStringList parts =
            child.attribute(QStringLiteral("Coefficients")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            double coefficient = 0.0;
            XmlTextToDouble(part.trimmed(), coefficient);
            // The position in the list is the power of x, so a part is added whatever its
            // conversion gave.
            entry.mCoefficients.push_back(coefficient);
        }
        if (!AreFiniteCoefficients(entry.mCoefficients)) {
            qDebug() << "Polynomial calibration" << id
                     << "in the file refused: a coefficient is not a number";
            // Only this entry is skipped; the others still load and the result stays true.
            continue;
        }
        // An entry already held under this id is replaced, so the last of several children with
        // the same id wins.
        mEntries[id] = entry;
    }
    int32_t activeID = 0;
    if (element.hasAttribute(QStringLiteral("ActivePolynomialCalID"))) {
        XmlTextToInt(element.attribute(QStringLiteral("ActivePolynomialCalID")), activeID);
        // This has to follow the loop, because activation looks the id up among the entries just
        // read. Its result is ignored: a failure leaves the correction off without failing the
        // load.
        Activate(activeID);
    }
    if (element.hasAttribute(QStringLiteral("UseRawValues"))) {
        ReadBoolAttribute(element, QStringLiteral("UseRawValues"), mUseRawValues);
    }
    return true;
}
