#include "experimentfile/import/ImportDataSource.h"

#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "core/xml/XmlNumberFormatter.h"
#include "experimentfile/import/ImportDataSet.h"

#include <QDomDocument>

namespace ImportHelper {

namespace {

// The repository reader takes a calculation of this kind as a model range, whose group is fixed.
constexpr int32_t kModelRangeKind = 1005;
constexpr int32_t kModelRangeDataGroup = 7;
constexpr int32_t kUserEnteredKind = 1001;

void WriteCommonAttributes(const DataSource& source, QDomElement& element)
{
    WriteIntAttribute(element, QStringLiteral("DataMeasSourceType"), source.mSourceKind);
    element.setAttribute(QStringLiteral("MeasurementName"), source.mName);
    element.setAttribute(QStringLiteral("LongName"), source.mName);
    element.setAttribute(QStringLiteral("ShortName"), QString());
    element.setAttribute(QStringLiteral("SymbolName"), QString());
    WriteIntAttribute(element, QStringLiteral("BaseUnit"), source.mBaseUnit);
    WriteIntAttribute(element, QStringLiteral("DefaultUnit"), source.mDefaultUnit);
    WriteIntAttribute(element, QStringLiteral("NamingConvention"), 2);
    element.setAttribute(QStringLiteral("EUID"), source.mEUID.toString(QUuid::WithBraces));
    WriteIntAttribute(element, QStringLiteral("GenericType"), source.mGenericType);
    WriteBoolAttribute(element, QStringLiteral("Visible"), source.mVisible);
    if (!source.mCustomUnitText.isEmpty()) {
        element.setAttribute(QStringLiteral("CustomUnitString"), source.mCustomUnitText);
    }
    WriteBoolAttribute(element, QStringLiteral("ShowUnits"), true);
    WriteDoubleAttribute(element, QStringLiteral("DefaultPrecision"), 2.0);
    if (source.mHasDisplayDefaults) {
        WriteDoubleAttribute(element, QStringLiteral("DefaultAccuracy"), source.mDefaultAccuracy);
    }
    WriteDoubleAttribute(element, QStringLiteral("DefaultMinimumDisplayValue"),
                         source.mHasDisplayDefaults ? source.mMinimumDisplayValue : 0.0);
    WriteDoubleAttribute(element, QStringLiteral("DefaultMaximumDisplayValue"),
                         source.mHasDisplayDefaults ? source.mMaximumDisplayValue : 10.0);
    if (source.mHasNumberFormatter) {
        WriteNumberFormatter(element, QStringLiteral("DataSourceNumberFormatter"), source.mNumberFormatter);
    }
}

} // namespace

void DataSource::WriteKindAttributes(QDomElement&) const {}

void ExperimentalConstantDataSource::WriteKindAttributes(QDomElement& element) const
{
    WriteDoubleAttribute(element, QStringLiteral("Value"), mValue);
}

void ImmediateCalculationDataSource::WriteKindAttributes(QDomElement& element) const
{
    WriteDoubleAttribute(element, QStringLiteral("Value"), mValue);
}

DataMeasurement::DataMeasurement() = default;

DataMeasurement::~DataMeasurement() = default;

void DataMeasurement::WriteKindAttributes(QDomElement& element) const
{
    WriteIntAttribute(element, QStringLiteral("DataGroup"), 1);
}

void DataMeasurement::WriteDataSets(QDomElement& sourceElement) const
{
    for (const auto& dataSet : mDataSets) {
        dataSet->WriteDataSetElement(sourceElement);
    }
}

DataSet* DataMeasurement::AddDataSet(std::unique_ptr<DataSet> dataSet)
{
    if (!dataSet) {
        return nullptr;
    }
    mDataSets.push_back(std::move(dataSet));
    return mDataSets.back().get();
}

DataSet* DataMeasurement::GetDataSet(int index) const
{
    return index >= 0 && index < GetDataSetCount() ? mDataSets[static_cast<size_t>(index)].get() : nullptr;
}

UserEnteredMeasurement::UserEnteredMeasurement()
{
    mSourceKind = kUserEnteredKind;
}

void UserEnteredMeasurement::WriteKindAttributes(QDomElement& element) const
{
    WriteIntAttribute(element, QStringLiteral("DataGroup"), mDataSetsTrackRuns ? 1 : 2);
    WriteIntAttribute(element, QStringLiteral("UserDataType2"), mUserDataType);
    WriteIntAttribute(element, QStringLiteral("UserBuffStorageType"), -1);
    if (mExplicitRunFollowing) {
        WriteBoolAttribute(element, QStringLiteral("DataSetCreationFollowsRuns"),
                           mDataSetCreationFollowsRuns);
        WriteBoolAttribute(element, QStringLiteral("DataSetDeletionFollowsRuns"),
                           mDataSetDeletionFollowsRuns);
        WriteBoolAttribute(element, QStringLiteral("NewDataSetCopiesPriorDataSet"),
                           mNewDataSetCopiesPriorDataSet);
    } else {
        WriteBoolAttribute(element, QStringLiteral("DataSetsTrackRuns"), mDataSetsTrackRuns);
    }
    WriteBoolAttribute(element, QStringLiteral("AutoDetectNumberFormat"), mAutoDetectNumberFormat);
}

void UserEnteredMeasurement::WriteDataSets(QDomElement& sourceElement) const
{
    for (const auto& dataSet : mDataSets) {
        dataSet->WriteDataSetElement(sourceElement, mDataSetsTrackRuns);
    }
}

void UserEnteredMeasurement::SetRunTracking(bool track, bool deletionFollowsRuns, bool newDataSetCopiesPrior)
{
    mExplicitRunFollowing = true;
    mDataSetsTrackRuns = track;
    mDataSetCreationFollowsRuns = track;
    mDataSetDeletionFollowsRuns = deletionFollowsRuns;
    mNewDataSetCopiesPriorDataSet = newDataSetCopiesPrior;
}

void CalculationMeasurement::WriteKindAttributes(QDomElement& element) const
{
    WriteIntAttribute(element, QStringLiteral("DataGroup"),
                      mSourceKind == kModelRangeKind ? kModelRangeDataGroup : mDataGroup);
}

void CalculationMeasurement::WriteDataSets(QDomElement& sourceElement) const
{
    for (const auto& dataSet : mDataSets) {
        QDomElement attributes = CreateChildElement(sourceElement, QStringLiteral("DataSetAttributes"));
        dataSet->WriteAttributes(attributes);
    }
}

void CalculationMeasurement::SetDataGroup(int32_t group)
{
    mDataGroup = group;
    for (const auto& dataSet : mDataSets) {
        dataSet->mDataGroup = group;
    }
    if ((group == 2 || group == 10) && mDataSets.size() == 1) {
        mDataSets.front()->mGroupNumber = 1;
    }
}

QDomElement WriteDataSourceElement(const DataSource& source, QDomElement& parent)
{
    QDomElement element = CreateChildElement(parent, QStringLiteral("DataSource"));
    WriteCommonAttributes(source, element);
    source.WriteKindAttributes(element);
    return element;
}

QDomElement WriteMeasurementElement(const DataMeasurement& measurement, QDomElement& parent)
{
    QDomElement element = WriteDataSourceElement(measurement, parent);
    measurement.WriteDataSets(element);
    return element;
}

} // namespace ImportHelper
