/*
 * Calls the registry's request handler directly through HandlerCall and checks its replies, its
 * set of models and the order in which models are told of events. The probe models write what they
 * hear into the shared Journal as "type:event" entries, which tests clear just before the step
 * they examine. The registry is a singleton that appears with the first request and is destroyed
 * after each fixture test. The ViewModelBaseTest cases at the end need no registry and call the
 * helpers or a probe directly.
 */
#include "viewmodels/ProbeViewModel.h"

#include "core/page/RaiseEngineEvent.h"
#include "handlers/HandlerCall.h"
#include "support/RecordingSink.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The reply when ViewModelRequest gets no id or one that is not a string. A string that matches no
// model is answered with true instead.
const JsonValue kNoModelId = JsonValue::parse(R"({"ConnectError": 14, "ConnectErrorFunction": -1})");

class ViewModelHandlerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The registry outlives the fixture object unless destroyed, and its models would then
        // leak into the next test.
        ViewModelHandler::Destroy();
        // GetInstance does not bring the registry back after Destroy. The tests therefore make a
        // request before they use the pointer it returns.
        EXPECT_EQ(ViewModelHandler::GetInstance(), nullptr);
    }

    std::string Create(int type)
    {
        const JsonValue result = mCall.Result("CreateViewModel", {{"Type", type}});
        return result.is_object() && result["ViewModelID"].is_string()
                   ? result["ViewModelID"].get<std::string>()
                   : std::string();
    }
    // Takes params by value, as the id is written into it before the call.
    JsonValue Ask(const std::string& id, JsonValue params)
    {
        params["ViewModelID"] = id;
        return mCall.Result("ViewModelRequest", params);
    }
    // Uses the registry pointer unchecked, so a request must have been made first.
    int Count(int type)
    {
        int count = 0;
        for (ViewModelBase* model : ViewModelHandler::GetInstance()->GetViewModels()) {
            count += model->GetViewModelType() == type ? 1 : 0;
        }
        return count;
    }

    // Types 0, 1, 3, 99 and -1, which the tests also ask for, are not in this list and get an id
    // without a model.
    ProbeTypes mProbes{{7, 9, 10, 12, 16}};
    HandlerCall mCall{&ViewModelHandler::HandleRequest, "ViewModelHandler"};
};

// Separates three outcomes: true when a key is absent or a string id matches nothing, the connect
// error when ViewModelRequest has no usable id, and null when a key has the wrong kind or range.
TEST_F(ViewModelHandlerTest, RequestsWithoutAModelAnswerTrueOrRefuseTheirKeys)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The numeric refusals lie just or far outside 32 bits: 3e9 is above 2147483647, and
    // -2147483649 is one below the minimum. The same numeric id is refused by DeleteViewModel but
    // gives the connect error in ViewModelRequest.
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {"NoSuchMethod", JsonValue::object(), true},
        {"CreateViewModel", JsonValue::object(), true},
        {"CreateViewModels", JsonValue::object(), true},
        {"DeleteViewModel", JsonValue::object(), true},
        {"DeleteViewModel", {{"ViewModelID", "not an id"}}, true},
        {"DeleteViewModel", {{"ViewModelID", QUuid::createUuid().toString().toStdString()}}, true},
        {"ViewModelRequest", JsonValue::object(), kNoModelId},
        {"ViewModelRequest", {{"ViewModelID", 5}}, kNoModelId},
        {"ViewModelRequest", {{"ViewModelID", JsonValue::array({"{x}"})}}, kNoModelId},
        {"ViewModelRequest", {{"ViewModelID", "garbage"}, {"Function", 1}}, true},
        // Refused: the frame answers null.
        {"CreateViewModel", {{"Type", "10"}}, JsonValue()},
        {"CreateViewModel", {{"Type", nan}}, JsonValue()},
        {"CreateViewModel", {{"Type", 3e9}}, JsonValue()},
        {"CreateViewModel", {{"Type", -2147483649.0}}, JsonValue()},
        {"CreateViewModels", {{"Type", 10}}, JsonValue()},
        {"CreateViewModels", {{"Type", JsonValue::array({nan})}}, JsonValue()},
        {"DeleteViewModel", {{"ViewModelID", 7}}, JsonValue()},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(mCall.Result(item.method, item.params), item.result)
            << item.method << " " << item.params.dump();
    }
    // Parameters that are an array and not an object are refused before any key is looked up.
    const JsonValue notAnObject = mCall.Result("CreateViewModel", JsonValue::array({10}));
    EXPECT_TRUE(notAnObject.is_null());
    // None of the calls above may leave a model behind, not even the refused ones.
    EXPECT_TRUE(ViewModelHandler::GetInstance()->GetViewModels().isEmpty());
    EXPECT_TRUE(Journal().empty());
}

TEST_F(ViewModelHandlerTest, TypesAreCutTowardZeroAndUnknownTypesGiveAFreshIdWithoutAModel)
{
    for (const int type : {0, 1, 3, 99, -1}) {
        const std::string id = Create(type);
        ASSERT_FALSE(QUuid::fromString(QString::fromStdString(id)).isNull()) << type;
        EXPECT_EQ(id.front(), '{');
        // The id is valid, but asking it gives the bare true of an id without a model.
        EXPECT_EQ(Ask(id, {{"Function", 1}}), JsonValue(true)) << type;
    }
    EXPECT_TRUE(Journal().empty());

    // 10.7 is cut to 10, which the model's own reply confirms.
    const JsonValue made = mCall.Result("CreateViewModel", {{"Type", 10.7}});
    const std::string graph = made["ViewModelID"].get<std::string>();
    EXPECT_EQ(Ask(graph, {{"Function", 1}}), JsonValue::parse(R"({"Type": 10, "State": ""})"));
    EXPECT_EQ(Ask(graph, {{"Function", 2}}),
              JsonValue::parse(R"({"ConnectError": 2000, "ConnectErrorFunction": 2})"));
    // The product overflows to infinity, which JSON cannot express, so the reply holds the largest
    // finite double.
    EXPECT_EQ(Ask(graph, {{"Function", 3}, {"Value", 1e300 * 1e300}}),
              JsonValue::parse(R"({"Value": 1.7976931348623157e308, "DataError": 0})"));
    // A key of the wrong kind inside the model's own request is refused as well.
    EXPECT_EQ(Ask(graph, {{"Function", "1"}}), JsonValue());
    // 4e10 does not fit 32 bits; the same rule applies to Function as to Type.
    EXPECT_EQ(Ask(graph, {{"Function", 4e10}}), JsonValue());
    // A single entry: neither the unlisted types nor the refused requests told a model of a
    // creation.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"10:created 10"}));
}

TEST_F(ViewModelHandlerTest, SingleInstanceTypesAnswerTheExistingModel)
{
    const std::string control = Create(7);
    EXPECT_EQ(Create(7), control);
    EXPECT_EQ(Count(7), 1);
    EXPECT_EQ(ViewModelHandler::GetInstance()->GetExperimentControlViewModelID().toString().toStdString(),
              control);
    // The existing model hears of itself again.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"7:created 7", "7:created 7"}));

    // The repeated 16 gives the same id twice in one call. Type 3 has no model but still gets an
    // id of its own, so the reply keeps one id per requested type.
    const JsonValue ids = mCall.Result("CreateViewModels", {{"Type", {16, 16, 3}}});
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[2], ids[0]);
    EXPECT_EQ(Count(16), 1);
}

TEST_F(ViewModelHandlerTest, CreatedModelsAreAnnouncedToEveryModelRegisteredAtThatMoment)
{
    // The first model is told of itself, then both are told of the second: one entry plus two
    // makes the three compared below.
    const JsonValue ids = mCall.Result("CreateViewModels", {{"Type", {10, 12}}});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(Ask(ids[0], {{"Function", 1}})["Type"], 10);
    EXPECT_EQ(Ask(ids[1], {{"Function", 1}})["Type"], 12);
    std::vector<std::string> seen = Journal();
    // The first entry stays in place because just one model existed then. The rest is sorted, so
    // the test does not depend on the order in which models are told.
    std::sort(seen.begin() + 1, seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"10:created 10", "10:created 12", "12:created 12"}));

    // Models made for the elements before a refused one stay.
    Journal().clear();
    // The reply is null as a whole although type 9 was made. The 10 after the refused "x" is not
    // reached, so the count of type 10 stays at the one from the first call.
    EXPECT_EQ(mCall.Result("CreateViewModels", {{"Type", {9, "x", 10}}}), JsonValue());
    EXPECT_EQ(Count(9), 1);
    EXPECT_EQ(Count(10), 1);
}

TEST_F(ViewModelHandlerTest, DeletingTellsTheOthersAndSparesThePermanentSensorTool)
{
    const std::string control = Create(7);
    const std::string tool = Create(16);
    const std::string graph = Create(10);
    Journal().clear();

    // The request is answered with true although the model stays, so the reply does not tell
    // whether anything was deleted.
    EXPECT_EQ(mCall.Result("DeleteViewModel", {{"ViewModelID", tool}}), JsonValue(true));
    EXPECT_EQ(Count(16), 1);
    EXPECT_EQ(mCall.Result("DeleteViewModel", {{"ViewModelID", graph}}), JsonValue(true));
    EXPECT_EQ(Count(10), 0);
    EXPECT_EQ(Ask(graph, {{"Function", 1}}), JsonValue(true));
    std::vector<std::string> seen = Journal();
    std::sort(seen.begin(), seen.end());
    // The deleted model is not told of its own deletion, and no "deleted 16" appears for the
    // spared one. Sorting is by text, which puts "16:" before "7:".
    EXPECT_EQ(seen, (std::vector<std::string>{"10:destroyed", "16:deleted 10", "7:deleted 10"}));
}

// Of the five models, types 7 and 9 survive ClearViewModels and the other three go. Destroy then
// takes the two that are left.
TEST_F(ViewModelHandlerTest, ClearKeepsTheTwoPanelsAndDestroyDeletesTheControlPanelLast)
{
    Create(9);
    const std::string control = Create(7);
    Create(10);
    Create(12);
    Create(16);
    ViewModelHandler* handler = ViewModelHandler::GetInstance();
    handler->AddIdLink(0, QUuid::createUuid(), QUuid::createUuid());
    Journal().clear();

    handler->ClearViewModels();
    EXPECT_EQ(handler->GetViewModels().size(), 2);
    EXPECT_EQ(handler->GetExperimentControlViewModelID().toString().toStdString(), control);
    int deletedSeen = 0;
    for (const std::string& entry : Journal()) {
        deletedSeen += entry.rfind("7:deleted ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(entry.find("9:"), std::string::npos) << "only the control panel hears of deletions";
    }
    // One entry each for types 10, 12 and 16, all heard by type 7.
    EXPECT_EQ(deletedSeen, 3);
    EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "16:prepare"), 1);
    QUuid linked;
    EXPECT_FALSE(handler->FindLinkedId(0, QUuid(), linked));

    Journal().clear();
    handler->ResetViewModels();
    // Two entries, as many as there are models left after the clear.
    EXPECT_EQ(Journal().size(), 2u);

    Journal().clear();
    // TearDown calls Destroy once more, so calling it without a registry has to work.
    ViewModelHandler::Destroy();
    // Compared unsorted because the order is the point: type 9 is prepared and destroyed before
    // type 7 is even prepared.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"9:prepare", "9:destroyed", "7:prepare", "7:destroyed"}));
    EXPECT_EQ(ViewModelHandler::GetInstance(), nullptr);
}

TEST_F(ViewModelHandlerTest, TheSectionKeepsEveryModelButThePanelsAndLoadsBack)
{
    Create(7);
    Create(9);
    const std::string graph = Create(10);
    ViewModelHandler* handler = ViewModelHandler::GetInstance();
    // The cast relies on type 10 being one of the probe types of this fixture.
    static_cast<ProbeViewModel*>(handler->FindViewModel(QUuid::fromString(QString::fromStdString(graph))))
        ->mState = "a\"b<c";

    QDomDocument document;
    QDomElement section = document.createElement("ViewModels");
    document.appendChild(section);
    handler->SaveViewModels(section);
    const QDomNodeList saved = section.elementsByTagName("ViewModel");
    // Three models exist, but types 7 and 9 are left out of the section.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.at(0).toElement().attribute("ViewModelType"), "10");
    EXPECT_EQ(saved.at(0).toElement().attribute("ViewModelID").toStdString(), graph);

    // Removes the graph, so that finding it again later proves that loading created it.
    handler->ClearViewModels();
    // Made after the save and the clear, so this model has an id that the section does not
    // contain.
    Create(16);
    Journal().clear();
    QString tool;
    for (ViewModelBase* model : handler->GetViewModels()) {
        tool = model->GetViewModelType() == 16 ? model->GetViewModelID().toString() : tool;
    }
    // Five elements lack a usable type or id and are skipped. The one of type 16 carries a foreign
    // id: its state goes to the existing model, which keeps its own id. The last one repeats the
    // id of the saved graph, which stands earlier in the section, so it must not replace that
    // model's type or state.
    const QString more = QStringLiteral(R"(<ViewModel ViewModelType="12"/>
        <ViewModel ViewModelType="12" ViewModelID=""/>
        <ViewModel ViewModelType="twelve" ViewModelID="{6b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}"/>
        <ViewModel ViewModelID="{7b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}"/>
        <ViewModel ViewModelType="12" ViewModelID="not a uuid" State="lost"/>
        <ViewModel ViewModelType="16" ViewModelID="{8b1d8d3e-5c1e-4a59-9b2f-2d0f6a9e0d11}" State="tool"/>
        <ViewModel ViewModelType="12" ViewModelID="%1" State="twice"/>)")
                             .arg(QString::fromStdString(graph));
    QDomDocument extra;
    ASSERT_TRUE(extra.setContent(QStringLiteral("<ViewModels>") + more + QStringLiteral("</ViewModels>")));
    for (QDomElement child = extra.documentElement().firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        // A deep copy owned by the target document is appended. The original stays in its own
        // tree, so the step to the next sibling still works.
        section.appendChild(document.importNode(child, true));
    }
    EXPECT_FALSE(ViewModelHandler::IsLoadInProgress());
    handler->LoadViewModels(section);
    // The flag must be back to false even though the section held elements that were skipped.
    EXPECT_FALSE(ViewModelHandler::IsLoadInProgress());

    // The quote and the angle bracket in the state come back unchanged.
    EXPECT_EQ(Ask(graph, {{"Function", 1}}), JsonValue::parse(R"({"Type": 10, "State": "a\"b<c"})"));
    EXPECT_EQ(Ask(tool.toStdString(), {{"Function", 1}}),
              JsonValue::parse(R"({"Type": 16, "State": "tool"})"));
    // The saved graph, the tool loaded in place, and the control panel kept by the clear.
    EXPECT_EQ(handler->GetViewModels().size(), 4);
    // The four models are of types 7, 9, 10 and 16; none of the four elements of type 12 became a
    // model.
    EXPECT_EQ(Count(12), 0);
}

TEST_F(ViewModelHandlerTest, IdLinksAreFoundFromEitherEndInInsertionOrder)
{
    // The model itself is not used; the request makes the registry exist before GetInstance is
    // called.
    Create(10);
    ViewModelHandler* handler = ViewModelHandler::GetInstance();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    handler->AddIdLink(0, a, b);
    // A repeated link must not change what a lookup finds.
    handler->AddIdLink(0, a, b);
    handler->AddIdLink(0, a, c);
    handler->AddIdLink(1, c, a);
    // For kind 0, a is linked to b and later to c, and the lookup gives b, the first one added.
    // Kinds are kept apart: b has a link under kind 0 but none under kind 1.
    const struct
    {
        int kind;
        QUuid id;
        bool found;
        QUuid linked;
    } cases[] = {{0, a, true, b}, {0, b, true, a},        {0, c, true, a},
                 {1, a, true, c}, {1, b, false, QUuid()}, {2, a, false, QUuid()}};
    for (const auto& item : cases) {
        QUuid linked;
        EXPECT_EQ(handler->FindLinkedId(item.kind, item.id, linked), item.found);
        // On a miss the output stays the null id it started with.
        EXPECT_EQ(linked, item.linked);
    }
}

TEST_F(ViewModelHandlerTest, AModelAnswersLaterThroughTheTakenCompletionExactlyOnce)
{
    const std::string graph = Create(10);
    // Counts the answers given so far, so the check below sees just the two requests in between.
    const std::size_t before = mCall.Count();
    EXPECT_EQ(Ask(graph, {{"Function", 5}}), JsonValue::parse(R"({"Later": true})"));
    EXPECT_EQ(Ask(graph, {{"Function", 1}})["Type"], 10);
    // Two requests, two answers: a second completion of the first request would make it three.
    EXPECT_EQ(mCall.Count(), before + 2);
}

TEST(ViewModelBaseTest, ErrorHelpersAndJsonSafeDoubles)
{
    JSONRPCResponse response;
    response.result = true;
    // The arguments are the function and then the error. A result that is not an object, here
    // true, is replaced by a new one.
    SetConnectError(response, 13, 2000);
    EXPECT_EQ(response.result, JsonValue::parse(R"({"ConnectError": 2000, "ConnectErrorFunction": 13})"));
    response.result = {{"XPixels", {1, 2}}};
    // An existing object keeps its members, and the two error keys are added to it.
    SetConnectError(response, -1, 14);
    EXPECT_EQ(response.result,
              JsonValue::parse(R"({"XPixels": [1, 2], "ConnectError": 14, "ConnectErrorFunction": -1})"));

    ProbeViewModel probe(QUuid::createUuid(), 10);
    JsonValue pending = JsonValue::object();
    response.result = true;
    // The result is true and cannot take a key, so the error lands in the pending object and the
    // result is left alone.
    probe.SetDataError(response, pending, 0);
    EXPECT_EQ(pending, JsonValue::parse(R"({"DataError": 0})"));
    EXPECT_EQ(response.result, JsonValue(true));
    response.result = {{"Mean", 2.5}};
    // Now the result is an object, so the error is added beside Mean.
    probe.SetDataError(response, pending, 7);
    EXPECT_EQ(response.result, JsonValue::parse(R"({"Mean": 2.5, "DataError": 7})"));

    const double inf = std::numeric_limits<double>::infinity();
    // NaN becomes 0 and the infinities become the largest finite values of their sign. Finite
    // numbers pass unchanged, down to 5e-324, the smallest positive double.
    const struct
    {
        double in;
        double out;
    } doubles[] = {{std::nan(""), 0.0},
                   {inf, 1.7976931348623157e308},
                   {-inf, -1.7976931348623157e308},
                   {-0.5, -0.5},
                   {5e-324, 5e-324}};
    for (const auto& item : doubles) {
        // Exact comparison works because NaN does not appear among the expected results.
        EXPECT_EQ(ViewModelBase::MakeJsonSafeDouble(item.in), item.out) << item.in;
    }
}

TEST(ViewModelBaseTest, IntegerKeysAreCutTowardZeroAndRefusedOutside32Bits)
{
    // Cutting toward zero turns -10.7 into -10, not -11. It also lets 2147483647.9 in as
    // 2147483647, while 2147483648.0 is out of range. Strings, booleans and null are refused
    // without conversion.
    const struct
    {
        JsonValue value;
        bool refused;
        int32_t result;
    } cases[] = {{10.7, false, 10},
                 {-10.7, false, -10},
                 {2147483647.9, false, 2147483647},
                 {-2147483648.0, false, INT32_MIN},
                 {2147483648.0, true, 0},
                 {-2147483649.0, true, 0},
                 {std::nan(""), true, 0},
                 {1e308 * 10, true, 0},
                 {"7", true, 0},
                 {true, true, 0},
                 {JsonValue(), true, 0}};
    for (const auto& item : cases) {
        const JsonValue params = {{"Function", item.value}};
        if (item.refused) {
            // Thrown inside a request, a refusal of this kind reaches the page as a null reply.
            EXPECT_THROW(ViewModelInt(params, "Function"), RequestParamError) << item.value.dump();
        } else {
            EXPECT_EQ(ViewModelInt(params, "Function"), item.result) << item.value.dump();
        }
    }
    // An absent key throws as well, so code that treats a key as optional has to look for it
    // before calling this.
    EXPECT_THROW(ViewModelInt(JsonValue::object(), "Function"), RequestParamError);
}

TEST(ViewModelBaseTest, ItsEventsHaveItsIdAsSource)
{
    // Set up before the probe raises anything, so that its event is captured.
    RecordingSink sink;
    const QUuid id = QUuid::createUuid();
    ProbeViewModel probe(id, 10);
    probe.NotifyInputNumberFormatterChanged(QUuid::createUuid(), 3);
    // The formatter's id passed above does not appear in the event; its parameters hold just the
    // input index.
    EXPECT_EQ(EvaluatePageEvents(sink.Take()), JsonValue::array({{{"source", id.toString().toStdString()},
                                                                  {"name", "InputNumberFormatterChanged"},
                                                                  {"params", {{"InputIndex", 3}}}}}));
}

} // namespace
