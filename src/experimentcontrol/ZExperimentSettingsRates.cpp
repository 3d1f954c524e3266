/*
 * Works out which sampling rates a page and its sensors may use, and moves rates within those
 * limits. Rates may carry different units, so comparisons go through PeriodOf: a longer period in
 * seconds is a slower rate. The standard table runs from slow to fast, and the allowed and group
 * lists are cut from it in the same order, which the stepping functions rely on. Sensor events
 * arrive at UpdateCommonRate, which narrows the range, rebuilds the allowed list and then sets the
 * common rate. SetSensorRates is the path to the hardware; what it may do depends on the control's
 * mode and on which page is active.
 */
#include "core/numerics/FloatChecks.h"
#include "core/constants/ProcessConstants.h"
#include "experimentcontrol/ExperimentControlState.h"
#include "experimentcontrol/SensorPeriodRange.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentcontrol/ZExperimentSettings.h"
#include "experimentcontrol/ZTriggerManager.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/ISensor.h"

#include "datasheets/ZDatasheetDatabase.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// This is 2^-52, the gap between 1.0 and the next double, so it absorbs only the rounding of a
// unit conversion and keeps distinct table entries apart.
constexpr double kRateTolerance = 2.220446049250313e-16;

// Two parallel lists: periods[i] is rates[i] in seconds, so range searches need no unit
// conversion.
struct StandardTable
{
    QVector<SamplingRate> rates;
    QVector<double> periods;
};

const StandardTable& Standard()
{
    // A function-local static is built by the first caller and exactly once, even when several
    // threads arrive together. The table is constant from then on, so references to it stay valid.
    static const StandardTable table = [] {
        StandardTable t;
        const auto add = [&t](double value, UnitType unit) {
            t.rates.append(SamplingRate(value, unit));
            t.periods.append(ZExperimentSettings::PeriodOf(t.rates.last()));
        };
        // Entries must be added from slow to fast, because StandardSlice runs binary searches over
        // the periods. A new value has to go in at its place in that order.
        for (double v : {24.0, 12.0, 4.0, 3.0, 2.0, 1.0}) {
            add(v, UnitCode::Hours);
        }
        for (double v : {30.0, 15.0, 10.0, 5.0, 2.0, 1.0}) {
            add(v, UnitCode::Minutes);
        }
        // The seconds stop at 2 because one second is entered below as 1 Hz. In the same way 1000
        // Hz appears only as 1 kHz and 1000 kHz only as 1 MHz, so no period occurs twice.
        for (double v : {30.0, 15.0, 10.0, 5.0, 2.0}) {
            add(v, UnitCode::Seconds);
        }
        for (double v : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 40.0, 50.0, 100.0, 200.0, 250.0, 500.0}) {
            add(v, UnitCode::Hertz);
        }
        for (UnitType unit : {UnitType(UnitCode::KiloHertz), UnitType(UnitCode::MegaHertz)}) {
            for (double v :
                 {1.0, 2.0, 2.5, 4.0, 5.0, 10.0, 20.0, 25.0, 40.0, 50.0, 100.0, 200.0, 250.0, 400.0, 500.0}) {
                add(v, unit);
            }
        }
        add(1.0, UnitCode::GigaHertz);
        return t;
    }();
    return table;
}

// Without a datasheet database the answer is false, and the sensor then counts for both ends of
// the common range.
bool InGroup30(const Halyx::ISensor& sensor)
{
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    return database != nullptr && database->IsSensorInGroup(sensor.GetSensorID(), 30);
}

// Without a hardware root the list is empty, which leaves CommonRateRange at the full span of the
// table.
Halyx::SensorList OnSensors()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->GetConnectedEnabledSensors() : Halyx::SensorList();
}

// The active page decides here, not the page whose rates are being computed, since the range
// functions that use this are static.
bool ActiveSettingsMonitorFast()
{
    const ZExperimentSettings* active = ZExperimentControl::GetInstance()->GetActiveSettings();
    return active != nullptr && active->GetRecordingMode() == ZExperimentSettings::FastMonitor;
}

SamplingRate Seconds(double period)
{
    return SamplingRate(period, UnitCode::Seconds);
}

void NotifyRateChangeWhileSampling()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    if (ZData::IRepositoryRunControl* runs = repository != nullptr ? repository->GetRunControl() : nullptr) {
        runs->MarkRecordingDataSets();
    }
}

} // namespace

void ZExperimentSettings::BuildStandardRates()
{
    // Fills the table now instead of at the first lookup; calling this again does not rebuild it.
    Standard();
    // The shared default settings start at the slowest default rate of the sensors there are. The
    // program starts its control once; a control started again in one process gets them anew too.
    if (ZExperimentSettings* defaults = ZExperimentControl::GetInstance()->GetSettings(0)) {
        defaults->SetCommonRate(GetDefaultCommonRate());
    }
}

const QVector<SamplingRate>& ZExperimentSettings::GetStandardRatesTable()
{
    return Standard().rates;
}

const QVector<double>& ZExperimentSettings::GetStandardPeriods()
{
    return Standard().periods;
}

void ZExperimentSettings::StandardSlice(double slowest, double fastest, int& first, int& end)
{
    // Periods fall along the table; a NaN bound leaves the slice empty.
    const QVector<double>& periods = GetStandardPeriods();
    const auto begin = periods.cbegin();
    // Skips the periods longer than the slowest bound. The test is written as a negation so that a
    // NaN bound skips the whole table, where a plain p > slowest would stop at once.
    const auto from =
        std::partition_point(begin, periods.cend(), [slowest](double p) { return !(slowest >= p); });
    // The search starts at from, so end is never below first, even when the two bounds are
    // crossed. With bounds of 10 s and 0.5 s the slice is 14 to 19: 10 s, 5 s, 2 s, 1 Hz and 2 Hz.
    const auto to = std::partition_point(from, periods.cend(), [fastest](double p) { return p >= fastest; });
    first = static_cast<int>(from - begin);
    end = static_cast<int>(to - begin);
}

double ZExperimentSettings::PeriodOf(const SamplingRate& rate)
{
    if (rate.GetUnitType() == UnitCode::Seconds) {
        return rate.GetValue().GetRealOrNaN();
    }
    // ConvertTo changes the object it is called on, so the caller's rate is copied first and keeps
    // its unit.
    SamplingRate copy(rate);
    if (!copy.ConvertTo(UnitCode::Seconds)) {
        // NaN makes each ordering comparison false, so a rate that has no period is neither slower
        // nor faster than another.
        return std::numeric_limits<double>::quiet_NaN();
    }
    return copy.GetValue().GetRealOrNaN();
}

bool ZExperimentSettings::IsSlowerThan(const SamplingRate& a, const SamplingRate& b)
{
    // For example, 10 s against 1 Hz compares 10 > 1, so 10 s is the slower one.
    return PeriodOf(a) > PeriodOf(b);
}

bool ZExperimentSettings::IsSlowerOrEqual(const SamplingRate& a, const SamplingRate& b)
{
    return PeriodOf(a) >= PeriodOf(b);
}

bool ZExperimentSettings::AreRatesEqual(const SamplingRate& a, const SamplingRate& b)
{
    return CompareWithTolerance(PeriodOf(a), PeriodOf(b), kRateTolerance) == 0;
}

bool ZExperimentSettings::ContainsRate(const QVector<SamplingRate>& list, const SamplingRate& rate)
{
    for (const SamplingRate& entry : list) {
        if (AreRatesEqual(entry, rate)) {
            return true;
        }
    }
    return false;
}

// Finds the longest default period among the connected sensors. Defaults of 0.05 s, 1 s and 0.1 s
// give 1 s, which is returned as 1 Hz.
SamplingRate ZExperimentSettings::GetDefaultCommonRate()
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const Halyx::SensorList sensors = root != nullptr ? root->GetConnectedSensors() : Halyx::SensorList();
    if (sensors.isEmpty()) {
        return GetDefaultSamplingRate();
    }
    SamplingRate result(GetHighestSamplingRate());
    bool counted = false;
    for (const Halyx::ISensor* sensor : sensors) {
        // A sensor without a default period has no say; the fast limit is no rate to sample at.
        const double period = sensor->GetDefaultSamplePeriod();
        if (!std::isfinite(period) || period <= 0.0) {
            continue;
        }
        SamplingRate r = Seconds(period);
        // One second is written as 1 Hz to match the unit the standard table uses for that period.
        if (AreRatesEqual(r, Seconds(1.0))) {
            r = SamplingRate(1.0, UnitCode::Hertz);
        }
        if (IsSlowerThan(r, result)) {
            result = r;
            counted = true;
        }
    }
    // The flag stays false when no sensor gave a usable period slower than the starting value. The
    // general default is returned then, as it is with no sensors at all.
    return counted ? result : GetDefaultSamplingRate();
}

SamplingRate ZExperimentSettings::getFastestCommonSamplingRate()
{
    SamplingRate slowest;
    SamplingRate fastest;
    CommonRateRange(slowest, fastest);
    return fastest;
}

SamplingRate ZExperimentSettings::getSlowestCommonSamplingRate()
{
    SamplingRate slowest;
    SamplingRate fastest;
    CommonRateRange(slowest, fastest);
    return slowest;
}

// The slowest and the fastest rate that every sensor that is on can take, in one pass over them. Sensors of
// group 30 count for the slowest rate only.
void ZExperimentSettings::CommonRateRange(SamplingRate& slowest, SamplingRate& fastest)
{
    CommonRateRange(OnSensors(), slowest, fastest);
}

// Starts from the whole table, 24 h to 1 GHz, and narrows it to the overlap of the sensors'
// ranges: the shortest of their slowest periods and the longest of their fastest ones. Sensors
// with 10 s to 0.01 s and 60 s to 0.1 s give 10 s to 0.1 s. Without an overlap the slowest period
// ends up shorter than the fastest, and the slice cut from it is empty.
void ZExperimentSettings::CommonRateRange(const QVector<Halyx::ISensor*>& on, SamplingRate& slowest,
                                          SamplingRate& fastest)
{
    const QVector<SamplingRate>& table = GetStandardRatesTable();
    slowest = table.first();
    fastest = table.last();
    // The periods are tracked beside the rates so that the loop compares plain doubles.
    double slowestPeriod = GetStandardPeriods().first();
    double fastestPeriod = GetStandardPeriods().last();
    const bool burst = ActiveSettingsMonitorFast();
    for (const Halyx::ISensor* sensor : on) {
        if (!sensor->IsActive()) {
            qDebug().noquote() << "ZExperimentSettings::getSlowestCommonSamplingRate Sensor"
                               << sensor->GetName() << "skipped";
            if (!InGroup30(*sensor)) {
                qDebug().noquote() << "ZExperimentSettings::getFastestCommonSamplingRate Sensor"
                                   << sensor->GetName() << "skipped";
            }
            continue;
        }
        SensorPeriodRange range;
        // A sensor whose range cannot be read puts no limit on the others.
        if (!SensorPeriodRange::Read(*sensor, burst, range)) {
            continue;
        }
        // A slowest period of zero or less is taken as no limit.
        if (range.slowest > 0.0 && slowestPeriod > range.slowest) {
            slowestPeriod = range.slowest;
            slowest = Seconds(range.slowest);
        }
        if (range.fastest > fastestPeriod && !InGroup30(*sensor)) {
            fastestPeriod = range.fastest;
            fastest = Seconds(range.fastest);
        }
    }
}

void ZExperimentSettings::RebuildAllowedCommonRates()
{
    SamplingRate slowest;
    SamplingRate fastest;
    CommonRateRange(slowest, fastest);
    RebuildAllowedCommonRates(slowest, fastest);
}

void ZExperimentSettings::RebuildAllowedCommonRates(const SamplingRate& slowestRate,
                                                    const SamplingRate& fastestRate)
{
    // The table runs from slow to fast: the allowed rates are one slice of it.
    int first = 0;
    int end = 0;
    StandardSlice(PeriodOf(slowestRate), PeriodOf(fastestRate), first, end);
    const QVector<SamplingRate>& table = GetStandardRatesTable();
    // Entries of the table differ, so the size and the first entry name the slice.
    if (mAllowedCommonRates.size() == end - first &&
        (first == end || (mAllowedCommonRates.first().GetUnitType() == table[first].GetUnitType() &&
                          mAllowedCommonRates.first().GetValue() == table[first].GetValue()))) {
        // The list already holds this slice, so it is left untouched.
        return;
    }
    mAllowedCommonRates.resize(end - first);
    std::copy(table.cbegin() + first, table.cbegin() + end, mAllowedCommonRates.begin());
}

// Moves rate one entry faster in a list ordered from slow to fast. In {10 s, 5 s, 2 s}, 5 s
// becomes 2 s, 3 s becomes 2 s and 20 s becomes 10 s. From 2 s or faster there is no step: the
// result is false and rate keeps its value.
bool ZExperimentSettings::StepToFasterRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    if (list.isEmpty()) {
        return false;
    }
    // Listed rates are handled first because SnapToFasterRate treats its bounds as inclusive and
    // would return 5 s for 5 s, so the step would stall.
    if (ContainsRate(list, rate)) {
        for (int i = 0; i < list.size(); ++i) {
            if (AreRatesEqual(list[i], rate)) {
                if (i + 1 >= list.size()) {
                    return false;
                }
                rate = list[i + 1];
                return true;
            }
        }
    }
    if (IsSlowerThan(rate, list.first())) {
        rate = list.first();
        return true;
    }
    if (IsSlowerThan(list.last(), rate)) {
        return false;
    }
    return SnapToFasterRate(list, rate);
}

// The mirror of StepToFasterRate: in {10 s, 5 s, 2 s}, 5 s becomes 10 s, 3 s becomes 5 s and 1 s
// becomes 2 s. From 10 s or slower it returns false and leaves rate alone.
bool ZExperimentSettings::StepToSlowerRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    if (list.isEmpty()) {
        return false;
    }
    if (ContainsRate(list, rate)) {
        for (int i = list.size() - 1; i >= 0; --i) {
            if (AreRatesEqual(list[i], rate)) {
                if (i < 1) {
                    return false;
                }
                rate = list[i - 1];
                return true;
            }
        }
    }
    if (IsSlowerThan(rate, list.first())) {
        return false;
    }
    if (IsSlowerThan(list.last(), rate)) {
        rate = list.last();
        return true;
    }
    return SnapToSlowerRate(list, rate);
}

bool ZExperimentSettings::SnapToFasterRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    // One entry forms no interval for a rate to lie in. An empty list ends the same way, as the
    // loop does not run.
    if (list.size() == 1) {
        return false;
    }
    for (int i = 1; i < list.size(); ++i) {
        if (IsSlowerOrEqual(list[i - 1], rate) && IsSlowerOrEqual(rate, list[i])) {
            rate = list[i];
            return true;
        }
    }
    return false;
}

bool ZExperimentSettings::SnapToSlowerRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    if (list.size() == 1) {
        return false;
    }
    for (int i = 1; i < list.size(); ++i) {
        SamplingRate slower(list[i - 1]);
        SamplingRate faster(list[i]);
        // Both neighbours are converted to the unit of rate, so the result keeps the caller's
        // unit: 0.3 s between 2 Hz and 5 Hz becomes 0.5 s, not 2 Hz.
        slower.ConvertTo(rate.GetUnitType());
        faster.ConvertTo(rate.GetUnitType());
        if (IsSlowerOrEqual(slower, rate) && IsSlowerOrEqual(rate, faster)) {
            rate = slower;
            return true;
        }
    }
    return false;
}

// Unlike StepToFasterRate, this does not pull in a rate from outside the list. In {10 s, 5 s, 2
// s}, 10 s becomes 5 s and 3 s becomes 2 s, while 20 s gives false.
bool ZExperimentSettings::NextFasterListRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    if (list.size() < 2) {
        return false;
    }
    for (int i = 1; i < list.size(); ++i) {
        if (AreRatesEqual(list[i - 1], rate) ||
            (IsSlowerThan(list[i - 1], rate) && IsSlowerThan(rate, list[i]))) {
            rate = list[i];
            return true;
        }
    }
    return false;
}

bool ZExperimentSettings::NextSlowerListRate(const QVector<SamplingRate>& list, SamplingRate& rate)
{
    if (list.size() < 2) {
        return false;
    }
    for (int i = 1; i < list.size(); ++i) {
        if (AreRatesEqual(list[i], rate) ||
            (IsSlowerOrEqual(list[i - 1], rate) && IsSlowerOrEqual(rate, list[i]))) {
            rate = list[i - 1];
            return true;
        }
    }
    return false;
}

// Takes the rate as given, without checking it against the allowed list, and announces it even
// when it equals the old one. The sensors' own rates are not set here.
void ZExperimentSettings::SetCommonRate(const SamplingRate& rate)
{
    mCommonRate = rate;
    mCommonRateSet = true;
    RaiseCommonRateChanged();
}

void ZExperimentSettings::IncreaseCommonRate()
{
    const int mode = ExperimentControlState::Mode();
    const ZExperimentSettings* running = ExperimentControlState::RunningSettings();
    const ZExperimentSettings* active = ZExperimentControl::GetInstance()->GetActiveSettings();
    // While the control is in modes 1 to 3 with the active page's settings, the request is dropped
    // without notice.
    if (mode >= 1 && mode <= 3 && running != nullptr && active != nullptr &&
        running->GetId() == active->GetId()) {
        return;
    }
    SamplingRate rate = mCommonRate;
    // The step works on a local copy, so at the end of the list the common rate stays as it is and
    // no event is raised.
    if (StepToFasterRate(QVector<SamplingRate>(mAllowedCommonRates), rate)) {
        SetCommonRate(rate);
    }
}

void ZExperimentSettings::DecreaseCommonRate()
{
    const int mode = ExperimentControlState::Mode();
    const ZExperimentSettings* running = ExperimentControlState::RunningSettings();
    const ZExperimentSettings* active = ZExperimentControl::GetInstance()->GetActiveSettings();
    if (mode >= 1 && mode <= 3 && running != nullptr && active != nullptr &&
        running->GetId() == active->GetId()) {
        return;
    }
    SamplingRate rate = mCommonRate;
    if (StepToSlowerRate(QVector<SamplingRate>(mAllowedCommonRates), rate)) {
        SetCommonRate(rate);
    }
}

// The answer depends on the control's mode and this page alone; both parameters are ignored. Mode
// 0 accepts changes for the active page, and modes 1 to 3 refuse them for every page.
bool ZExperimentSettings::AcceptsRateChanges(const Halyx::ISensor*, const SamplingRate*) const
{
    switch (ExperimentControlState::Mode()) {
    case 0:
        return IsActiveSettings();
    case 1:
    case 2:
    case 3:
        return false;
    case 4:
        // A trigger watching a calculation would see its input's timing change under it.
        for (const ZTriggerManager* trigger :
             ZExperimentControl::GetInstance()->GetTriggers(static_cast<int32_t>(mId))) {
            if (trigger != nullptr && trigger->GetHasCalculationInput()) {
                return false;
            }
        }
        return true;
    default:
        return true;
    }
}

bool ZExperimentSettings::CanIncreaseCommonRate() const
{
    // A trial step on a copy answers the question without changing the common rate.
    SamplingRate rate = mCommonRate;
    return AcceptsRateChanges() && StepToFasterRate(mAllowedCommonRates, rate);
}

bool ZExperimentSettings::CanDecreaseCommonRate() const
{
    SamplingRate rate = mCommonRate;
    return AcceptsRateChanges() && StepToSlowerRate(mAllowedCommonRates, rate);
}

// Narrower than AcceptsRateChanges: in mode 4 the running page must also be the active one.
// SetSensorRates can therefore store a rate in the sensor settings without programming the sensor.
bool ZExperimentSettings::CanApplyRatesToHardware() const
{
    const int mode = ExperimentControlState::Mode();
    if (mode == 0) {
        return true;
    }
    const ZExperimentSettings* running = ExperimentControlState::RunningSettings();
    const ZExperimentSettings* active = ZExperimentControl::GetInstance()->GetActiveSettings();
    return mode == 4 && running != nullptr && active != nullptr && running->GetId() == active->GetId();
}

// Applies the sensors' limits one after another, each to the result of the one before. A rate of
// 0.001 s with fastest periods of 0.01 s and 0.05 s ends at 0.05 s. If the ranges do not overlap,
// the last sensor in the list decides.
bool ZExperimentSettings::ClampToSensorRanges(const QVector<Halyx::ISensor*>& sensors,
                                              SamplingRate& rate) const
{
    bool changed = false;
    for (const Halyx::ISensor* sensor : sensors) {
        SensorPeriodRange range;
        if (sensor == nullptr || !sensor->IsTurnedOn() || !SensorPeriodRange::Read(*sensor, true, range)) {
            continue;
        }
        if (range.slowest > 0.0 && PeriodOf(rate) > range.slowest) {
            rate = Seconds(range.slowest);
            changed = true;
        }
        if (range.fastest > PeriodOf(rate)) {
            rate = Seconds(range.fastest);
            changed = true;
        }
    }
    return changed;
}

void ZExperimentSettings::SetSensorRate(Halyx::ISensor* sensor, SamplingRate& rate)
{
    SetSensorRates(QVector<Halyx::ISensor*>{sensor}, rate);
}

void ZExperimentSettings::SetSensorRates(const QVector<Halyx::ISensor*>& sensors, SamplingRate& rate)
{
    // The counter is above zero while a call is at work, so a handler of the events raised below
    // cannot start a second round of programming.
    if (!AcceptsRateChanges() || mRateReentry != 0) {
        return;
    }
    // The rate may come from a page request: only a positive, finite period reaches the hardware.
    const double period = PeriodOf(rate);
    if (!std::isfinite(period) || period <= 0.0) {
        qWarning().noquote() << QStringLiteral(
                                    "Sampling rate %1 refused: its period is not a positive number")
                                    .arg(rate.ToDebugString());
        return;
    }
    ++mRateReentry;
    // Only a common rate is clamped beforehand. Without one, the requested period goes to the
    // sensor as it is.
    if (mUseCommonRate) {
        ClampToSensorRanges(sensors, rate);
    }
    Halyx::IHalyx* root = Halyx::GetHalyx();
    const bool sampling = root != nullptr && root->IsSampling();
    const bool apply = CanApplyRatesToHardware();
    // Sampling is stopped once for the whole list, not per sensor, and only when the hardware will
    // really be programmed. The start after the loop tests the same two values, so the calls stay
    // paired.
    if (sampling && apply) {
        root->StopSampling(false, false);
    }
    for (Halyx::ISensor* sensor : sensors) {
        if (sensor == nullptr) {
            continue;
        }
        ZSensorSettings* settings = mSensorSettings.value(sensor->GetEUID(), nullptr);
        if (settings == nullptr) {
            continue;
        }
        if (apply) {
            const double requested = PeriodOf(rate);
            sensor->SetSamplePeriod(requested);
            // The period the sensor reports replaces the requested one, for the caller and for the
            // sensors that follow. If 0.03 s is asked for and the first sensor reports 0.032 s,
            // the next one is asked for 0.032 s.
            rate = Seconds(sensor->GetSamplePeriod(true));
            // The runs being recorded check their timing again from the next value on.
            if (sampling) {
                NotifyRateChangeWhileSampling();
            }
        }
        // The settings record the rate even when the hardware was not touched.
        settings->SetSamplingRate(SamplingRate(rate));
    }
    if (sampling && apply) {
        root->StartSampling(false);
    }
    // One event covers the whole list, so it carries a null uid and the rate left after the last
    // sensor.
    Conditions::ZSensorSamplingRateEventArgs args(QUuid(), rate, rate, this);
    SensorSamplingRateChanged.Raise(*ZExperimentControl::GetInstance(), args);
    RaiseSettingsChanged();
    // Released only after both notifications, so calls made from their handlers are still dropped.
    --mRateReentry;
}

bool ZExperimentSettings::AllSensorsShareOneRate(SamplingRate& rate) const
{
    // With fewer than two sensors there is nothing to share, so the answer is false and rate is
    // not written.
    if (mSensorSettings.size() < 2) {
        return false;
    }
    const SamplingRate first = mSensorSettings.first()->GetSamplingRate();
    for (const ZSensorSettings* settings : mSensorSettings) {
        if (!AreRatesEqual(settings->GetSamplingRate(), first)) {
            return false;
        }
    }
    rate = first;
    return true;
}

// Brings the common rate back into range after a sensor or mode change, by a rule that depends on
// the kind of change. The allowed list is rebuilt first, so it is current even when the method
// returns early without touching the rate or raising events.
void ZExperimentSettings::UpdateCommonRate(UpdateKind kind, Halyx::ISensor* sensor)
{
    const Halyx::SensorList on = OnSensors();
    SamplingRate slowest;
    SamplingRate fastest;
    CommonRateRange(on, slowest, fastest);
    RebuildAllowedCommonRates(slowest, fastest);
    SamplingRate c = mCommonRate;
    if (on.isEmpty() || sensor == nullptr) {
        return;
    }
    // A single sensor needs no compromise, so the kind of change does not matter here: a rate
    // within its range stays, and one outside gives way to the sensor's default.
    if (on.size() == 1) {
        SamplingRate d = Seconds(sensor->GetDefaultSamplePeriod());
        if (AreRatesEqual(d, Seconds(1.0))) {
            d = SamplingRate(1.0, UnitCode::Hertz);
        }
        const int32_t id = sensor->GetSensorID();
        // These two sensor IDs take the default period, expressed in hertz, even when the current
        // rate would be in range.
        if (id == 2062 || id == 2063) {
            c = Seconds(on.first()->GetDefaultSamplePeriod()).ToHertz();
        } else if (IsSlowerThan(c, slowest) || IsSlowerThan(fastest, c)) {
            c = d;
        }
    } else {
        switch (kind) {
        case FastMonitorChanged:
        case ActiveSensorGivenUp:
            // When fast monitoring has just been left, the rate is only slowed to the new fastest
            // limit if it is beyond it. Entering that mode, or giving up the active sensor,
            // continues below with the sensor's own rate.
            if (kind == FastMonitorChanged && mRecordingMode != FastMonitor) {
                if (IsSlowerThan(fastest, mCommonRate)) {
                    c = fastest;
                }
                break;
            }
            if (const ZSensorSettings* settings = mSensorSettings.value(sensor->GetEUID(), nullptr)) {
                // The sensor's rate is adopted and then held within the common range: 0.001 s in a
                // range of 1 s to 0.01 s becomes 0.01 s.
                c = settings->GetSamplingRate();
                if (IsSlowerThan(c, slowest)) {
                    c = slowest;
                }
                if (IsSlowerThan(fastest, c)) {
                    c = fastest;
                }
            }
            break;
        case SensorAdded:
        case SensorAvailable: {
            if (!sensor->IsActive()) {
                return;
            }
            SensorPeriodRange range;
            // Only the arriving sensor's limits are tested, since it is the one that can newly
            // conflict with the rate in use.
            if (SensorPeriodRange::Read(*sensor, true, range)) {
                if (range.fastest > PeriodOf(mCommonRate)) {
                    c = Seconds(range.fastest);
                }
                if (range.slowest > 0.0 && PeriodOf(mCommonRate) > range.slowest) {
                    c = Seconds(range.slowest);
                }
            }
            break;
        }
        case SensorUnavailable:
            if (IsSlowerThan(fastest, mCommonRate)) {
                c = fastest;
            }
            if (PeriodOf(slowest) > 0.0 && IsSlowerThan(mCommonRate, slowest)) {
                c = slowest;
            }
            break;
        // The rate is kept, but it is still set again below, so listeners are told and can read
        // the rebuilt list.
        case SensorRemovedOrBack:
            break;
        }
    }
    // The rate is set before the range is announced, so handlers of the range event already find
    // the new rate.
    SetCommonRate(c);
    ExperimentControls::ZCommonSamplingRateRangeEventArgs range(slowest, fastest);
    ZExperimentControl* control = ZExperimentControl::GetInstance();
    control->CommonRateRangeChanged.Raise(*control, range);
}

void ZExperimentSettings::RebuildGroupRates()
{
    // These are periods, so lo starts as the longest and shrinks, while hi starts as the shortest
    // and grows. Members with 10 s to 0.5 s and 5 s to 0.1 s leave 5 s and 0.5 s, which selects 5
    // s, 2 s, 1 Hz and 2 Hz.
    double lo = GetStandardPeriods().first();
    double hi = GetStandardPeriods().last();
    for (const ZSensorSettings* member : mRateGroup) {
        SensorPeriodRange range;
        if (member->GetSensor() == nullptr || !SensorPeriodRange::Read(*member->GetSensor(), false, range)) {
            continue;
        }
        if (range.slowest > 0.0 && range.slowest < lo) {
            lo = range.slowest;
        }
        if (range.fastest > hi) {
            hi = range.fastest;
        }
    }
    mGroupRates.clear();
    const QVector<double>& periods = GetStandardPeriods();
    for (int i = 0; i < periods.size(); ++i) {
        if (lo >= periods[i] && periods[i] >= hi) {
            mGroupRates.append(GetStandardRatesTable()[i]);
        }
    }
}

bool ZExperimentSettings::SetRateGroup(const QList<QUuid>& uids)
{
    // All uids are checked before the old group is cleared, so a refusal leaves the group and its
    // rates intact.
    for (const QUuid& uid : uids) {
        if (!mSensorSettings.contains(uid)) {
            return false;
        }
    }
    mRateGroup.clear();
    for (const QUuid& uid : uids) {
        // The group borrows its pointers from the sensor settings, which own the objects. An entry
        // must leave the group before its settings are deleted.
        mRateGroup.insert(uid, mSensorSettings.value(uid));
    }
    RebuildGroupRates();
    SamplingRate r = mCommonRate;
    // A common rate the group cannot take is replaced by the middle of its list: with four rates,
    // index 2, the third. If no rate suits the members, the common rate is used as it is.
    if (!mGroupRates.isEmpty() && !ContainsRate(mGroupRates, r)) {
        r = mGroupRates[mGroupRates.size() / 2];
    }
    for (ZSensorSettings* member : mRateGroup) {
        member->SetSamplingRate(r);
    }
    return true;
}

// Allowed in mode 0 on the active page only, which is stricter than the test for the common rate.
bool ZExperimentSettings::CanIncreaseGroupRate() const
{
    if (ExperimentControlState::Mode() != 0 || !IsActiveSettings() || mRateGroup.isEmpty()) {
        return false;
    }
    // The first member speaks for the group, because SetRateGroup gives its members one rate.
    SamplingRate rate = mRateGroup.first()->GetSamplingRate();
    return StepToFasterRate(mGroupRates, rate);
}

bool ZExperimentSettings::CanDecreaseGroupRate() const
{
    if (ExperimentControlState::Mode() != 0 || !IsActiveSettings() || mRateGroup.isEmpty()) {
        return false;
    }
    SamplingRate rate = mRateGroup.first()->GetSamplingRate();
    return StepToSlowerRate(mGroupRates, rate);
}
