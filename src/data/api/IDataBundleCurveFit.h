#pragma once

#include "core/events/ZEvent.h"
#include "core/events/ZEventArgs.h"
#include "data/api/CurveFitParameter.h"
#include "data/api/IDataBundle2D.h"

#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>

namespace ZData {

class IDataCurveFitFunction;

// Raised while a fit runs: the fit status at that moment and what the worker's update reported.
class ZCurveFitBundleProgressEventArgs : public ZEventArgs
{
public:
    ZCurveFitBundleProgressEventArgs(int32_t status, uint32_t progress) : mStatus(status), mProgress(progress)
    {
    }
    int32_t mStatus = 0;
    uint32_t mProgress = 0;
};

// A fitted curve over a two-axis source bundle. It holds no points: its dependent value at any x is
// the fitted function there. A fit runs on a worker thread of its own; the bundle raises its
// data-changed event when a fit completes and FitProgress with the worker's updates, both on the
// thread that created the bundle.
class IDataBundleCurveFit : public IDataBundle2D
{
public:
    ~IDataBundleCurveFit() override = default;

    ZEvent<IDataBundleCurveFit&, ZCurveFitBundleProgressEventArgs&> FitProgress;

    // The bundle whose points are fitted (not owned; may be null).
    virtual void SetSourceBundle(IDataBundle2D* source) = 0;
    // The symbol of the data source of the source's first input; empty without one.
    virtual QString GetIndependentSymbolName() const = 0;
    // The function fitted; owned by neither the bundle nor its worker (may be null).
    virtual void SetFitFunction(IDataCurveFitFunction* function) = 0;
    // Stops a running fit (waiting at most 5000 ms); the vector becomes both the current parameters
    // and the initial guesses.
    virtual void SetInitialParameters(const QVector<CurveFitParameter>& parameters) = 0;
    // Stops a running fit; restores a stored result without fitting.
    virtual void SetFitResult(const QVector<CurveFitParameter>& parameters, int32_t status) = 0;
    virtual QVector<CurveFitParameter> GetFitParameters() const = 0;
    // Leave out points whose x or y carries the marked flag.
    virtual bool GetSkipFlaggedPoints() const = 0;
    virtual void SetSkipFlaggedPoints(bool skip) = 0;
    virtual void SetCallLimit(int32_t limit) = 0;
    virtual int32_t GetCallLimit() const = 0;
    // The worker's status code; -1 without worker.
    virtual int32_t GetFitStatus() const = 0;
    virtual double GetMeanSquaredError() const = 0;
    virtual double GetCorrelation() const = 0;
    virtual int32_t GetParameterCount() const = 0;
    virtual int32_t GetFitType() const = 0;
    virtual QUuid GetSourceBundleID() const = 0;
    // The offset the source applies to that input; 0 without one.
    virtual double GetSourceInputOffset(uint32_t input) const = 0;
    // Clears the running flag without waiting.
    virtual void CancelFit() = 0;
    virtual bool IsFitRunning() const = 0;
    // Stops a running fit, collects the source's points and starts the fit thread.
    virtual void StartFit() = 0;
    // Called by the worker on the creating thread.
    virtual void NotifyFitComplete() = 0;
    virtual void NotifyFitProgress(uint32_t progress) = 0;
};

} // namespace ZData
