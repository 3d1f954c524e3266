/*
 * Turns stored run values into display text, finds the runs that match given values, checks the
 * values of a parameter and writes a debug dump. A read by number fetches the stored value by run
 * id, then swaps sensor rates or the mode for text built from the process-wide format and names
 * set beforehand. The numeric checks share one walk, VisitValues, and differ in the visitor they
 * pass, which can end the walk early.
 */
#include "data/parameters/ZDataParameterManager.h"

#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/values/SamplingRate.h"
#include "data/parameters/ParameterValues.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include <QDebug>
#include <QMap>

#include <algorithm>

namespace {

// Process-wide, set by the page's language; read on the data-engine worker only.
QMap<int32_t, QString>& ModeNames()
{
    static QMap<int32_t, QString> names;
    return names;
}

QString& RateLineFormat()
{
    // %1 becomes the sensor name and %2 its rate, so a format set in its place needs both markers.
    static QString format = QStringLiteral("%1: %2");
    return format;
}

// The value is a map from sensor id text to sample period; a value that is no map yields an empty
// text. With the default format, two known sensors A and B give "A: rate;B: rate", in key order.
QString RatesDisplayText(const QVariant& value)
{
    const QVariantMap rates = value.toMap();
    // Without hardware no sensor is found, so the result is empty rather than an error.
    const Halyx::IHalyx* hardware = Halyx::GetHalyx();
    QString text;
    for (auto it = rates.constBegin(); it != rates.constEnd(); ++it) {
        const Halyx::ISensor* sensor = hardware ? hardware->FindSensorByUuid(QUuid(it.key())) : nullptr;
        if (sensor == nullptr) {
            continue;
        }
        // The stored figure is a period: 0.05 means 0.05 s between samples, so the unit must go
        // with it.
        const SamplingRate rate(it.value().toDouble(), UnitCode::Seconds);
        QString line = RateLineFormat().arg(sensor->GetName(), rate.ToDisplayText(1, 2));
        if (std::next(it) != rates.constEnd()) {
            line += QLatin1Char(';');
        }
        text += line;
    }
    return text;
}

} // namespace

void ZDataParameterManager::SetRateLineFormat(const QString& format)
{
    RateLineFormat() = format;
}

// A second name for a mode replaces the first. Names for modes outside 0 to 4 are kept, but the
// reader below does not use them.
void ZDataParameterManager::SetModeName(int32_t mode, const QString& name)
{
    ModeNames().insert(mode, name);
}

int ZDataParameterManager::GetRunParameterValueByNumber(QVariant& value, uint32_t runNumber,
                                                        const QUuid& id) const
{
    if (!mRunGroup) {
        return ZData::ParameterResult::NoGroup;
    }
    // Copy the request first, because the next call writes the stored value over it.
    const QString request = value.toString();
    const int result = GetRunParameterValue(value, GetRunId(runNumber), id);
    if (result != ZData::ParameterResult::Done || request == QLatin1String("NoFormat")) {
        return result;
    }
    if (id == FixedIds::kRatesParameterID) {
        value = RatesDisplayText(value);
    } else if (id == FixedIds::kModeParameterID) {
        const int mode = value.toInt();
        // A mode outside 0 to 4, or one without a registered name, keeps its stored value: 7 stays
        // 7.
        if (mode >= 0 && mode <= 4 && ModeNames().contains(mode)) {
            value = ModeNames().value(mode);
        }
    }
    return result;
}

// A run must match every pair, so empty criteria match each run reached through the number index.
QList<uint32_t> ZDataParameterManager::FindRunNumbers(const ZData::ParameterCriteria& criteria) const
{
    QList<uint32_t> numbers;
    if (!mRunGroup) {
        return numbers;
    }
    for (const auto& pair : criteria) {
        // An undefined parameter can match no run, so the search ends with an empty list instead
        // of ignoring the pair.
        if (!mRunGroup->HasParameter(pair.first)) {
            return numbers;
        }
    }
    // Where rows share a number, just the one in the index is tested. Unlike VisitValues, this
    // loop does not leave out the monitor run.
    for (uint32_t n : mRunGroup->GetAltKeyValues(FixedIds::kRunNumberParameterID)) {
        const ParameterRow* row = mRunGroup->GetRowByAltKey(FixedIds::kRunNumberParameterID, n);
        if (row == nullptr) {
            continue;
        }
        const bool matches = std::all_of(criteria.begin(), criteria.end(), [row](const auto& pair) {
            return row->value(pair.first) == pair.second;
        });
        if (matches) {
            numbers.append(row->value(FixedIds::kRunNumberParameterID).toUInt());
        }
    }
    return numbers;
}

// Calls visit(value, group, rowKey) for the valid values of a parameter: live rows in key order (not the
// monitor run), then presets whose trial has no runs; stops when visit returns false.
template <typename Visit> void ZDataParameterManager::VisitValues(const QUuid& id, Visit visit) const
{
    const ZParameterGroup* group = GroupOf(id);
    if (group == nullptr) {
        return;
    }
    for (const QUuid& rowKey : group->GetRowKeys()) {
        if (rowKey == kMonitorRunId) {
            continue;
        }
        // The keys are a copy taken before the loop, so visit must not remove rows; GetRow would
        // then return null here.
        const QVariant value = group->GetRow(rowKey)->value(id);
        if (value.isValid() && !visit(value, group, rowKey)) {
            return;
        }
    }
    const QMap<QUuid, QVariant>& presets = group->GetDefinition(id)->presets;
    for (auto it = presets.constBegin(); it != presets.constEnd(); ++it) {
        const uint32_t trial = GetTrialNumber(it.key());
        // A key that belongs to no numbered trial gives 0 and its preset is still visited; a trial
        // with at least one run has its preset passed over.
        if (trial != 0 && GetRunCountOfTrial(trial) != 0) {
            continue;
        }
        // The null row id tells the visitor that the value is a preset, not a row's.
        if (it.value().isValid() && !visit(it.value(), group, QUuid())) {
            return;
        }
    }
}

int ZDataParameterManager::FindNonNumericValue(const QUuid& id, int32_t& number) const
{
    int result = ZData::ParameterResult::NoGroup;
    VisitValues(id, [&](const QVariant& value, const ZParameterGroup* group, const QUuid& rowKey) {
        if (ParameterValues::IsNumber(value)) {
            return true;
        }
        // A preset has no row number, so 0 stands for it in the trial group and -1 in the run
        // group.
        if (group->GetKind() == ZData::ParameterGroupKind::Trial) {
            number = rowKey.isNull() ? 0 : static_cast<int32_t>(GetTrialNumber(rowKey));
        } else {
            number = rowKey.isNull() ? -1 : static_cast<int32_t>(GetRunNumber(rowKey));
        }
        result = ZData::ParameterResult::Done;
        return false;
    });
    return result;
}

int32_t ZDataParameterManager::GetParameterDecimalPlaces(const QUuid& id) const
{
    // Grows to the largest count found: values with 1, 3 and 2 places give 3. Values that
    // DecimalPlaces rejects are passed over, and 0 is the answer when nothing counts.
    int32_t places = 0;
    VisitValues(id, [&](const QVariant& value, const ZParameterGroup*, const QUuid&) {
        int decimals = 0;
        if (ParameterValues::DecimalPlaces(value, decimals)) {
            places = std::max(places, static_cast<int32_t>(decimals));
        }
        return true;
    });
    return places;
}

void ZDataParameterManager::DumpParameters() const
{
    qDebug().noquote() << "--------- DUMPING RUN PARAMETERS --------";
    if (mRunGroup) {
        for (int32_t n : GetRunNumbers()) {
            DumpRow(mRunGroup.get(), FixedIds::kRunNumberParameterID, static_cast<uint32_t>(n));
        }
    }
    if (mTrialGroup) {
        qDebug().noquote() << "--------- DUMPING TRIAL PARAMETERS --------";
        for (int32_t n : GetTrialNumbers()) {
            DumpRow(mTrialGroup.get(), FixedIds::kTrialNumberParameterID, static_cast<uint32_t>(n));
        }
    }
    qDebug().noquote() << "--------- DUMPING PARAMETERS COMPLETE --------";
}

void ZDataParameterManager::DumpRunParameters(uint32_t runNumber) const
{
    if (mRunGroup) {
        DumpRow(mRunGroup.get(), FixedIds::kRunNumberParameterID, runNumber);
    }
}

void ZDataParameterManager::DumpRow(const ZParameterGroup* group, const QUuid& numberId,
                                    uint32_t number) const
{
    const ParameterRow* row = group->GetRowByAltKey(numberId, number);
    if (row == nullptr) {
        qDebug().noquote()
            << QStringLiteral(
                   "Altkey type or value not found for RunParameterGroup, altkey type %1, value = %2")
                   .arg(numberId.toString())
                   .arg(number);
        return;
    }
    const QString heading = numberId == FixedIds::kRunNumberParameterID
                                ? QStringLiteral("RunParameters for Run #%1:")
                                : QStringLiteral("DataParameters for Trial #%1:");
    qDebug().noquote() << heading.arg(number);
    // Walking the definitions rather than the row prints a parameter the row lacks as NULL instead
    // of dropping it.
    for (const auto& entry : group->GetDefinitions()) {
        const QVariant value = row->value(entry.first);
        const QString text = value.isNull() ? QStringLiteral("NULL") : value.toString();
        qDebug().noquote() << QStringLiteral("    %1: %2").arg(entry.second.name, text);
        if (entry.first != FixedIds::kRatesParameterID) {
            continue;
        }
        // Checked before toMap, which would turn another type into an empty map and hide the
        // mismatch.
        if (value.type() != QVariant::Map) {
            qDebug().noquote() << "        ERROR: Run Parameter is wrong type.";
            continue;
        }
        const QVariantMap rates = value.toMap();
        for (auto it = rates.constBegin(); it != rates.constEnd(); ++it) {
            qDebug().noquote() << QStringLiteral("        SensorID: %1, SamplePeriod: %2")
                                      .arg(it.key(), it.value().toString());
        }
    }
}
