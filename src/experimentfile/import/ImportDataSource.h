#pragma once

#include "core/format/ZNumberFormatter.h"

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <vector>

namespace ImportHelper {

class DataSet;

// A data source of an older experiment as the converters describe it: plain fields that are written
// once, as a "DataSource" element the repository's own readers take. Nothing here is registered with the
// running repository.
class DataSource
{
public:
    DataSource() = default;
    virtual ~DataSource() = default;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // The attributes only this kind of source carries; none for a plain source.
    virtual void WriteKindAttributes(QDomElement& element) const;

    int32_t mSourceKind = 0;
    QString mName;
    int32_t mDefaultUnit = -1;
    int32_t mBaseUnit = -1;
    QUuid mEUID;
    QString mCustomUnitText;
    int32_t mGenericType = 0;
    bool mVisible = true;
    bool mHasNumberFormatter = false;
    ZNumberFormatter mNumberFormatter;
    bool mHasDisplayDefaults = false;
    double mMinimumDisplayValue = 0.0;
    double mMaximumDisplayValue = 10.0;
    double mDefaultAccuracy = 0.0;
};

// An experimental constant: a value the user typed once.
class ExperimentalConstantDataSource : public DataSource
{
public:
    // "Value".
    void WriteKindAttributes(QDomElement& element) const override;

    double mValue = 0.0;
};

// A calculation whose result is one value.
class ImmediateCalculationDataSource : public DataSource
{
public:
    // "Value".
    void WriteKindAttributes(QDomElement& element) const override;

    double mValue = 0.0;
};

// A measurement with one data set per run; it owns its data sets.
class DataMeasurement : public DataSource
{
public:
    DataMeasurement();
    ~DataMeasurement() override;

    // "DataGroup" 1.
    void WriteKindAttributes(QDomElement& element) const override;
    // One "DataSet" element per data set, in list order, with its symbol and stored values.
    virtual void WriteDataSets(QDomElement& sourceElement) const;

    // Takes ownership; the data set as it now stands in the list (null for a null argument).
    DataSet* AddDataSet(std::unique_ptr<DataSet> dataSet);
    // Null outside the list.
    DataSet* GetDataSet(int index) const;
    int GetDataSetCount() const { return static_cast<int>(mDataSets.size()); }

protected:
    std::vector<std::unique_ptr<DataSet>> mDataSets;
};

// A typed-in column (source kind 1001); user data type 2 marks a text column.
class UserEnteredMeasurement : public DataMeasurement
{
public:
    UserEnteredMeasurement();

    // "DataGroup", "UserDataType2", "UserBuffStorageType", the run-following flags and
    // "AutoDetectNumberFormat", in that order.
    void WriteKindAttributes(QDomElement& element) const override;
    // Data sets of a column that tracks runs are written as run data sets (group 1), the group the engine's
    // run-following columns and the calculations over them read.
    void WriteDataSets(QDomElement& sourceElement) const override;
    // Sets explicit run following: tracking and creation follow track, the other two flags as given.
    void SetRunTracking(bool track, bool deletionFollowsRuns, bool newDataSetCopiesPrior);

    int32_t mUserDataType = 1;
    bool mAutoDetectNumberFormat = true;
    bool mDataSetsTrackRuns = false;
    bool mExplicitRunFollowing = false;
    bool mDataSetCreationFollowsRuns = false;
    bool mDataSetDeletionFollowsRuns = false;
    bool mNewDataSetCopiesPriorDataSet = false;
};

// A calculated measurement: its data sets carry attributes only, the engine computes the values again.
class CalculationMeasurement : public DataMeasurement
{
public:
    // "DataGroup": 7 for source kind 1005, else the data group.
    void WriteKindAttributes(QDomElement& element) const override;
    // One "DataSetAttributes" element per data set, no values.
    void WriteDataSets(QDomElement& sourceElement) const override;
    // The group of the measurement and of every data set; groups 2 and 10 with a single data set make
    // that data set group number 1.
    void SetDataGroup(int32_t group);
    int32_t GetDataGroup() const { return mDataGroup; }

private:
    int32_t mDataGroup = 1;
};

// Appends a "DataSource" element with the common attributes, then the kind's; the new element.
QDomElement WriteDataSourceElement(const DataSource& source, QDomElement& parent);
// The same, followed by the measurement's data sets; the new element.
QDomElement WriteMeasurementElement(const DataMeasurement& measurement, QDomElement& parent);

} // namespace ImportHelper
