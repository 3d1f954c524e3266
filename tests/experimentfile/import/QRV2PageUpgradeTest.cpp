/*
 * Checks how pages that refer to measurements and runs by index are rewritten to use ids and run
 * numbers. The fixture holds an in-memory helper and a lookup with a few measurements, and each
 * test hands both to a QRV2PageUpgrade. The first three tests parse JSON, let UpgradePageJson
 * change it in place and compare the result; where whole items are compared, the new axis ids are
 * masked first. The last test goes through UpgradePage, which reads and writes pages by file name.
 * Run indexes start at 0 and run numbers at 1, while an old yAxisIndex of 1 becomes 0.
 */
#include "experimentfile/import/ImportJson.h"
#include "experimentfile/import/QRV2PageFakes.h"
#include "experimentfile/import/QRV2PageUpgrade.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

// Named, so the cases stay apart from other files of a unity batch.
namespace qrv2_page_upgrade_test {

// Fixed ids, so that Ref can compose the expected text; QUuid::toString writes them in the same
// braces form.
const QUuid kForce(QStringLiteral("{00000000-0000-0000-0000-000000000002}"));
const QUuid kNotes(QStringLiteral("{00000000-0000-0000-0000-000000000003}"));
const QUuid kArea(QStringLiteral("{00000000-0000-0000-0000-000000000004}"));
const QUuid kTime(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));

class QRV2PageUpgradeTest : public ::testing::Test
{
protected:
    // Fills the lookup by measurement index. The last number of a record comes out as
    // measurementType unless it is 0, and the text before it is the unit name that goes with the
    // custom unit code 0x8000.
    QRV2PageUpgradeTest()
    {
        mLookup.measurements[0] = {kTime, QStringLiteral("Time"), QString(), 1000};
        mLookup.measurements[2] = {kForce, QStringLiteral("Force"), QString(), 1000};
        mLookup.measurements[3] = {kNotes, QStringLiteral("Notes"), QStringLiteral("blobs"), 1001};
        // A single-value calculation: an id and a name, no measurement builder.
        mLookup.measurements[4] = {kArea, QStringLiteral("Area"), QStringLiteral("cm2"), 0};
        // The steps of this run differ, so a slope tells which neighbour was used: 2 between the
        // first two points, 0.5 between the next two and 7 between the last two.
        mLookup.runs[{kForce, 1}] = ListedPoints({{0, 1}, {2, 5}, {4, 6}, {6, 20}});
        mLookup.runs[{kForce, 2}] = ListedPoints({{0, 0}, {1, 1}, {2, 4}, {3, 9}, {4, 16}});
        mLookup.runs[{kNotes, 1}] = ListedPoints({{1, 1}, {1, 3}});
        // Higher than any run with data. It limits visibleRunList: run index 2 is run 3 and is
        // kept, index 3 would be run 4 and is left out.
        mLookup.largestRun = 3;
    }

    // Every "axisID" must be a new id in braces form; it is replaced by "<id>" for the comparison.
    static void MaskAxisIds(JsonValue& value)
    {
        if (value.is_object()) {
            if (const auto found = value.find("axisID"); found != value.end()) {
                const QString id = QString::fromStdString(found->get<std::string>());
                // Text that QUuid cannot parse gives a null id, so this catches malformed ids as
                // well.
                EXPECT_FALSE(QUuid(id).isNull()) << id.toStdString();
                // QUuid accepts text without braces too, so the braces need a check of their own.
                EXPECT_TRUE(id.startsWith(QLatin1Char('{'))) << id.toStdString();
                *found = "<id>";
            }
        }
        // Lists are searched as well as objects, because the axis entries lie in xAxisList and
        // yAxisList below the items.
        if (value.is_structured()) {
            for (JsonValue& child : value) {
                MaskAxisIds(child);
            }
        }
    }

    // GoogleTest builds a new fixture for each test, so pages, write counts and refuseWrites do
    // not pass from one test to another. The cases of one table do share them.
    InMemoryPagesHelper mHelper;
    FixedMeasurementLookup mLookup;
};

// Composes the four members of a measurement reference without outer braces, so that they can be
// spliced between other members. The name and unit are not escaped and must hold no quotes or
// backslashes.
std::string Ref(const QUuid& id, const char* name, const char* unit, int code)
{
    return R"("measurementEUID": ")" + id.toString().toStdString() + R"(", "measurementName": ")" + name +
           R"(", "unitName": ")" + unit + R"(", "unitType": )" + std::to_string(code);
}

// Indexes become run numbers by adding one, even below the first run: activeRunIndex -3 becomes
// runNumber -2. DIGITS turns activeRunIndex into runNumber, whereas a table column keeps runNumber
// and activeRunNumber apart. A measurementIndex may be text, where "3" is 3 and "x" counts as 0,
// but a missing one, a boolean or 1e10 throws. Digits with an index the lookup does not know, such
// as 50, stay as they are.
TEST_F(QRV2PageUpgradeTest, EachDisplayItemIsUpgradedToTheCurrentForm)
{
    struct Case
    {
        const char* name;
        std::string item;
        std::string expected; // empty: the upgrade throws
        // The expected return value, which is not the same as equal JSON: a meter without
        // measurement gets its reference and a table without columns gets a null list, yet both
        // report false.
        bool changed;
    };
    // Unit id 1 maps to 0x101, which is 257, and the lookup names it "u257".
    const std::string force1 = Ref(kForce, "Force", "u257", 257);
    // The null id with the helper's name for no measurement; the code is -1 here, not the 0 of a
    // missing unit.
    const std::string noMeasurement = Ref(QUuid(), "None", "", -1);
    // GRAPH axes get an axisID, table columns a measurementType and BARGRAPH axes both; Area has
    // type 0 and so gets no measurementType. Flag n of visibleRunIndexes belongs to run number n:
    // visibleRunList [0, 2] sets flags 1 and 3. Flags already present move up one place and the
    // list beside them is dropped; the 1 among them is no boolean and becomes false. From [1e9,
    // -1, "a", 3, 1.5] only 1.5 is kept, cut to run index 1, which is flag 2.
    const Case cases[] = {
        {"graph indexes", R"({"displayType": "GRAPH", "activeRunIndex": 0, "activeYAxisIndex": 1,
            "customSeriesYAxisIndex": 0})",
         R"({"displayType": "GRAPH", "activeRunNumber": 1, "activeYAxisIndex": 0, "customSeriesYAxisIndex": 0,
            "xAxisList": null, "yAxisList": null})",
         true},
        {"graph active axis renames the item's runs", R"({"displayType": "SCOPE", "activeYAxisIndex": 2,
            "runIndex": 4, "xAxisList": []})",
         R"({"displayType": "SCOPE", "activeYAxisIndex": 1, "runNumber": 5, "xAxisList": [], "yAxisList": null})",
         true},
        {"graph axes get ids, references and run numbers", R"({"displayType": "GRAPH", "xAxisList":
            [{"measurementIndex": 0}], "yAxisList": [{"measurementIndex": 2, "unitId": 1, "activeRunIndex": 1}]})",
         R"({"displayType": "GRAPH", "xAxisList": [{"axisID": "<id>", )" + Ref(kTime, "Time", "u0", 0) +
             R"(}], "yAxisList": [{"axisID": "<id>", )" + force1 + R"(, "activeRunNumber": 2}]})",
         true},
        {"meter without measurement", R"({"displayType": "METER", "measurementIndex": -1, "unitId": 3})",
         R"({"displayType": "METER", )" + noMeasurement + "}", false},
        {"digits of a measurement", R"({"displayType": "DIGITS", "measurementIndex": 2, "unitId": 1,
            "activeRunIndex": 1})",
         R"({"displayType": "DIGITS", )" + force1 + R"(, "runNumber": 2})", true},
        {"run indexes before the first run still become run numbers", R"({"displayType": "DIGITS",
            "measurementIndex": 2, "unitId": 1, "activeRunIndex": -3})",
         R"({"displayType": "DIGITS", )" + force1 + R"(, "runNumber": -2})", true},
        {"column run indexes before the first run", R"({"displayType": "TABLE", "columns":
            [{"measurementIndex": 2, "unitId": 1, "runIndex": -2, "activeRunIndex": -5}]})",
         R"({"displayType": "TABLE", "columns": [{"measurementType": 1000, )" + force1 +
             R"(, "runNumber": -1, "activeRunNumber": -4}]})",
         true},
        {"digits by text and custom unit",
         R"({"displayType": "DIGITS", "measurementIndex": "3", "unitId": "99"})",
         R"({"displayType": "DIGITS", )" + Ref(kNotes, "Notes", "blobs", 0x8000) + "}", true},
        {"digits index text not a number is measurement 0",
         R"({"displayType": "DIGITS", "measurementIndex": "x"})",
         R"({"displayType": "DIGITS", )" + Ref(kTime, "Time", "u0", 0) + "}", true},
        {"digits of a single value", R"({"displayType": "DIGITS", "measurementIndex": 4, "unitId": 99})",
         R"({"displayType": "DIGITS", )" + Ref(kArea, "Area", "cm2", 0x8000) + "}", true},
        {"digits of an unknown measurement", R"({"displayType": "DIGITS", "measurementIndex": 50,
            "activeRunIndex": 0})",
         R"({"displayType": "DIGITS", "measurementIndex": 50, "activeRunIndex": 0})", false},
        {"digits without index", R"({"displayType": "DIGITS"})", "", false},
        {"digits index not a number", R"({"displayType": "DIGITS", "measurementIndex": true})", "", false},
        {"digits index beyond integers", R"({"displayType": "DIGITS", "measurementIndex": 1e10})", "", false},
        {"table columns typed, no ids", R"({"displayType": "TABLE", "columns": [{"measurementIndex": 2,
            "unitId": 1, "runIndex": 0}, {"measurementIndex": 4}]})",
         R"({"displayType": "TABLE", "columns": [{"measurementType": 1000, )" + force1 +
             R"(, "runNumber": 1}, {)" + Ref(kArea, "Area", "u0", 0) + "}]}",
         true},
        {"table without columns", R"({"displayType": "TABLE"})",
         R"({"displayType": "TABLE", "columns": null})", false},
        {"table columns not a list", R"({"displayType": "TABLE", "columns": 3})", "", false},
        {"bar graph", R"({"displayType": "BARGRAPH", "activeRunIndex": 1, "runIndex": 0,
            "yAxisList": [{"measurementIndex": 3}]})",
         R"({"displayType": "BARGRAPH", "activeRunNumber": 2, "runNumber": 1, "xAxisList": null,
            "yAxisList": [{"axisID": "<id>", "measurementType": 1001, )" +
             Ref(kNotes, "Notes", "u0", 0) + "}]}",
         true},
        {"visible run list", R"({"displayType": "TABLE", "columns": [{"measurementIndex": 50,
            "visibleRunList": [1]}, {"measurementIndex": 50, "visibleRunList": [0, 2]},
            {"measurementIndex": 50, "visibleRunList": [2, 0]}]})",
         R"({"displayType": "TABLE", "columns": [{"measurementIndex": 50, "visibleRunList": [1],
            "visibleRunIndexes": [false, false, true]}, {"measurementIndex": 50, "visibleRunList": [0, 2],
            "visibleRunIndexes": [false, true, false, true]}, {"measurementIndex": 50, "visibleRunList": [2, 0],
            "visibleRunIndexes": [false, false, false, true, true]}]})",
         true},
        {"visible runs beyond the experiment left out", R"({"displayType": "TABLE", "columns":
            [{"measurementIndex": 50, "visibleRunList": [1e9, -1, "a", 3, 1.5]}]})",
         R"({"displayType": "TABLE", "columns": [{"measurementIndex": 50, "visibleRunList": [1e9, -1, "a", 3, 1.5],
            "visibleRunIndexes": [false, false, true]}]})",
         true},
        {"visible run flags move to run numbers",
         R"({"displayType": "TABLE", "columns": [{"measurementIndex": 50,
            "visibleRunIndexes": [true, 1, false], "visibleRunList": [0]}]})",
         R"({"displayType": "TABLE", "columns": [{"measurementIndex": 50,
            "visibleRunIndexes": [false, true, false, false]}]})",
         true},
        {"other display", R"({"displayType": "TEXT", "measurementIndex": 2})",
         R"({"displayType": "TEXT", "measurementIndex": 2})", false},
        {"no display type", R"({"measurementIndex": 2})", "", false},
        {"item not an object", R"(4)", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue page = {{"items", JsonValue::array({JsonValue::parse(c.item)})}};
        // A new upgrade for each case, so that nothing it may keep from one item can affect the
        // next.
        QRV2PageUpgrade upgrade(mHelper, mLookup);
        if (c.expected.empty()) {
            // What the page holds after the throw is not part of the test.
            EXPECT_THROW(upgrade.UpgradePageJson(page), ImportFormatError);
            continue;
        }
        EXPECT_EQ(upgrade.UpgradePageJson(page), c.changed);
        // Must come before the comparison, as the expected text has "<id>" where the upgrade
        // writes a new id.
        MaskAxisIds(page);
        EXPECT_EQ(page["items"][0], JsonValue::parse(c.expected)) << page["items"][0].dump();
    }
}

// The anchor is the point at index count / 2: run 1 has four points, so it is (4, 6). Annotations
// of the item on the same axis and run share it: the range up to 10 alone would hold three points
// with (2, 5) in the middle, yet coordinateAnnotation gets the (4, 6) found for
// statisticsAnnotation. A range whose start equals its end is its own anchor, so run 8 need not
// exist. When no run or point fits, anchorDataPoint is left out.
TEST_F(QRV2PageUpgradeTest, AnnotationsGetTheAnchorOfTheirRunsData)
{
    struct Case
    {
        const char* name;
        const char* annotations; // members of a graph item whose only Y axis shows Force
        const char* expected;    // the same members after the upgrade; empty: the upgrade throws
    };
    // A slope is taken from the point before dataIndex, or from the next one at index 0: index 2
    // gives (6 - 5) / (4 - 2) = 0.5 and index 0 gives (5 - 1) / (2 - 0) = 2. If there is no such
    // point, dataPoint is written with zeros, but a missing dataIndex throws. Converted indexes
    // must not wrap at 32 bits: 2147483647 becomes 2147483648. An annotation with neither axis nor
    // run is left unchanged.
    const Case cases[] = {
        {"range of one point needs no data",
         R"("coordinateAnnotation": {"yAxisIndex": 1, "runIndex": 7, "anchorDataPointRange":
            {"start": {"x": 3, "y": 4}, "end": {"x": 3, "y": 4}}})",
         R"("coordinateAnnotation": {"yAxisIndex": 0, "runNumber": 8, "anchorDataPointRange":
            {"start": {"x": 3, "y": 4}, "end": {"x": 3, "y": 4}}, "anchorDataPoint": {"x": 3, "y": 4}})"},
        {"middle point of the run, shared by the item's annotations",
         R"("statisticsAnnotation": {"yAxisIndex": 1, "runIndex": 0}, "coordinateAnnotation": {"yAxisIndex": 1,
            "runIndex": 0, "anchorDataPointRange": {"start": {"x": 0, "y": 0}, "end": {"x": 10, "y": 10}}})",
         R"("statisticsAnnotation": {"yAxisIndex": 0, "runNumber": 1, "anchorDataPoint": {"x": 4, "y": 6}},
            "coordinateAnnotation": {"yAxisIndex": 0, "runNumber": 1, "anchorDataPoint": {"x": 4, "y": 6},
            "anchorDataPointRange": {"start": {"x": 0, "y": 0}, "end": {"x": 10, "y": 10}}})"},
        {"middle point inside the range",
         R"("curveFit": {"yAxisIndex": 1, "runIndex": 1, "anchorDataPointRange": {"start": {"x": 0, "y": 0},
            "end": {"x": 3, "y": 9}}})",
         R"("curveFit": {"yAxisIndex": 0, "runNumber": 2, "anchorDataPoint": {"x": 2, "y": 4},
            "anchorDataPointRange": {"start": {"x": 0, "y": 0}, "end": {"x": 3, "y": 9}}})"},
        {"no anchor from another run's cache",
         R"("statisticsAnnotation": {"yAxisIndex": 1, "runIndex": 0}, "curveFit": {"yAxisIndex": 1,
            "runIndex": 1, "anchorDataPointRange": {"start": {"x": 50, "y": 50}, "end": {"x": 60, "y": 60}}})",
         R"("statisticsAnnotation": {"yAxisIndex": 0, "runNumber": 1, "anchorDataPoint": {"x": 4, "y": 6}},
            "curveFit": {"yAxisIndex": 0, "runNumber": 2,
            "anchorDataPointRange": {"start": {"x": 50, "y": 50}, "end": {"x": 60, "y": 60}}})"},
        {"axis without run has no anchor", R"("statisticsAnnotation": {"yAxisIndex": 1})",
         R"("statisticsAnnotation": {"yAxisIndex": 0})"},
        {"axis outside the list has no anchor", R"("statisticsAnnotation": {"yAxisIndex": 9, "runIndex": 0})",
         R"("statisticsAnnotation": {"yAxisIndex": 8, "runNumber": 1})"},
        {"negative axis has no anchor",
         R"("statisticsAnnotation": {"yAxisIndex": -2147483648, "runIndex": 0})",
         R"("statisticsAnnotation": {"yAxisIndex": -2147483649, "runNumber": 1})"},
        {"run beyond integers has no anchor",
         R"("statisticsAnnotation": {"yAxisIndex": 1, "runIndex": 2147483647})",
         R"("statisticsAnnotation": {"yAxisIndex": 0, "runNumber": 2147483648})"},
        {"neither axis nor run", R"("statisticsAnnotation": {"note": 1})",
         R"("statisticsAnnotation": {"note": 1})"},
        {"range coordinate not a number",
         R"("statisticsAnnotation": {"yAxisIndex": 1, "anchorDataPointRange": {"start": {"x": "1", "y": 0},
            "end": {"x": 1, "y": 1}}})",
         ""},
        {"slope at the first point", R"("slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0, "dataIndex": 0})",
         R"("slopeAnnotation": {"yAxisIndex": 0, "runNumber": 1, "dataIndex": 0,
            "dataPoint": {"x": 0, "y": 1, "slope": 2}})"},
        {"slope at a later point", R"("slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0, "dataIndex": 2})",
         R"("slopeAnnotation": {"yAxisIndex": 0, "runNumber": 1, "dataIndex": 2,
            "dataPoint": {"x": 4, "y": 6, "slope": 0.5}})"},
        {"slope beyond the points", R"("slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0, "dataIndex": 4})",
         R"("slopeAnnotation": {"yAxisIndex": 0, "runNumber": 1, "dataIndex": 4,
            "dataPoint": {"x": 0, "y": 0, "slope": 0}})"},
        {"slope before the points", R"("slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0, "dataIndex": -1})",
         R"("slopeAnnotation": {"yAxisIndex": 0, "runNumber": 1, "dataIndex": -1,
            "dataPoint": {"x": 0, "y": 0, "slope": 0}})"},
        {"slope without run", R"("slopeAnnotation": {"yAxisIndex": 1, "dataIndex": 1})",
         R"("slopeAnnotation": {"yAxisIndex": 0, "dataIndex": 1, "dataPoint": {"x": 0, "y": 0, "slope": 0}})"},
        {"slope without data index", R"("slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0})", ""},
        {"slope left alone without axis and run", R"("slopeAnnotation": {"dataIndex": 1})",
         R"("slopeAnnotation": {"dataIndex": 1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The graph around the annotations comes out the same for each case that does not throw:
        // its axis has no unitId, hence code 0 and "u0", and the absent xAxisList becomes null.
        const std::string axes =
            R"("displayType": "GRAPH", "xAxisList": null, "yAxisList": [{"axisID": "<id>", )" +
            Ref(kForce, "Force", "u0", 0) + "}], ";
        // The annotations are spliced in as members, so a case must have no outer braces and no
        // trailing comma.
        JsonValue page = {
            {"items", JsonValue::array({JsonValue::parse(
                          R"({"displayType": "GRAPH", "yAxisList": [{"measurementIndex": 2}], )" +
                          std::string(c.annotations) + "}")})}};
        QRV2PageUpgrade upgrade(mHelper, mLookup);
        if (*c.expected == '\0') {
            EXPECT_THROW(upgrade.UpgradePageJson(page), ImportFormatError);
            continue;
        }
        // True even where the annotation stays as it is, because the Y axis beside it is always
        // rewritten.
        EXPECT_TRUE(upgrade.UpgradePageJson(page));
        MaskAxisIds(page);
        EXPECT_EQ(page["items"][0], JsonValue::parse("{" + axes + c.expected + "}"))
            << page["items"][0].dump();
    }
}

// The old yAxisIndex counts from 1, so 2 is Force and 1 is Notes, whichever axis the
// textAnnotationList belongs to. Unlike the annotations of the item itself, texts on the same axis
// and run do not share an anchor.
TEST_F(QRV2PageUpgradeTest, TextAnnotationsFindTheirAnchorsEachOnItsOwn)
{
    JsonValue page =
        JsonValue::parse(R"({"items": [{"displayType": "GRAPH", "yAxisList": [{"measurementIndex": 3},
        {"measurementIndex": 2, "textAnnotationList": [
            {"yAxisIndex": 2, "runIndex": 1, "anchorDataPointRange": {"start": {"x": 0, "y": 0}, "end": {"x": 2, "y": 4}}},
            {"yAxisIndex": 2, "runIndex": 1},
            {"yAxisIndex": 1, "runIndex": 0, "dataIndex": 1}]}],
        "slopeAnnotation": {"yAxisIndex": 1, "runIndex": 0, "dataIndex": 1}}]})");
    QRV2PageUpgrade upgrade(mHelper, mLookup);
    // The checks below index into the upgraded page, so the test stops here if nothing was
    // changed.
    ASSERT_TRUE(upgrade.UpgradePageJson(page));
    const JsonValue& texts = page["items"][0]["yAxisList"][1]["textAnnotationList"];
    // Within the range up to (2, 4), the middle point of run 2 is (1, 1).
    EXPECT_EQ(texts[0]["anchorDataPoint"], JsonValue::parse(R"({"x": 1, "y": 1})"));
    // Without a range the whole run counts: five points, 5 / 2 = 2, so (2, 4). Reusing the anchor
    // of the text before would give (1, 1).
    EXPECT_EQ(texts[1]["anchorDataPoint"], JsonValue::parse(R"({"x": 2, "y": 4})"));
    // The first axis shows Notes, whose one run steps straight up: a slope JSON cannot hold is 0.
    EXPECT_EQ(texts[2]["anchorDataPoint"], JsonValue::parse(R"({"x": 1, "y": 3})"));
    // The two points are (1, 1) and (1, 3), so the slope would be 2 / 0; x and y of the point are
    // still kept.
    EXPECT_EQ(page["items"][0]["slopeAnnotation"]["dataPoint"],
              JsonValue::parse(R"({"x": 1, "y": 3, "slope": 0})"));
}

// The answer of UpgradePage goes together with the write: false leaves the stored page alone, true
// means that it was replaced. The helper's count and its stored pages are checked for both.
TEST_F(QRV2PageUpgradeTest, APageIsWrittenBackOnlyWhenItChanged)
{
    // This item is rewritten in memory but reported as unchanged, so it shows that the return
    // value decides on the write, not a difference in the JSON.
    mHelper.pages["meter.json"] =
        JsonValue::parse(R"({"items": [{"displayType": "METER", "measurementIndex": -1}]})");
    mHelper.pages["table.json"] = JsonValue::parse(R"({"items": [{"displayType": "TABLE", "columns":
        [{"measurementIndex": 2}]}]})");
    mHelper.pages["empty.json"] = JsonValue::parse(R"({"items": []})");
    // One upgrade serves all the pages; it asks the helper anew on each call, so pages and flags
    // set further down still take effect.
    QRV2PageUpgrade upgrade(mHelper, mLookup);

    EXPECT_FALSE(upgrade.UpgradePage("meter.json"));
    EXPECT_FALSE(upgrade.UpgradePage("empty.json"));
    // A page that the helper cannot read counts as unchanged and does not throw.
    EXPECT_FALSE(upgrade.UpgradePage("missing.json"));
    EXPECT_EQ(mHelper.writes, 0);
    // The old key is still in the stored page, so the rewritten copy was dropped.
    EXPECT_TRUE(mHelper.pages["meter.json"]["items"][0].contains("measurementIndex"));

    EXPECT_TRUE(upgrade.UpgradePage("table.json"));
    EXPECT_EQ(mHelper.writes, 1);
    // Checks the stored page and not only the count, so that the upgraded JSON is known to be what
    // was written.
    EXPECT_EQ(mHelper.pages["table.json"]["items"][0]["columns"][0]["measurementEUID"],
              kForce.toString().toStdString());

    // table.json already holds the upgraded form, so a fresh page in the old form is needed to get
    // as far as a write.
    mHelper.pages["table2.json"] = JsonValue::parse(R"({"items": [{"displayType": "TABLE", "columns":
        [{"measurementIndex": 2}]}]})");
    // Makes WritePageJSON return false; a changed page that cannot be stored must throw, or the
    // caller would take the upgrade as done.
    mHelper.refuseWrites = true;
    EXPECT_THROW(upgrade.UpgradePage("table2.json"), ImportFormatError);
}

} // namespace qrv2_page_upgrade_test
