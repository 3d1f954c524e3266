#pragma once

#include <exception>

// Progress of a long operation reported to a process-wide sink. Nothing installs a sink in the
// program itself, so without one every call returns at once.

// Thrown by a sink to cancel the operation that reports to it.
class ProgressCancelException : public std::exception
{
public:
    const char* what() const noexcept override { return "progress cancelled"; }
};

// Receives the progress of an operation.
class IProgressSink
{
public:
    virtual ~IProgressSink() = default;
    virtual void Begin(int totalSteps) = 0;
    virtual void Step(int stepsDone) = 0;
    virtual void End() = 0;
};

// Installs one of the two process-wide sinks (not owned; null removes it): the progress monitor is
// preferred, the plain sink serves when there is no monitor.
void InstallProgressMonitor(IProgressSink* monitor);
void InstallProgressSink(IProgressSink* sink);
// Whether a process-wide progress monitor exists.
bool HasProgressMonitor();
// Tells the monitor that the work was cancelled; the sinks take no such notice, so nothing happens.
void NotifyProgressCancelled();

// A counter of steps that forwards begin, each step and end to the installed sink.
class ProgressSteps
{
public:
    explicit ProgressSteps(int totalSteps) : mTotalSteps(totalSteps) {}

    void Begin();
    // Counts the step only when a sink receives it; a sink may throw ProgressCancelException.
    void Step();
    void End();

    int TotalSteps() const { return mTotalSteps; }
    int StepsDone() const { return mStepsDone; }

private:
    int mTotalSteps;
    int mStepsDone = 0;
};
