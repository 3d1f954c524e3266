#include "core/power/KeepAwake.h"
#include "core/power/ProgressSteps.h"
#include "core/power/RecordingKeepAwake.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KeepAwake, ModesReachTheInstalledService)
{
    EXPECT_FALSE(SetSystemKeepAwake(1)); // nothing installed
    RecordingKeepAwake service;
    InstallKeepAwakeService(&service);
    for (int mode : {1, 2, 0, 7, -1}) {
        EXPECT_TRUE(SetSystemKeepAwake(mode));
    }
    InstallKeepAwakeService(nullptr);
    const std::vector<KeepAwakeMode> expected = {kKeepAwakeSystem, kKeepAwakeSystemAndDisplay, kKeepAwakeNone,
                                                 kKeepAwakeNone, kKeepAwakeNone};
    EXPECT_EQ(service.modes, expected);
}

// Records calls as text; throws on a chosen step.
class Recorder : public IProgressSink
{
public:
    void Begin(int total) override { calls.push_back("begin " + std::to_string(total)); }
    void Step(int done) override
    {
        if (done == cancelAt) {
            throw ProgressCancelException();
        }
        calls.push_back("step " + std::to_string(done));
    }
    void End() override { calls.push_back("end"); }
    std::vector<std::string> calls;
    int cancelAt = -1;
};

TEST(ProgressSteps, WithoutASinkNothingIsCounted)
{
    EXPECT_FALSE(HasProgressMonitor());
    ProgressSteps steps(10);
    steps.Begin();
    steps.Step();
    steps.End();
    EXPECT_EQ(steps.StepsDone(), 0);
    NotifyProgressCancelled();
}

TEST(ProgressSteps, TheMonitorIsPreferredAndMayCancel)
{
    Recorder monitor;
    Recorder sink;
    InstallProgressSink(&sink);
    {
        ProgressSteps steps(10);
        steps.Begin();
        steps.Step();
        EXPECT_EQ(steps.StepsDone(), 1);
    }
    InstallProgressMonitor(&monitor);
    EXPECT_TRUE(HasProgressMonitor());
    monitor.cancelAt = 2;
    ProgressSteps steps(3);
    steps.Begin();
    steps.Step();
    EXPECT_THROW(steps.Step(), ProgressCancelException);
    EXPECT_EQ(steps.StepsDone(), 1);
    steps.End();
    InstallProgressMonitor(nullptr);
    InstallProgressSink(nullptr);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"begin 10", "step 1"}));
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{"begin 3", "step 1", "end"}));
}

} // namespace
