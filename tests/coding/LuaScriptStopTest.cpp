// Block scripts that sit where the interpreter's count hook does not reach (finalizers, message
// handlers, pattern matching, long library loops), started by the editor's request on the running engine:
// the stop request and the deletion of the view model still answer, within the reply deadline.
#include "viewmodels/ViewModelRequestsTest.h"

#include "coding/LuaThread.h"
#include "coding/SenseAndControlViewModel.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct StopCase
{
    const char* name;
    // Prints "inside" just before the part that the hook cannot reach.
    const char* script;
    int32_t status;
    const char* message; // part of the error text; empty for none
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

const StopCase kStopCases[] = {
    {"Finalizer",
     "setmetatable({}, {__gc = function() while true do end end}) print('inside') "
     "collectgarbage() while true do end",
     LuaThread::kStatusScriptError, "__gc"},
    {"WeakKeyChain",
     "local t = setmetatable({}, {__mode = 'k'}) local a = {} for i = 1, 200000 do a[i] = {} end "
     "for i = 200000, 2, -1 do t[a[i]] = a[i - 1] end first = a[200000] a = nil print('inside') "
     "collectgarbage() while true do end",
     LuaThread::kStatusScriptError, "__mode"},
    // The weak keys given after the fact leave the table strong: the collection is short.
    {"WeakKeyChainAfterTheFact",
     "local mt = {} local t = setmetatable({}, mt) mt.__mode = 'k' local a = {} for i = 1, 200000 do "
     "a[i] = {} end for i = 200000, 2, -1 do t[a[i]] = a[i - 1] end first = a[200000] a = nil "
     "print('inside') collectgarbage() while true do end",
     LuaThread::kStatusOk, ""},
    {"MessageHandler",
     "print('inside') xpcall(function() while true do end end, function() while true do end end)",
     LuaThread::kStatusOk, ""},
    {"PatternFind",
     "local s = string.rep('a', 40) print('inside') string.find(s, string.rep('a*', 40) .. 'b')",
     LuaThread::kStatusOk, ""},
    {"PatternMatch", "local s = string.rep('a', 40) print('inside') s:match(string.rep('(a-)', 30) .. 'b')",
     LuaThread::kStatusOk, ""},
    {"PatternIterator",
     "local s = string.rep('a', 40) print('inside') for x in s:gmatch(string.rep('a?', 40) .. 'b') do end",
     LuaThread::kStatusOk, ""},
    {"PatternReplace",
     "local s = string.rep('a', 40) print('inside') string.gsub(s, string.rep('%a*', 40) .. '$b', tostring)",
     LuaThread::kStatusOk, ""},
    {"PlainFind",
     "local s = string.rep('a', 1 << 24) local p = string.rep('a', 1 << 23) .. 'b' print('inside') "
     "string.find(s, p, 1, true) while true do end",
     LuaThread::kStatusOk, ""},
    {"EmptyRepeat", "print('inside') string.rep('', math.maxinteger) while true do end", LuaThread::kStatusOk,
     ""},
    {"TableMove", "print('inside') table.move({}, 1, math.maxinteger - 1, 1)", LuaThread::kStatusOk, ""},
    {"TableConcat",
     "local p = setmetatable({}, {__index = tostring, __tostring = table.concat}) print('inside') "
     "table.concat(p, '', 1, math.maxinteger)",
     LuaThread::kStatusOk, ""},
    {"TableInsert",
     "local p = setmetatable({}, {__len = function() return math.maxinteger - 1 end, __index = rawequal, "
     "__newindex = rawequal}) print('inside') table.insert(p, 1, 0)",
     LuaThread::kStatusOk, ""},
    {"TableRemove",
     "local p = setmetatable({}, {__len = function() return math.maxinteger - 1 end, __index = rawequal, "
     "__newindex = rawequal}) print('inside') table.remove(p, 1)",
     LuaThread::kStatusOk, ""},
    {"TableSort",
     "local p = setmetatable({}, {__len = function() return 2147483646 end, __index = rawlen, "
     "__newindex = rawequal}) print('inside') table.sort(p)",
     LuaThread::kStatusOk, ""},
};

class LuaScriptStopTest : public ViewModelRequestsTest, public ::testing::WithParamInterface<StopCase>
{
protected:
    // A new block-coding model; its runner is kept in mRunner.
    std::string NewModel()
    {
        const std::string model = Create(SenseAndControlViewModel::kViewModelType);
        mRunner = nullptr;
        RunOn(DataEngineController::GetWorker(), [&] {
            auto* made =
                dynamic_cast<SenseAndControlViewModel*>(ViewModelHandler::GetInstance()->FindViewModel(
                    QUuid::fromString(QString::fromStdString(model))));
            mRunner = made != nullptr ? made->GetLuaThread() : nullptr;
        });
        return model;
    }
    // Starts the case's script and waits until it is past its marker, or has ended by itself.
    bool StartAndReachTheMarker(const std::string& model)
    {
        const int marked = mLog.Count(kMarker);
        const int64_t finished = mRunner->GetFinishedRuns();
        if (RequestTo(model, {{"Function", 24}, {"Lua", GetParam().script}}) !=
            JsonValue({{"started", true}})) {
            return false;
        }
        return WaitFor([&] { return mLog.Count(kMarker) > marked || mRunner->GetFinishedRuns() > finished; },
                       20000);
    }

    static constexpr const char* kMarker = "print: inside";
    LogCapture mLog;
    LuaThread* mRunner = nullptr; // owned by the view model
};

TEST_P(LuaScriptStopTest, TheStopRequestAndTheDeletionAnswer)
{
    const StopCase& c = GetParam();
    const std::string model = NewModel();
    ASSERT_NE(mRunner, nullptr);

    ASSERT_TRUE(StartAndReachTheMarker(model));
    if (c.status == LuaThread::kStatusOk) {
        EXPECT_TRUE(mRunner->IsRunning()) << "the script ended before its stop";
    }
    const std::size_t replies = mOutput.texts.size();
    const JsonValue stopped = RequestTo(model, {{"Function", 25}});
    ASSERT_GT(mOutput.texts.size(), replies) << "the stop request did not answer";
    EXPECT_EQ(stopped["LastError"], c.status) << stopped.dump();
    const std::string error = stopped.value("LastErrorStr", std::string("?"));
    if (c.message[0] == '\0') {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_FALSE(mRunner->IsRunning());

    // The same script again, ended by the deletion of its view model.
    ASSERT_TRUE(StartAndReachTheMarker(model));
    EXPECT_EQ(Ask("ViewModelHandler", "DeleteViewModel", {{"ViewModelID", model}}), true)
        << "the deletion did not answer";
    mRunner = nullptr;
}

INSTANTIATE_TEST_SUITE_P(UnreachedByTheHook, LuaScriptStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

} // namespace
