// The page's road through the running engine: a typed-in column, a constant and a calculation made
// with the calculator, the runs named, and the data exported as text.
#include "SensorBusEngineRequests.h"

#include <QFile>

namespace DataEngineEndToEndTest {

// One test follows data from typing to export, and each step needs the one before it. A column
// gets its values, the calculator parses a constant and a formula over that column, and applying
// the edit turns the two lines into lasting calculations. The ids chosen for the lines at parse
// time are used again to apply them and to recognise them in the later lists. The values of the
// calculation are filled in on another thread, so the export is repeated until they show up.
class DataEngineEndToEnd : public SensorBusRequestsTest
{
protected:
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
    // Every later request for the column needs this id, so the test stops here without it.
    ASSERT_TRUE(x.is_object() && x["measurementEUID"].is_string()) << x.dump();
    const std::string xId = x["measurementEUID"];
    // Runs count from 1 but data indices from 0, so index 0 receives the text "1" and index 2 the
    // text "3".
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
    // A fresh edit is not an empty list: it already holds one blank line.
    ASSERT_TRUE(edit.is_object() && edit["calcList"].size() == 1) << edit.dump();
    const std::string cId = "{0c000000-0000-4000-8000-000000000001}";
    const std::string yId = "{0c000000-0000-4000-8000-000000000002}";
    // c goes in first so that its name is known when y is parsed.
    const JsonValue c = Parse(0, "c=3", cId);
    ASSERT_TRUE(c.contains("calcInfo")) << c.dump();
    EXPECT_EQ(c["calcInfo"]["calcValue"], JsonValue(3.0));
    // [x] names the measured column and the bare c the constant on the line above.
    const JsonValue y = Parse(1, "y=2*[x]+c", yId);
    ASSERT_TRUE(y.contains("calcInfo")) << y.dump();
    EXPECT_EQ(y["calcInfo"]["calcValidity"], JsonValue(0)) << y.dump();
    EXPECT_EQ(y["calcInfo"]["calcIsMeasurement"], JsonValue(true));

    // Parsing has only changed the open edit; this request makes the calculations permanent.
    const JsonValue applied =
        Ask("DataEngineHandler", "ApplyCalculations",
            {{"calcPropertiesMap", JsonValue::object()},
             {"parseCalcInfo", {{{"measurementEUID", cId}}, {{"measurementEUID", yId}}}},
             {"returnCalcInfo", true}});
    ASSERT_EQ(applied["success"], JsonValue(true)) << applied.dump();
    // Of the two ids sent, the reply describes y, the only one that is a measurement.
    EXPECT_EQ(applied["calcMeasurementInfo"]["measurementEUID"], JsonValue(yId)) << applied.dump();

    const JsonValue listed = Ask("DataEngineHandler", "EnumCalculations", {{"calcComplete", true}});
    // c, y and the one blank line the calculator types into next.
    ASSERT_EQ(listed["calcList"].size(), 3u) << listed.dump();
    EXPECT_EQ(listed["calcList"][1]["measurementEUID"], JsonValue(yId));
    EXPECT_EQ(listed["calcList"][2]["calcValidity"], JsonValue(4));
    const JsonValue summary = Ask("DataEngineHandler", "GetUEDCalcSummary");
    // The constant c does not count as a calculated measurement, so y stands alone.
    ASSERT_EQ(summary["calcMeasurementList"].size(), 1u) << summary.dump();
    EXPECT_EQ(summary["calcMeasurementList"][0]["measurementName"], JsonValue("y"));

    // The runs take their localized names, and the page hears of each.
    mSink.Take();
    EXPECT_EQ(Ask("DataEngineHandler", "LocalizeRunNames"), JsonValue({{"result", true}}));
    const QStringList scripts = mSink.Take();
    // first() must not be called on an empty list, hence the fatal check.
    ASSERT_FALSE(scripts.isEmpty());
    EXPECT_TRUE(scripts.first().contains(QStringLiteral("'RunRenamed'"))) << scripts.first().toStdString();
    EXPECT_TRUE(scripts.first().contains(QStringLiteral("RunNumber: 1"))) << scripts.first().toStdString();

    // y's values reach the export beside x's once its calculation thread has filled them.
    const QString file = mFolder.path() + QStringLiteral("/export.txt");
    QString text;
    const bool complete = WaitFor([&] {
        if (Ask("WorkbookHandler", "exportData", {{"filePath", file.toStdString()}}, "engine") !=
            JsonValue(true)) {
            return false;
        }
        QFile exported(file);
        text = exported.open(QIODevice::ReadOnly) ? QString::fromUtf8(exported.readAll()) : QString();
        // 9 is y's last value, 2 * 3 + 3, and the tab before it places it in the second column.
        // Waiting for the last row keeps a half-filled export from ending the wait.
        return text.contains(QStringLiteral("\t9"));
    });
    EXPECT_TRUE(complete) << text.toStdString();
    // Skipping empty parts drops the piece after a final line break, which leaves the heading and
    // three rows.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    // x shows the unit it was created with, while y was given none and is headed "units".
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("x (m) Run 1\ty (units) Run 1"))) << text.toStdString();
    for (int row = 1; row <= 3; ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 2) << lines[row].toStdString();
        EXPECT_DOUBLE_EQ(cells[0].toDouble(), row);
        // The rows are 1 and 5, 2 and 7, 3 and 9.
        EXPECT_DOUBLE_EQ(cells[1].toDouble(), 2 * row + 3);
    }
}

} // namespace DataEngineEndToEndTest
