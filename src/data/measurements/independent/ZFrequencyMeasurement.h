#pragma once

#include "data/measurements/independent/ZComputedAxisMeasurement.h"

#include <QString>
#include <QUuid>

#include <cstdint>

// The frequency axis: values 0, 0.1, 0.2, ... as many as the longest associated data set has. Abstract:
// nothing creates one, and the operations left pure here are for a concrete class to give.
class ZFrequencyMeasurement : public ZComputedAxisMeasurement
{
public:
    static constexpr int32_t kFrequencyGenericType = 3;
    // Hertz, the first unit of the frequency group.
    static constexpr int32_t kHertzUnit = 7936;

    explicit ZFrequencyMeasurement(const QUuid& euid);
    ~ZFrequencyMeasurement() override;

    using ZDataSourceBinding::GetName;

    // The long name of new frequency measurements, shared by the whole program.
    static QString GetFrequencyName();
    static void SetFrequencyName(const QString& name);

    // ---- Per-class answers ----
    int32_t GetDataSourceType() const override { return DataMeasSourceType::Frequency; }
    int32_t GetDataSourceCategory() const override { return DataSourceCategory::Frequency; }
    QUuid GetReplacementSourceID() const override = 0;
    QUuid GetReplacedSourceID() const override = 0;

    // ---- IDataMeasurement ----
    // An adapter over this axis for its own data-set id, owned by the caller; none for any other id.
    ZDataSetAdapter* CreateDataSetAdapter(const QUuid& id) override;

    // ---- IDataInfo ----
    // Always this literal, whatever the measurement's names.
    QString GetName() const override { return QStringLiteral("!Frequency!"); }
    bool IsRunDataSet() const override { return true; }
    bool IsTimeBased() const override { return false; }
    double GetDependentInterval() const override { return 0.0; }

    // ---- IDataRead ----
    // The longest followed data set; 0 without associations.
    uint32_t GetCount() const override { return LongestFollowedCount(false); }
    uint32_t GetTexts(uint32_t, uint32_t&, std::vector<ZStoredString>&) const override
    {
        return DataErrorCode::UndefinedResult;
    }
    uint32_t GetLastText(ZStoredString&) const override { return DataErrorCode::UndefinedResult; }
    uint32_t GetLastValue(ZStoredValue&) const override { return DataErrorCode::UndefinedResult; }
    uint32_t GetLatestText(ZStoredString&) const override { return DataErrorCode::UndefinedResult; }
    uint32_t GetLatestValue(ZStoredValue&) const override { return DataErrorCode::UndefinedResult; }

protected:
    double ValueAt(uint32_t index) const override { return static_cast<double>(index) / 10.0; }
};
