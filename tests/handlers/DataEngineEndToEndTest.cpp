// The page's road through the running engine: a typed-in column, a constant and a calculation made
// with the calculator, the runs named, and the data exported as text.
#include "SensorBusEngineRequests.h"

#include <QFile>

namespace DataEngineEndToEndTest {

class DataEngineEndToEnd : public SensorBusRequestsTest
{
protected:
    JsonValue AskInSession(const char* object, const char* method, const JsonValue& params)
    {
        const JsonValue envelope = {{"requestId", "s" + std::to_string(mOutput.texts.size())},
                                    {"object", object},
                                    {"method", method},
                                    {"sessionId", "engine"},
                                    {"params", params}};
        const std::size_t before = mOutput.texts.size();
        EXPECT_EQ(Dispatch(envelope.dump()), ThreadDispatcher::kPosted) << method;
        if (!WaitForReplies(before + 1)) {
            ADD_FAILURE() << method << ": no reply";
            return JsonValue();
        }
        return mOutput.Parsed(before)["result"];
    }

    JsonValue Parse(int line, const std::string& formula, const std::string& id)
    {
        return Ask("DataEngineHandler", "ParseCalculation",
                   {{"parseCalcInfo",
                     {{"calcIndex", line},
                      {"calcUsesDegrees", false},
                      {"measurementEUID", id},
                      {"calcEquation", formula}}}});
    }
};

TEST_F(DataEngineEndToEnd, ATypedColumnAndACalculationAreExportedWithTheirRunName)
{
    // The typed-in column x, holding 1, 2, 3 in its first run.
    const JsonValue x = Ask("DataEngineHandler", "CreateUEDMeasurement",
                            {{"measurementName", "x"},
                             {"unitName", "m"},
                             {"getNewSetGetsPriorSetDataBool", false},
                             {"protectDataFromRunDeletion", false}});
    ASSERT_TRUE(x.is_object() && x["measurementEUID"].is_string()) << x.dump();
    const std::string xId = x["measurementEUID"];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ask("DataEngineHandler", "SetUserEnteredDataValue",
                      {{"measurementEUID", xId},
                       {"runNumber", 1},
                       {"dataIndex", i},
                       {"stringValue", std::to_string(i + 1)}}),
                  JsonValue(true));
    }

    // The constant c and y = 2*x + c through the calculator.
    const JsonValue edit = Ask("DataEngineHandler", "EditCalculations");
    ASSERT_TRUE(edit.is_object() && edit["calcList"].size() == 1) << edit.dump();
    const std::string cId = "{0c000000-0000-4000-8000-000000000001}";
    const std::string yId = "{0c000000-0000-4000-8000-000000000002}";
    const JsonValue c = Parse(0, "c=3", cId);
    ASSERT_TRUE(c.contains("calcInfo")) << c.dump();
    EXPECT_EQ(c["calcInfo"]["calcValue"], JsonValue(3.0));
    const JsonValue y = Parse(1, "y=2*x+c", yId);
    ASSERT_TRUE(y.contains("calcInfo")) << y.dump();
    EXPECT_EQ(y["calcInfo"]["calcValidity"], JsonValue(0)) << y.dump();
    EXPECT_EQ(y["calcInfo"]["calcIsMeasurement"], JsonValue(true));

    const JsonValue applied =
        Ask("DataEngineHandler", "ApplyCalculations",
            {{"calcPropertiesMap", JsonValue::object()},
             {"parseCalcInfo", {{{"measurementEUID", cId}}, {{"measurementEUID", yId}}}},
             {"returnCalcInfo", true}});
    ASSERT_EQ(applied["success"], JsonValue(true)) << applied.dump();
    EXPECT_EQ(applied["calcMeasurementInfo"]["measurementEUID"], JsonValue(yId)) << applied.dump();

    const JsonValue listed = Ask("DataEngineHandler", "EnumCalculations", {{"calcComplete", true}});
    ASSERT_EQ(listed["calcList"].size(), 2u) << listed.dump();
    const JsonValue summary = Ask("DataEngineHandler", "GetUEDCalcSummary");
    ASSERT_EQ(summary["calcMeasurementList"].size(), 1u) << summary.dump();
    EXPECT_EQ(summary["calcMeasurementList"][0]["measurementName"], JsonValue("y"));

    // The runs take their localized names, and the page hears of each.
    mSink.Take();
    EXPECT_EQ(Ask("DataEngineHandler", "LocalizeRunNames"), JsonValue({{"result", true}}));
    const QStringList scripts = mSink.Take();
    ASSERT_FALSE(scripts.isEmpty());
    EXPECT_TRUE(scripts.first().contains(QStringLiteral("'RunRenamed'"))) << scripts.first().toStdString();
    EXPECT_TRUE(scripts.first().contains(QStringLiteral("RunNumber: 1"))) << scripts.first().toStdString();

    // y's values reach the export beside x's.
    const QString file = mFolder.path() + QStringLiteral("/export.txt");
    EXPECT_EQ(AskInSession("WorkbookHandler", "exportData", {{"filePath", file.toStdString()}}),
              JsonValue(true));
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(exported.readAll());
    for (const char* cell : {"x", "y", "\t5", "\t7", "\t9"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(cell))) << cell << "\n" << text.toStdString();
    }
}

} // namespace DataEngineEndToEndTest
