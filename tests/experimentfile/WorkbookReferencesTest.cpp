/*
 * Checks how replaceMeasurementReferences swaps one measurement id for another in the workbook's
 * page files. Each test writes toc.json and its pages into the config folder, calls the manager
 * once per scenario and reads the pages back. Results are compared as parsed JSON, or byte for
 * byte where a page must not be rewritten. Inputs and expectations are JSON templates whose
 * markers ReferencesFill turns into ids, so both sides of a comparison have to be filled with the
 * same spelling of the replaced id.
 */
#include "experimentfile/WorkbookTestBase.h"

#include <QUuid>

#include <string>

namespace {

const QUuid kReferencesFrom("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
const QUuid kReferencesTo("{9a6c0f3e-5b7d-4c1a-8e2f-3d4b5a6c7e8f}");
const QUuid kReferencesOther("{c0ffee00-0000-4000-8000-000000000001}");

// "$F" stands for the replaced id (in the form the test gives), "$T" for the replacement's text,
// "$O" for an id that must stay.
std::string ReferencesFill(std::string text, const std::string& from)
{
    // The order of the marks matters. A from of "$O" or "$T" is put in for "$F" first and is then
    // resolved by a later mark, which is how one axis template yields the variants for the other
    // two ids.
    const std::pair<const char*, std::string> marks[] = {
        {"$F", from},
        {"$T", kReferencesTo.toString().toStdString()},
        {"$O", kReferencesOther.toString().toStdString()},
    };
    for (const auto& mark : marks) {
        // The search starts again at the front after each replacement, so it ends only because no
        // value contains its own mark. A from that held "$F" would loop forever.
        for (std::size_t at = text.find(mark.first); at != std::string::npos; at = text.find(mark.first)) {
            text.replace(at, 2, mark.second);
        }
    }
    return text;
}

class WorkbookReferencesTest : public WorkbookTest
{
protected:
    void PutToc(const std::string& entries)
    {
        // The entries go in as raw JSON text, so a test can list things that are not page entries,
        // such as 7 or {"jsonFile":3}.
        Put(Config("toc.json"), QByteArray::fromStdString(R"({"tableOfContents":)" + entries + "}"));
    }
    void PutPage(const std::string& name, const std::string& items)
    {
        Put(Config(name), QByteArray::fromStdString(R"({"pageName":"P","items":)" + items + "}"));
    }
    JsonValue Items(const std::string& name)
    {
        JsonValue page;
        EXPECT_FALSE(ReadJson(Get(Config(name)).toStdString(), page).Failed()) << name;
        // A page that is not an object or has no items gives an empty value, so the caller's
        // comparison fails instead of the lookup.
        return page.is_object() && page.contains("items") ? page["items"] : JsonValue();
    }
};

// Shape in which the newer display kinds nest the id, two levels below the axis. The "$F" stays in
// the text so that a test can fill it late.
const char* const kReferencesAxis =
    R"({"InternalConfig":{"CurrentMeasurementItem":{"measurementEUID":"$F"}}})";

// Each row gives a display body before and after the replacement. A "$F" left in the expected text
// marks a reference that must stay, such as the second x axis of a GRAPH or the id nested under
// "other" in a DIGITS display.
TEST_F(WorkbookReferencesTest, EachDisplayKindIsRePointedWhereItKeepsItsMeasurements)
{
    // Still holds "$F", unlike the two below; it gets its id together with the rest of the page,
    // once for each spelling.
    const std::string axisFrom = kReferencesAxis;
    const std::string axisOther = ReferencesFill(kReferencesAxis, "$O");
    const std::string axisTo = ReferencesFill(kReferencesAxis, "$T");
    // The left list mixes a matching axis with a foreign one, so the expected text shows that the
    // foreign one is kept while its neighbours change. The row uses this area twice to show that
    // the work does not stop at the first plot area.
    const std::string plotArea = R"({"IndependentAxisConfig":)" + axisFrom + R"(,"LeftAxisConfigList":[)" +
                                 axisFrom + "," + axisOther + R"(],"RightAxisConfigList":[)" + axisFrom +
                                 "]}";
    const std::string plotAreaTo = R"({"IndependentAxisConfig":)" + axisTo + R"(,"LeftAxisConfigList":[)" +
                                   axisTo + "," + axisOther + R"(],"RightAxisConfigList":[)" + axisTo + "]}";
    struct Case
    {
        std::string kinds; // several kinds of one shape, separated by spaces
        std::string item;  // without its displayType
        // Same form as item, also without its displayType, because the loop puts the same head
        // before both.
        std::string expected;
    } const cases[] = {
        // Only the first x axis; every y axis; a reference without an id gains a null one.
        {"GRAPH BARGRAPH SCOPE FFT",
         R"("xAxisList":[{"measurementEUID":"$F"},{"measurementEUID":"$F"}],
            "yAxisList":[{"measurementEUID":"$F"},{"measurementEUID":"$O"},{},{"measurementEUID":"$F"}])",
         R"("xAxisList":[{"measurementEUID":"$T"},{"measurementEUID":"$F"}],
            "yAxisList":[{"measurementEUID":"$T"},{"measurementEUID":"$O"},{"measurementEUID":null},
                         {"measurementEUID":"$T"}])"},
        {"LINEGRAPH3 BARGRAPH3 SCOPE3 FFT3", R"("PlotAreaConfigList":[)" + plotArea + "," + plotArea + "]",
         R"("PlotAreaConfigList":[)" + plotAreaTo + "," + plotAreaTo + "]"},
        {"DIGITS METER", R"("measurementEUID":"$F","other":{"measurementEUID":"$F"})",
         R"("measurementEUID":"$T","other":{"measurementEUID":"$F"})"},
        {"DIGITS3", R"("CurrentMeasurementItem":{"measurementEUID":"$F"})",
         R"("CurrentMeasurementItem":{"measurementEUID":"$T"})"},
        {"DIGITS3",
         R"("CurrentMeasurementItem":{"measurementEUID":"$O"},"DefaultMeasurementItem":{"measurementEUID":"$F"})",
         R"("CurrentMeasurementItem":{"measurementEUID":"$O"},"DefaultMeasurementItem":{"measurementEUID":"$T"})"},
        {"DIGITS3", R"("CurrentMeasurementItem":{"measurementEUID":"$F"},"DefaultMeasurementItem":"$F")",
         R"("CurrentMeasurementItem":{"measurementEUID":"$T"},"DefaultMeasurementItem":"$F")"},
        {"TABLE", R"("columns":[{"measurementEUID":"$F"},{"measurementEUID":7},{"measurementEUID":"$F"}])",
         R"("columns":[{"measurementEUID":"$T"},{"measurementEUID":7},{"measurementEUID":"$T"}])"},
        {"BARMETER3",
         R"("InternalBarMeterConfig":{"MeasurementList":[{"measurementEUID":"$F"},{"measurementEUID":"$O"}]},
            "RenderAreaConfig":{"XAxisConfig":)" +
             axisFrom + R"(,"YAxisConfig":)" + axisOther + "}",
         R"("InternalBarMeterConfig":{"MeasurementList":[{"measurementEUID":"$T"},{"measurementEUID":"$O"}]},
            "RenderAreaConfig":{"XAxisConfig":)" +
             axisTo + R"(,"YAxisConfig":)" + axisOther + "}"},
        {"TEXT IMAGE", R"("measurementEUID":"$F","CurrentMeasurementItem":{"measurementEUID":"$F"})",
         R"("measurementEUID":"$F","CurrentMeasurementItem":{"measurementEUID":"$F"})"},
    };
    // Ids are compared as UUIDs, whatever braces and case the page used.
    const std::string fromForms[] = {kReferencesFrom.toString().toStdString(),
                                     kReferencesFrom.toString(QUuid::WithoutBraces).toUpper().toStdString()};
    for (const Case& c : cases) {
        // The two spellings are "{1b4e28ba-...}" and "1B4E28BA-...". Whichever the page used, the
        // replacement is expected in the braced lower-case form that "$T" stands for.
        for (const std::string& from : fromForms) {
            std::string items = "[";
            std::string expected = "[";
            // All kinds of a row share one page: "DIGITS METER" gives two items with the same
            // body, which also shows that more than one display per page is handled.
            for (const QString& kind : QString::fromStdString(c.kinds).split(' ')) {
                const std::string head = R"({"displayType":")" + kind.toStdString() + R"(",)";
                // A size above 1 means that an item already follows the opening bracket, so a
                // comma is needed before the next one.
                items += (items.size() > 1 ? "," : "") + head + c.item + "}";
                expected += (expected.size() > 1 ? "," : "") + head + c.expected + "}";
            }
            PutToc(R"([{"jsonFile":"page1.json"}])");
            // The page is written anew for each spelling, since the call before has already
            // changed the file.
            PutPage("page1.json", ReferencesFill(items + "]", from));
            mManager->replaceMeasurementReferences(kReferencesFrom, kReferencesTo);
            // The expectation is filled with the same spelling as the input, because references
            // that stay keep the page's own text and are not normalised.
            EXPECT_EQ(Items("page1.json"), JsonValue::parse(ReferencesFill(expected + "]", from)))
                << c.kinds << " " << from;
        }
    }
}

TEST_F(WorkbookReferencesTest, OnlyPagesThatNameTheMeasurementAreRewritten)
{
    // Written with spaces and out of key order: a rewrite would show as compact sorted text.
    const QByteArray untouched = QByteArray::fromStdString(ReferencesFill(
        R"({ "items": [ {"measurementEUID":"$O", "displayType":"DIGITS"},
                        {"displayType":"TEXT","measurementEUID":"$F"},
                        {"displayType":"DIGITS","measurementEUID":"not an id"} ], "pageName":"B" })",
        kReferencesFrom.toString().toStdString()));
    // The page that must stay lies between two that change, so c.json also shows that the pass
    // goes on after a page without a match.
    PutToc(R"([{"jsonFile":"a.json"},{"jsonFile":"b.json"},{"jsonFile":"c.json"}])");
    PutPage("a.json", ReferencesFill(R"([{"displayType":"DIGITS","measurementEUID":"$F"},
                                         {"displayType":"TABLE","columns":[{"measurementEUID":"$F"}]}])",
                                     kReferencesFrom.toString().toStdString()));
    // Written with Put and not PutPage, to control the spacing and key order of the whole file.
    // Its TEXT display does name the replaced id, but that kind is not re-pointed, so the page
    // counts as having no match.
    Put(Config("b.json"), untouched);
    PutPage("c.json", ReferencesFill(R"([{"displayType":"METER","measurementEUID":"$F"}])",
                                     kReferencesFrom.toString().toStdString()));
    mManager->replaceMeasurementReferences(kReferencesFrom, kReferencesTo);
    EXPECT_EQ(Items("a.json"), JsonValue::parse(ReferencesFill(
                                   R"([{"displayType":"DIGITS","measurementEUID":"$T"},
                                       {"displayType":"TABLE","columns":[{"measurementEUID":"$T"}]}])",
                                   "")));
    EXPECT_EQ(Get(Config("b.json")), untouched);
    EXPECT_EQ(Items("c.json"),
              JsonValue::parse(ReferencesFill(R"([{"displayType":"METER","measurementEUID":"$T"}])", "")));

    // A null id names nothing, not even the ids that do not parse.
    const QByteArray before = Get(Config("b.json"));
    // QUuid turns text it cannot parse into a null id, so a plain comparison would match "not an
    // id" with the null argument and rewrite b.json.
    mManager->replaceMeasurementReferences(QUuid(), kReferencesTo);
    EXPECT_EQ(Get(Config("b.json")), before);
}

// The malformed display comes first on the page and a good DIGITS display second, so the second
// changes only if the first is passed over. A malformed display must stay as a whole: in "graph
// axes not objects" even the well-formed references keep the old id because of the 3 in the y axis
// list.
TEST_F(WorkbookReferencesTest, WhatHasTheWrongShapeIsSkippedAndTheRestStillRePointed)
{
    const std::string from = kReferencesFrom.toString().toStdString();
    const std::string digits = ReferencesFill(R"({"displayType":"DIGITS","measurementEUID":"$F"})", from);
    const std::string digitsTo = ReferencesFill(R"({"displayType":"DIGITS","measurementEUID":"$T"})", from);
    struct Case
    {
        const char* name;
        std::string display; // beside a DIGITS display that is re-pointed
    } const cases[] = {
        {"graph without y axes", R"({"displayType":"GRAPH","xAxisList":[{"measurementEUID":"$F"}]})"},
        {"graph axes not objects", R"({"displayType":"GRAPH","xAxisList":[{"measurementEUID":"$F"}],
                                       "yAxisList":[{"measurementEUID":"$F"},3]})"},
        {"plot area without its independent axis",
         R"({"displayType":"LINEGRAPH3","PlotAreaConfigList":[{"LeftAxisConfigList":[],"RightAxisConfigList":[]}]})"},
        {"axis without its internal configuration",
         R"({"displayType":"BARMETER3","InternalBarMeterConfig":{"MeasurementList":[{"measurementEUID":"$F"}]},
             "RenderAreaConfig":{"XAxisConfig":{"measurementEUID":"$F"},"YAxisConfig":{}}})"},
        {"digits without its current item", R"({"displayType":"DIGITS3","CurrentMeasurementItem":"$F"})"},
        {"table columns not an array", R"({"displayType":"TABLE","columns":{"measurementEUID":"$F"}})"},
        {"display type not text", R"({"displayType":["GRAPH"],"measurementEUID":"$F"})"},
        {"item not an object", R"("$F")"},
    };
    for (const Case& c : cases) {
        const std::string display = ReferencesFill(c.display, from);
        PutToc(R"([{"jsonFile":"page.json"}])");
        PutPage("page.json", "[" + display + "," + digits + "]");
        mManager->replaceMeasurementReferences(kReferencesFrom, kReferencesTo);
        // The same display text stands in the input and in the expectation; only the DIGITS item
        // after it may differ.
        EXPECT_EQ(Items("page.json"), JsonValue::parse("[" + display + "," + digitsTo + "]")) << c.name;
    }
}

TEST_F(WorkbookReferencesTest, ABrokenTableOfContentsOrPageStopsNothingElse)
{
    const std::string from = kReferencesFrom.toString().toStdString();
    const std::string page = ReferencesFill(R"([{"displayType":"DIGITS","measurementEUID":"$F"}])", from);
    const std::string rePointed =
        ReferencesFill(R"([{"displayType":"DIGITS","measurementEUID":"$T"}])", from);
    // Listed last in the table of contents, so it is re-pointed only if each bad entry before it
    // is skipped.
    PutPage("good.json", page);
    Put(Config("broken.json"), "{\"items\":[");
    Put(Config("noitems.json"), R"({"items":{"displayType":"DIGITS"}})");
    // This page names the measurement and would be changed if "../outside.json" were followed out
    // of the config folder.
    Put(mManager->GetWorkbookFolder() + "/EPUB/outside.json",
        QByteArray::fromStdString(R"({"items":)" + page + "}"));
    PutToc(R"([7,{"jsonFile":3},{"jsonFile":"../outside.json"},{"jsonFile":"missing.json"},
              {"jsonFile":"broken.json"},{"jsonFile":"noitems.json"},{"jsonFile":"good.json"}])");
    mManager->replaceMeasurementReferences(kReferencesFrom, kReferencesTo);
    EXPECT_EQ(Items("good.json"), JsonValue::parse(rePointed));
    // Text that does not parse has to come through byte for byte, not be replaced by something
    // valid.
    EXPECT_EQ(Get(Config("broken.json")), "{\"items\":[");
    EXPECT_EQ(Get(mManager->GetWorkbookFolder() + "/EPUB/outside.json"),
              QByteArray::fromStdString(R"({"items":)" + page + "}"));
    // Looking for a listed page must not create it.
    EXPECT_FALSE(Exists(Config("missing.json")));

    // Tables of contents that hold no pages change nothing.
    for (const char* toc : {"", "[", R"({"tableOfContents":{"jsonFile":"good.json"}})", "[]"}) {
        // Written again in each round so that a change made under one table of contents cannot
        // carry over to the next.
        PutPage("good.json", page);
        // Put writes the whole file here, since PutToc would wrap the text in a valid object and
        // hide the damage.
        Put(Config("toc.json"), toc);
        mManager->replaceMeasurementReferences(kReferencesFrom, kReferencesTo);
        EXPECT_EQ(Items("good.json"), JsonValue::parse(page)) << toc;
    }
}

} // namespace
