// The block-script runner on its own worker: the sandbox, the memory cap, breaks of endless loops
// wherever they hide, and that the runner keeps working after each of them.
#include "coding/LuaThread.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

namespace {

// 16 MiB lets the memory cases fail quickly: strings of 64 KiB fill it before the 256th, and a
// string that doubles from one byte gets there in about 24 steps.
constexpr std::size_t kSmallMemoryLimit = std::size_t{16} * 1024 * 1024;

// Runs scripts on a runner with its own worker and no engine behind it. The test thread hands a
// script over with Run, follows it through the finished count and IsExecuting, and reads status
// and error text once the run is over. GoogleTest builds a new fixture for each test, so Lua
// globals last within one test and not into the next.
class LuaThreadTest : public ::testing::Test
{
protected:
    // A runner that was not started runs nothing, so each test would otherwise wait in vain.
    void SetUp() override { mRunner.Start(); }

    // Runs the script and waits for its run to finish.
    bool RunToEnd(const std::string& script)
    {
        // Read before Run, because a short script may be finished by the time Run returns. The
        // comparison with exactly one more run assumes that no other run is pending.
        const int64_t before = mRunner.GetFinishedRuns();
        mRunner.Run(script);
        return WaitFor([&] { return mRunner.GetFinishedRuns() == before + 1; }, 20000);
    }

    LuaThread mRunner{kSmallMemoryLimit};
};

TEST_F(LuaThreadTest, ScriptsEndWithTheirStatusAndTheRunnerGoesOn)
{
    struct Case
    {
        const char* script;
        int32_t status;
        const char* message; // part of the error text; empty for none
    };
    // The length is given because the sixth byte is zero: built from the bare literal, the string
    // would end after five bytes. For the same reason this chunk cannot sit in the table of C
    // strings below.
    const std::string binaryChunk("\x1bLua\x53\x00\x19\x93\r\n\x1a\n", 12);
    // All cases share one runner, so each also shows that the one before left it usable. Status 6
    // is a script error, 0 a normal end, and 1 and 3 are failed device checks. The date limit is
    // tested on both sides: 500 times "%d" is a format of exactly 1000 bytes and prints two digits
    // each, hence 1000 characters, while 501 times makes 1002 bytes and is refused.
    const Case cases[] = {
        {"x = 1", 0, ""},
        {"assert(os.time() and os.clock() and os.date('%Y') and os.difftime(2, 1) == 1)", 0, ""},
        {"assert(utf8.char(72) == 'H' and math.floor(2.5) == 2 and table.concat({'a', 'b'}) == 'ab')", 0, ""},
        {"local co = coroutine.wrap(function() coroutine.yield(3) end) assert(co() == 3)", 0, ""},
        {"print('from a script', 1, nil)", 0, ""},
        {"local ok, v = pcall(function() return 5 end) assert(ok and v == 5 and not pcall(error, 'e'))", 0,
         ""},
        {"assert(select(2, xpcall(error, function() return 'h' end, 'x')) == 'h')", 0, ""},
        {"local co = coroutine.wrap(function() pcall(coroutine.yield, 4) return 5 end) assert(co() == 4 and "
         "co() == 5)",
         0, ""},
        {"os.execute('true')", 6, "field 'execute'"},
        {"os.exit(1)", 6, "field 'exit'"},
        {"os.remove('/tmp/x')", 6, "field 'remove'"},
        {"os.getenv('HOME')", 6, "field 'getenv'"},
        {"io.open('/etc/passwd')", 6, "global 'io'"},
        {"require('os')", 6, "global 'require'"},
        {"package.loadlib('x', 'y')", 6, "global 'package'"},
        {"debug.sethook()", 6, "global 'debug'"},
        {"load('return 1')()", 6, "global 'load'"},
        {"loadfile('/etc/passwd')", 6, "global 'loadfile'"},
        {"dofile('/etc/passwd')", 6, "global 'dofile'"},
        {"string.dump(print)", 6, "field 'dump'"},
        {"x = = 1", 6, "[string \"x = = 1\"]:1:"},
        {"error('stop here')", 6, "[string \"error('stop here')\"]:1: stop here"},
        {"coroutine.yield()", 6, "yield"},
        {"error({})", 6, ""},
        {"local t = {} while true do t[#t + 1] = string.rep('x', 65536) .. #t end", 6, "not enough memory"},
        {"local s = 'x' while true do s = s .. s end", 6, "not enough memory"},
        // Finalizers and weak keys run in the collector, where a break cannot reach them.
        {"setmetatable({}, {__gc = function() end})", 6, "finalizers (__gc) are not available"},
        {"local mt = {__gc = true} setmetatable({}, mt) mt.__gc = print", 6, "__gc"},
        {"setmetatable({}, {__mode = 'k'})", 6, "weak keys"},
        {"local mt = {} setmetatable({}, mt) mt.__gc = function() while true do end end collectgarbage()", 0,
         ""},
        {"setmetatable({}, {__mode = 'v'}) setmetatable({}, {__mode = 'kv'}) setmetatable({}, nil)", 0, ""},
        // A metatable changed after the fact leaves the table as it was; otherwise it is the script's own.
        {"local mt = {} local t = setmetatable({}, mt) mt.__mode = 'k' t[{}] = 1 collectgarbage() "
         "assert(next(t) ~= nil and getmetatable(t) == mt)",
         0, ""},
        {"local mt = {__mode = 'v'} local t = setmetatable({}, mt) mt.__mode = 'k' t[{}] = 1 "
         "collectgarbage() "
         "assert(next(t) ~= nil)",
         0, ""},
        {"local mt = {__index = function() return 3 end} local t = {} assert(setmetatable(t, mt) == t and "
         "t.x == 3) setmetatable(t, {__index = function() return 4 end}) assert(t.x == 4) "
         "setmetatable(t, nil) assert(t.x == nil and getmetatable(t) == nil)",
         0, ""},
        {"local t = setmetatable({}, {__metatable = 'locked'}) assert(getmetatable(t) == 'locked') "
         "setmetatable(t, {})",
         6, "cannot change a protected metatable"},
        {"setmetatable(1, {})", 6, "table expected"},
        {"setmetatable({}, 1)", 6, "nil or table expected"},
        // Each "%" of a date format takes its time inside the library.
        {"assert(#os.date(string.rep('%d', 500)) == 1000)", 0, ""},
        {"os.date(string.rep('%d', 501))", 6, "date format longer than 1000 bytes"},
        // The bridge without an engine: nothing to read, no sensor to zero.
        {"for _, f in ipairs({LuaBridgePrint, LuaBridgeSleep, LuaBridgeReadMeasurement, "
         "LuaBridgeSetOutputVoltage, "
         "LuaBridgeSetOutputFrequency, LuaBridgeSetOutputWaveform, LuaBridgeEnableOutput, "
         "LuaBridgeZeroSensor, "
         "LuaBridgeWriteTextUED, LuaBridgeWriteNumericUED, LuaBridgeGetElapsedTime, "
         "LuaBridgeCreateListFromUEDDataSet, LuaBridgeGetLastValueFromUEDDataSet}) do "
         "assert(type(f) == 'function') end",
         0, ""},
        {"LuaBridgeSleep(0.4) assert(LuaBridgeReadMeasurement('{00000000-0000-0000-0000-000000000001}', 1) "
         "== 0 "
         "and LuaBridgeGetElapsedTime() >= 0 and #LuaBridgeCreateListFromUEDDataSet('x', 'y') == 0 and "
         "LuaBridgeGetLastValueFromUEDDataSet('x', '') == '')",
         0, ""},
        {"LuaBridgeZeroSensor('{00000000-0000-0000-0000-000000000001}') error('not reached')", 1, ""},
        {"LuaBridgeSetOutputVoltage('', '{00000000-0000-0000-0000-000000000001}', 1) error('not reached')", 3,
         ""},
        // A failed device check ends the run even when the script catches it.
        {"while true do pcall(LuaBridgeZeroSensor, 'x') end", 1, ""},
        {"while true do xpcall(LuaBridgeEnableOutput, function() return 'h' end, '', 'x', true) end", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(RunToEnd(c.script));
        EXPECT_EQ(mRunner.GetStatus(), c.status);
        // An empty expectation means that there must be no error text at all. This holds for
        // error({}) too, which ends with status 6 but has no string to report.
        if (c.message[0] == '\0') {
            EXPECT_EQ(mRunner.GetLastError(), "");
        } else {
            EXPECT_NE(mRunner.GetLastError().find(c.message), std::string::npos) << mRunner.GetLastError();
        }
    }
    // A binary chunk is refused before it runs.
    ASSERT_TRUE(RunToEnd(binaryChunk));
    EXPECT_EQ(mRunner.GetStatus(), 6);
    EXPECT_NE(mRunner.GetLastError().find("binary"), std::string::npos) << mRunner.GetLastError();
    // After all of them the runner still runs scripts.
    ASSERT_TRUE(RunToEnd("y = 2"));
    EXPECT_EQ(mRunner.GetStatus(), 0);
    EXPECT_FALSE(mRunner.IsRunning());
}

TEST_F(LuaThreadTest, PrintGoesToTheLog)
{
    // The capture has to exist before the run, or the printed line would be missed.
    LogCapture log;
    ASSERT_TRUE(RunToEnd("print('hello', 7)"));
    // The values are joined by a tab, as Lua's own print does.
    EXPECT_TRUE(log.Contains(QStringLiteral("hello\t7")));
}

// What one run prints to the log is bounded in lines and in the length of each line; the next run
// prints again.
TEST_F(LuaThreadTest, PrintedOutputIsBounded)
{
    LogCapture log;
    // Goes over both bounds in one run: far too many lines, then a single line of 100000
    // characters.
    ASSERT_TRUE(RunToEnd("for i = 1, 100000 do print('line', i) end print(string.rep('x', 100000))"));
    EXPECT_TRUE(log.Contains(QStringLiteral("print: line\t200")));
    EXPECT_FALSE(log.Contains(QStringLiteral("print: line\t201")));
    EXPECT_EQ(log.Count(QStringLiteral("the rest of this run is not logged")), 1);
    // Leaves room above the 200 printed lines for the notice and for whatever else is logged
    // meanwhile.
    EXPECT_LT(log.Lines().size(), 300);

    // The line count starts again with each run, so this line is logged although the previous run
    // used up its share. Its length is still bounded, and the mark at its end shows the cut.
    ASSERT_TRUE(RunToEnd("print(string.rep('y', 100000), 'z')"));
    const QStringList lines = log.Lines().filter(QStringLiteral("yyyy"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_LT(lines.first().size(), 2000);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[cut]"))) << lines.first().right(40).toStdString();

    ASSERT_TRUE(RunToEnd("error(string.rep('e', 100000))"));
    // Only the log gets a shortened text. The kept error is longer than the 100000 characters
    // because Lua puts the script's position in front of them.
    EXPECT_GT(mRunner.GetLastError().size(), std::string::size_type{100000}) << "the page gets all of it";
    const QStringList errors = log.Lines().filter(QStringLiteral("eeee"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_LT(errors.first().size(), 3000);
}

// The sandbox's own pattern, string and table functions (which poll the break) answer every call as the
// interpreter's library does: the same script, run in both, reports the same results and errors.
TEST_F(LuaThreadTest, LibraryFunctionsAnswerAsTheInterpreters)
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/coding/library-answers.lua"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string script = file.readAll().toStdString();

    // The plain interpreter with its full libraries serves as the yardstick; lua_close as the
    // deleter frees it even when an ASSERT leaves the test early.
    std::unique_ptr<lua_State, decltype(&lua_close)> reference(luaL_newstate(), &lua_close);
    ASSERT_NE(reference, nullptr);
    luaL_openlibs(reference.get());
    // The script text doubles as the chunk name, as in the runner's own messages, so the positions
    // quoted in error texts agree on both sides. Mode "t" accepts text only.
    ASSERT_EQ(luaL_loadbufferx(reference.get(), script.data(), script.size(), script.c_str(), "t"), LUA_OK);
    // The script hands over its report by raising it as an error at its end, so a failing call is
    // the expected result here and status 6 is expected from the runner.
    ASSERT_NE(lua_pcall(reference.get(), 0, 0, 0), LUA_OK);
    // Copied into a std::string because the characters belong to the Lua state.
    const std::string expected = lua_tostring(reference.get(), -1);

    ASSERT_TRUE(RunToEnd(script));
    ASSERT_EQ(mRunner.GetStatus(), 6);
    const std::string answered = mRunner.GetLastError();
    const QStringList expectedLines = QString::fromStdString(expected).split(QLatin1Char('\n'));
    const QStringList answeredLines = QString::fromStdString(answered).split(QLatin1Char('\n'));
    // A script that broke off early in both interpreters could give two equal short messages;
    // asking for over 100 lines rules that out.
    ASSERT_GT(expectedLines.size(), 100) << expected;
    // Has to be fatal, since the loop below uses one index for both lists.
    ASSERT_EQ(answeredLines.size(), expectedLines.size());
    for (int i = 0; i < expectedLines.size(); ++i) {
        EXPECT_EQ(answeredLines[i].toStdString(), expectedLines[i].toStdString());
    }
}

TEST_F(LuaThreadTest, GlobalsOfOneRunAreSeenByTheNext)
{
    // The runner keeps its Lua state between runs, so a script can build on globals set by an
    // earlier one.
    ASSERT_TRUE(RunToEnd("kept = 41"));
    ASSERT_TRUE(RunToEnd("assert(kept == 41)"));
    EXPECT_EQ(mRunner.GetStatus(), 0);
}

TEST_F(LuaThreadTest, BreakEndsEndlessLoopsWhereverTheyRun)
{
    // Each script tries to outlive a break in its own way: catching errors with pcall or xpcall,
    // looping inside coroutines, which carry hooks of their own in Lua, sitting in a sort's
    // comparison function, or waiting in the bridge. One raises an error with the text
    // 'BreakExecution' itself, which must not count as a real break.
    const char* const loops[] = {
        "while true do end",
        "local n = 0 while true do n = n + 1 end",
        "while true do pcall(function() while true do end end) end",
        "while true do pcall(error, 'BreakExecution') end",
        "local co = coroutine.wrap(function() while true do end end) co()",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "while true do pcall(coroutine.wrap(function() while true do pcall(function() while true do end end) "
        "end end)) "
        "end",
        "while true do local ok = pcall(string.rep, 'x', 10) end",
        "table.sort({3, 2, 1}, function(a, b) while true do pcall(function() while true do end end) end end)",
        "while true do xpcall(function() while true do end end, function() return 'caught' end) end",
        "LuaBridgeSleep(-1)",
        "while true do pcall(LuaBridgeSleep, 10) end",
        "while true do LuaBridgeWriteNumericUED('x', 1) end",
    };
    for (const char* script : loops) {
        SCOPED_TRACE(script);
        const int64_t before = mRunner.GetFinishedRuns();
        mRunner.Run(script);
        // Run only hands the script over. Without this wait the break could come before the loop
        // had begun and would test nothing.
        ASSERT_TRUE(WaitFor([&] { return mRunner.IsExecuting(); }));
        // Break returns after the run has ended, so the checks below read the result at once
        // without waiting.
        mRunner.Break();
        EXPECT_EQ(mRunner.GetFinishedRuns(), before + 1);
        EXPECT_FALSE(mRunner.IsRunning());
        // A break counts as a normal end: status 0 and no text, even for scripts that were
        // catching errors at that moment.
        EXPECT_EQ(mRunner.GetStatus(), 0);
        EXPECT_EQ(mRunner.GetLastError(), "");
        // The break must not stick: a request left over would end this next run as well.
        ASSERT_TRUE(RunToEnd("z = 3"));
        EXPECT_EQ(mRunner.GetStatus(), 0);
    }
}

// The parser reads no Lua instruction, so the hook never runs while a long script loads: the load
// itself looks at the break.
TEST(LuaThreadLoadTest, ABreakEndsTheLoadOfALongScript)
{
    // Uses the default memory limit, because the 64 MiB script alone would not fit under the
    // fixture's 16 MiB.
    LuaThread runner;
    runner.Start();
    // "x = 1+1+...+1": folded as it is read, so the load takes long without taking memory.
    std::string sum(std::size_t{64} << 20, '1');
    // Puts a plus sign at every even position of the ones, which gives "+1+1+1" and so on: 64 MiB
    // of text, or 33554432 additions.
    for (std::size_t i = 0; i < sum.size(); i += 2) {
        sum[i] = '+';
    }
    // The assignment to kept stands first, so it would be the first thing to take effect if any of
    // the script were run.
    runner.Run("kept = 1 x = 1" + sum);
    // IsExecuting is already true while the script is being loaded, which lets the break fall into
    // the parser's work.
    ASSERT_TRUE(WaitFor([&] { return runner.IsExecuting(); }));
    runner.Break();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(runner.GetStatus(), 0);
    EXPECT_EQ(runner.GetLastError(), "");
    const int64_t finished = runner.GetFinishedRuns();
    // Globals outlast a run, so a nil here proves that not even the first statement of the broken
    // script was carried out.
    runner.Run("assert(kept == nil)");
    ASSERT_TRUE(WaitFor([&] { return runner.GetFinishedRuns() == finished + 1; }));
    EXPECT_EQ(runner.GetStatus(), 0) << "the broken script never ran";
}

TEST_F(LuaThreadTest, BreakWithoutARunKeepsTheLastOutcome)
{
    ASSERT_TRUE(RunToEnd("error('kept')"));
    // With nothing running, Break must neither wait nor reset the result, so the error of the
    // finished run can still be read afterwards.
    mRunner.Break();
    EXPECT_EQ(mRunner.GetStatus(), 6);
    EXPECT_NE(mRunner.GetLastError().find("kept"), std::string::npos);
}

TEST_F(LuaThreadTest, BreakInOneRunnerLeavesAnotherRunning)
{
    // A second runner with its own worker and Lua state, beside the fixture's.
    LuaThread other;
    other.Start();
    other.Run("while true do end");
    mRunner.Run("while true do end");
    // Both loops have to be under way, or the other runner's survival would say nothing about the
    // break.
    ASSERT_TRUE(WaitFor([&] { return other.IsExecuting() && mRunner.IsExecuting(); }));
    mRunner.Break();
    EXPECT_FALSE(mRunner.IsRunning());
    // A break flag shared between runners would have ended this loop too.
    EXPECT_TRUE(other.IsRunning());
    other.Break();
    EXPECT_FALSE(other.IsRunning());
}

TEST(LuaThreadLifetimeTest, DestroyingARunnerEndsItsScriptAndJoinsItsWorker)
{
    auto runner = std::make_unique<LuaThread>();
    runner->Start();
    runner->Run("while true do end");
    ASSERT_TRUE(WaitFor([&] { return runner->IsExecuting(); }));
    // The loop is still going, so the destructor has to break it before it can join the worker;
    // otherwise this line would never return.
    runner.reset();
    // A runner that was never started runs nothing and goes quietly.
    LuaThread idle;
    // Without a worker there is nobody to take the script, and Break has to return instead of
    // waiting for a run that cannot end.
    idle.Run("x = 1");
    idle.Break();
    EXPECT_FALSE(idle.IsRunning());
}

} // namespace
