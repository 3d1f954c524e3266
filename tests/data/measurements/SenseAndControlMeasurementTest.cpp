/*
 * Checks the measurement that holds what a program writes to its outputs: its fixed settings, the
 * data sets it makes for runs, and how it is saved and opened again. Tests make data sets through
 * CreateNextUserDataSet or by beginning a recording, append values to them and compare either the
 * objects or the saved element. A measurement in auxiliary state is saved without its data sets,
 * whereas plain typed-in data ignores that state.
 */
#include "core/format/ZNumberFormatter.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "MeasurementFixture.h"
#include "data/storage/StorageFixture.h"

#include <QDomDocument>

#include <memory>

namespace {

class SenseAndControlTest : public StorageTest
{
protected:
    // A numeric code output: numbers stored, index independent.
    static std::unique_ptr<ZSenseAndControlMeasurement> NumericOutput()
    {
        return std::make_unique<ZSenseAndControlMeasurement>(QUuid::createUuid(), 1, 1, 1);
    }
    // The new data set's id is dropped, as tests work with the returned pointer. The measurement
    // keeps the data set, so the pointer must not be deleted or used after the measurement is
    // gone.
    static ZDataSet* NextDataSet(ZSenseAndControlMeasurement& measurement)
    {
        QUuid id;
        return measurement.CreateNextUserDataSet(id, QString());
    }
    static void Write(ZDataSet& dataSet, double value)
    {
        // The count before the append serves as the independent value, so values written one after
        // another stand at 0, 1, 2 and so on.
        ASSERT_EQ(dataSet.AppendValue(ZStoredValue(double(dataSet.GetCount())), ZStoredValue(value)), 0u);
    }
    static double Value(const ZDataSet& dataSet, uint32_t index)
    {
        ZStoredValue value;
        EXPECT_EQ(dataSet.GetValue(index, value), 0u);
        return value.GetRealOrNaN();
    }
    // Looks at direct children only, so elements nested deeper in a data set are not counted.
    static int DataSetChildren(const QDomElement& element)
    {
        int count = 0;
        for (QDomElement child = element.firstChildElement(QStringLiteral("DataSet")); !child.isNull();
             child = child.nextSiblingElement(QStringLiteral("DataSet"))) {
            ++count;
        }
        return count;
    }
};

TEST_F(SenseAndControlTest, ProgramOutputsAreTypedInDataOfTheirOwnType)
{
    struct Case
    {
        const char* name;
        int32_t types;
        int32_t storageKind;
    };
    // Type 1 stores numbers and answers storage kind 1; type 2 stores text and answers -1.
    const Case cases[] = {
        {"numeric code output", 1, 1},
        {"text code output", 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three type arguments get the same number, so the checks below cannot tell which of
        // them an answer comes from.
        ZSenseAndControlMeasurement measurement(QUuid::createUuid(), c.types, c.types, c.types);
        EXPECT_EQ(measurement.GetDataSourceType(), 1013);
        EXPECT_FALSE(measurement.IsUserDefined());
        // The interface the rest of the system works through answers the same.
        ZData::IUserEnteredDataMeasurement& userData = measurement;
        EXPECT_EQ(userData.GetDataSourceType(), 1013);
        EXPECT_FALSE(userData.IsUserDefined());
        // Callers reach it through the user-entered interface whichever accessor they use.
        for (ZData::IDataSource* source :
             {measurement.GetDataSourceInterface(),
              static_cast<ZData::IDataSource*>(measurement.GetDataMeasurementInterface())}) {
            // A cast across from the general interface. Comparing the address with userData shows
            // that both accessors lead to the same object.
            auto* reached = dynamic_cast<ZData::IUserEnteredDataMeasurement*>(source);
            ASSERT_EQ(reached, &userData);
            EXPECT_EQ(reached->GetDataSourceType(), 1013);
        }
        EXPECT_TRUE(measurement.GetDataSetsTrackRuns());
        EXPECT_TRUE(measurement.GetDataSetDeletionFollowsRuns());
        EXPECT_FALSE(measurement.GetNewDataSetCopiesPriorDataSet());
        EXPECT_EQ(measurement.GetNumberFormatter().GetOutputFormatMode(), 1);
        EXPECT_EQ(measurement.GetNumberFormatter().GetFixedDecimals(), 2);
        EXPECT_FALSE(measurement.GetAutoDetectNumberFormat());
        EXPECT_EQ(measurement.GetGenericType(), 0);
        EXPECT_EQ(measurement.GetUnit(), 0);
        EXPECT_EQ(measurement.GetStorageKind(0), c.storageKind);
        EXPECT_EQ(measurement.GetIndependentVariableType(), c.types);
        QUuid source;
        EXPECT_EQ(measurement.GetIndependentSource(source), c.types);
        // Data sets made for the program's runs store what the output writes.
        ZDataSet* dataSet = NextDataSet(measurement);
        ASSERT_NE(dataSet, nullptr);
        EXPECT_EQ(dataSet->GetValueKind(), c.storageKind);

        QDomDocument document;
        const QDomElement element = Saved(measurement, document);
        // The saved attribute holds the storage kind and not the type, so the text output writes
        // -1 although its type is 2.
        EXPECT_EQ(element.attribute(QStringLiteral("UserBuffStorageType")), QString::number(c.storageKind));
        EXPECT_EQ(element.attribute(QStringLiteral("AutoDetectNumberFormat")), QStringLiteral("FALSE"));
    }
}

TEST_F(SenseAndControlTest, NewRunDataSetsStartEmpty)
{
    auto measurement = NumericOutput();
    ZDataSet* first = NextDataSet(*measurement);
    ASSERT_NE(first, nullptr);
    Write(*first, 1.25);
    Write(*first, 2.5);
    ZDataSet* second = NextDataSet(*measurement);
    ASSERT_NE(second, nullptr);
    // Group numbers count on from the data set before, but its values are not copied: the new one
    // starts with none.
    EXPECT_EQ(second->GetDataGroupNumber(), first->GetDataGroupNumber() + 1);
    EXPECT_EQ(second->GetCount(), 0u);
    Write(*second, 7.0);

    // A run recorded while the program runs gets an empty data set as well.
    const QUuid run = QUuid::createUuid();
    measurement->BeginRecordingWithoutStream(run, 1, 3, 0);
    // A recorded data set is found under the id of its run.
    ZDataSet* recorded = measurement->GetDataSet(run);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(measurement->GetRecordingDataSet(), recorded);
    EXPECT_EQ(recorded->GetCount(), 0u);
    measurement->EndRecordingWithoutLimit();
    // Beginning and ending the recording leaves the earlier data sets as they were, with two
    // values and one.
    EXPECT_EQ(first->GetCount(), 2u);
    EXPECT_EQ(second->GetCount(), 1u);
}

TEST_F(SenseAndControlTest, SavedMeasurementReopensAsItsOwnTypeWithItsData)
{
    auto original = NumericOutput();
    const QUuid euid = original->GetEUID();
    ZDataSet* written = NextDataSet(*original);
    ASSERT_NE(written, nullptr);
    Write(*written, 3.75);
    Write(*written, -1.5);
    const QUuid dataSetId = written->GetDataSetID();
    QDomDocument document;
    const QDomElement element = Saved(*original, document);
    EXPECT_EQ(DataSetChildren(element), 1);
    // Its storage files are handed over to the measurement that opens them.
    SetRemoveCacheFilesOnDestroy(false);
    // Destroyed while the removal is switched off: otherwise the storage files would go with it
    // and the opened measurement would have no values to read. The switch is set back at once, so
    // that later objects clean up after themselves.
    original.reset();
    SetRemoveCacheFilesOnDestroy(true);

    // Made without an id or types, so the id and the values checked below can only have come from
    // the element.
    ZSenseAndControlMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_EQ(opened.GetEUID(), euid);
    EXPECT_EQ(opened.GetDataSourceType(), 1013);
    EXPECT_FALSE(opened.IsUserDefined());
    EXPECT_FALSE(opened.GetAuxiliaryState());
    EXPECT_TRUE(opened.GetDataSetsTrackRuns());
    EXPECT_FALSE(opened.GetNewDataSetCopiesPriorDataSet());
    EXPECT_FALSE(opened.GetAutoDetectNumberFormat());
    EXPECT_EQ(opened.GetNumberFormatter().GetFixedDecimals(), 2);
    EXPECT_EQ(opened.GetUserDataType(), 1);
    EXPECT_EQ(opened.GetGenericType(), 0);
    ZDataSet* reopened = opened.GetDataSet(dataSetId);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->GetCount(), 2u);
    EXPECT_DOUBLE_EQ(Value(*reopened, 0), 3.75);
    EXPECT_DOUBLE_EQ(Value(*reopened, 1), -1.5);
    // Saving again writes the same element.
    QDomDocument again;
    const QDomElement resaved = Saved(opened, again);
    EXPECT_EQ(resaved.attribute(QStringLiteral("UserBuffStorageType")), QStringLiteral("1"));
    EXPECT_EQ(DataSetChildren(resaved), 1);
}

TEST_F(SenseAndControlTest, AuxiliaryStateHoldsBackTheDataSetsAndIsNotSaved)
{
    auto measurement = NumericOutput();
    Write(*NextDataSet(*measurement), 4.0);
    Write(*NextDataSet(*measurement), 5.0);
    EXPECT_FALSE(measurement->GetAuxiliaryState());
    QDomDocument plain;
    EXPECT_EQ(DataSetChildren(Saved(*measurement, plain)), 2);

    ZData::IDataMeasurement& data = *measurement;
    data.SetAuxiliaryState(true);
    EXPECT_TRUE(data.GetAuxiliaryState());
    QDomDocument auxiliary;
    // Only the saving is affected: the element carries no data sets, while the measurement still
    // holds both, so switching the state off brings them back into the next save.
    const QDomElement element = Saved(*measurement, auxiliary);
    EXPECT_EQ(DataSetChildren(element), 0);
    // The measurement itself is still saved, and keeps its data sets.
    EXPECT_EQ(element.attribute(QStringLiteral("UserBuffStorageType")), QStringLiteral("1"));
    EXPECT_EQ(measurement->GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 2);

    ZSenseAndControlMeasurement opened;
    ASSERT_TRUE(opened.Open(element));
    EXPECT_FALSE(opened.GetAuxiliaryState());
    // What was held back cannot be had from the element: the opened measurement starts with no
    // data sets, and the state itself is not in the file either.
    EXPECT_EQ(opened.GetDataSetCount(ZDataMeasurement::kOrdinaryDataSets), 0);

    data.SetAuxiliaryState(false);
    QDomDocument restored;
    EXPECT_EQ(DataSetChildren(Saved(*measurement, restored)), 2);

    // Typed-in data has no such state: the request is ignored and its data sets are saved.
    ZUserEnteredDataMeasurement typedIn(QUuid::createUuid(), 1, 2, false, true);
    // The base class is used directly here, to show that the state belongs to program outputs and
    // not to user-entered data in general.
    QUuid typedInId;
    Write(*typedIn.CreateNextUserDataSet(typedInId, QString()), 6.0);
    ZData::IDataMeasurement& typedInData = typedIn;
    typedInData.SetAuxiliaryState(true);
    EXPECT_FALSE(typedInData.GetAuxiliaryState());
    QDomDocument typedInDocument;
    EXPECT_EQ(DataSetChildren(Saved(typedIn, typedInDocument)), 1);
}

} // namespace
