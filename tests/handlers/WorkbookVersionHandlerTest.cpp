/*
 * Asks the workbook request object how a file's version compares with the current one and whether
 * an experiment can go into a shared session. Ask sends each question under the base fixture's
 * session and keeps the reply's result. The test first judges two archives by their paths, then
 * the open workbook while a page is added and deleted, so its steps build on each other.
 */
#include "handlers/session/WorkbookHandler.h"

#include "HandlerCall.h"
#include "experimentfile/WorkbookTestBase.h"

// The page's version and shared-session questions, answered through the workbook request object.
class WorkbookVersionHandlerTest : public WorkbookTest
{
protected:
    JsonValue Ask(const std::string& method, const JsonValue& params)
    {
        return mVersionCall.Reply(method, params, mSession)["result"];
    }

    HandlerCall mVersionCall{&WorkbookHandler::HandleRequest, "WorkbookHandler"};
};

TEST_F(WorkbookVersionHandlerTest, SharedSessionAndVersionQuestionsReadPagesAndFiles)
{
    // The two archives differ in version and in ownsGMCDisplay. Against the current 2.2, 3.0 is
    // newer and 2.1 is not.
    const std::string newer = MakeArchive(
        "newer.lmx", {{"config/versionInfo.json", R"({"fileVersion":"3.0","ownsGMCDisplay":true})"}});
    const std::string plain =
        MakeArchive("plain.lmx", {{"config/versionInfo.json", R"({"fileVersion":"2.1"})"}});
    EXPECT_EQ(Ask("testFileVersion", {{"filePath", newer}}),
              JsonValue::parse(R"({"curVersion":"2.2","fileVersion":"3.0","isFileNewer":true})"));
    EXPECT_EQ(Ask("testFileVersion", {{"filePath", plain}}),
              JsonValue::parse(R"({"curVersion":"2.2","fileVersion":"2.1","isFileNewer":false})"));
    EXPECT_EQ(Ask("validateExperimentForSharedSession", {{"experimentName", newer}}), false);
    EXPECT_EQ(Ask("validateExperimentForSharedSession", {{"experimentName", plain}}), true);

    // Without a name the open workbook's pages decide, as the page adds them.
    EXPECT_EQ(Ask("clearWorkingFolder", JsonValue::object()), true);
    // The page's content decides, not its being there: the VIDEOSNAPSHOT item sits inside the json
    // text, which has to be parsed to find it.
    const JsonValue page = {{"fileName", "1"},
                            {"appVersion", "5"},
                            {"pageNumber", 0},
                            {"ownsDashboard", false},
                            {"needsConversion", false},
                            {"html", "<p/>"},
                            {"json", R"({"pageName":"P","items":[{"displayType":"VIDEOSNAPSHOT"}]})"}};
    EXPECT_EQ(Ask("validateExperimentForSharedSession", JsonValue::object()), true);
    EXPECT_EQ(Ask("addPage", page), true);
    EXPECT_EQ(Ask("validateExperimentForSharedSession", JsonValue::object()), false);
    EXPECT_EQ(Ask("validateExperimentForSharedSession", {{"experimentName", ""}}), false);
    // Deleting the page turns the answer back to true, so the answer follows the current pages and
    // is not remembered.
    EXPECT_EQ(Ask("deletePage", {{"pageNumber", 0}}), true);
    EXPECT_EQ(Ask("validateExperimentForSharedSession", JsonValue::object()), true);
}
