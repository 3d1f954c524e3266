/*
 * Checks that a restored sensor measurement is not matched to a newly connected sensor while a
 * workbook page is loading. Requests reach the handler's static entry point through mCall, and the
 * page's JSON file is the evidence: it must be unchanged between the loading and loaded requests,
 * and name the live sensor's EUID afterwards.
 */
#include "handlers/session/WorkbookHandler.h"

#include "HandlerCall.h"
#include "experimentfile/WorkbookMatchingFixture.h"

namespace {

class WorkbookMatchingHandlerTest : public WorkbookMatchingTest
{
protected:
    JsonValue Ask(const std::string& method)
    {
        return mCall.Reply(method, JsonValue::object(), mSession)["result"];
    }
    JsonValue PageItems()
    {
        JsonValue page;
        EXPECT_FALSE(ReadJson(Get(Config("page.json")).toStdString(), page).Failed());
        // A page without items gives a null value, whose empty() is true, so the polling below can
        // ask before it indexes.
        return page.is_object() && page.contains("items") ? page["items"] : JsonValue();
    }

    HandlerCall mCall{&WorkbookHandler::HandleRequest, "WorkbookHandler"};
};

TEST_F(WorkbookMatchingHandlerTest, ASensorThatConnectsWhileAPageLoadsIsMatchedOnceThePageHasLoaded)
{
    ZData::ISensorMeasurement* restored = Restore({5, false});
    const JsonValue items = JsonValue::parse(R"([{"displayType":"DIGITS","measurementEUID":")" +
                                             restored->GetEUID().toString().toStdString() + R"("}])");
    Put(Config("toc.json"), R"({"tableOfContents":[{"jsonFile":"page.json"}]})");
    Put(Config("page.json"), QByteArray::fromStdString(JsonValue{{"items", items}}.dump()));
    SubscribeHardwareHandlers();

    EXPECT_EQ(Ask("onWorkbookPageLoading"), true);
    ZData::ISensorMeasurement* live = Connect({5, true});
    // Not even a delayed pass may be pending here, or it could rewrite the page mid-load.
    EXPECT_FALSE(mManager->IsPassTimerActive());
    EXPECT_EQ(PageItems(), items);

    EXPECT_EQ(Ask("onWorkbookPageLoaded"), true);
    ASSERT_TRUE(WaitFor([&] {
        return !PageItems().empty() &&
               PageItems()[0]["measurementEUID"] == live->GetEUID().toString().toStdString();
    }));
    EXPECT_EQ(restored->GetReplacementSourceID(), live->GetEUID());
}

} // namespace
