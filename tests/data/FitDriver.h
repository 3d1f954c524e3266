#pragma once

#include "data/analysis/ZCurveFit.h"

#include <QVector>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <vector>

// Free, unmarked parameters with these values.
inline QVector<CurveFitParameter> Values(std::initializer_list<double> values)
{
    QVector<CurveFitParameter> parameters;
    for (double v : values) {
        parameters.append(CurveFitParameter{v, 0.0, false, false});
    }
    return parameters;
}

// The control values the curve-fit worker hands the minimiser.
inline lmmin::lm_control_struct WorkerControl()
{
    lmmin::lm_control_struct control;
    control.ftol = control.xtol = control.gtol = control.epsilon = 6.661338147750939e-15;
    control.stepbound = 100.0;
    control.maxcall = 10000;
    control.scale_diag = 1;
    control.printflags = 0;
    return control;
}

// What one fit gives: the minimiser's status and evaluation count, the sum of squared residuals and the
// values and uncertainties of every parameter (uncertainties scaled by sqrt(SSR / (M - free count))).
struct FitOutcome
{
    int info = -1;
    int nfev = 0;
    double ssr = 0.0;
    std::vector<double> values;
    std::vector<double> uncertainties;
};

// Scales the minimiser's uncertainties by the residual standard deviation.
inline void ScaleUncertainties(FitOutcome& outcome, int points, int freeCount)
{
    const double scale = std::sqrt(outcome.ssr / (points - freeCount));
    for (double& u : outcome.uncertainties) {
        u *= scale;
    }
}

// The worker's minimiser road over a fit function: free parameters in vector order, fixed ones held.
class FitDriver : public ZCurveFit
{
public:
    FitOutcome Fit(const lm_control_struct& control = WorkerControl())
    {
        std::vector<double> start;
        for (const CurveFitParameter& p : mParameters) {
            if (!p.mFixed) {
                start.push_back(p.mValue);
            }
        }
        const int n = static_cast<int>(start.size());
        std::vector<double> errors(n, 0.0);
        lm_status_struct status;
        Minimize(n, start.data(), static_cast<int>(mPointCount), errors.data(), control, status);
        FitOutcome outcome;
        outcome.info = status.info;
        outcome.nfev = status.nfev;
        int k = 0;
        for (CurveFitParameter& p : mParameters) {
            if (!p.mFixed) {
                p.mValue = start[k];
                p.mUncertainty = errors[k];
                ++k;
            }
            outcome.values.push_back(p.mValue);
            outcome.uncertainties.push_back(p.mFixed ? 0.0 : p.mUncertainty);
        }
        for (uint32_t i = 0; i < mPointCount; ++i) {
            const double r = mFitFunction->Evaluate(mX[i], mParameters) - mY[i];
            outcome.ssr += r * r;
        }
        ScaleUncertainties(outcome, static_cast<int>(mPointCount), n);
        return outcome;
    }

    double MinX() const { return mMinX; }
    double MaxX() const { return mMaxX; }
    double MinY() const { return mMinY; }
    double MaxY() const { return mMaxY; }
    double MeanX() const { return mMeanX; }
    double MeanY() const { return mMeanY; }
    double MidY() const { return mMidY; }
    double StdDevX() const { return mStdDevX; }
};

// lmmin over a model given as a function of x and the parameter vector (for models no fit kind has).
class ModelFit : public lmmin
{
public:
    using Model = std::function<double(double x, const double* b)>;

    ModelFit(Model model, std::vector<double> x, std::vector<double> y)
        : mModel(std::move(model)), mX(std::move(x)), mY(std::move(y))
    {
    }

    FitOutcome Fit(std::vector<double> start, const lm_control_struct& control = WorkerControl())
    {
        const int n = static_cast<int>(start.size());
        FitOutcome outcome;
        outcome.uncertainties.assign(n, 0.0);
        lm_status_struct status;
        Minimize(n, start.data(), static_cast<int>(mX.size()), outcome.uncertainties.data(), control, status);
        outcome.info = status.info;
        outcome.nfev = status.nfev;
        outcome.values = start;
        for (size_t i = 0; i < mX.size(); ++i) {
            const double r = mModel(mX[i], start.data()) - mY[i];
            outcome.ssr += r * r;
        }
        ScaleUncertainties(outcome, static_cast<int>(mX.size()), n);
        return outcome;
    }

    int mStopAfter = -1; // evaluations before evaluate asks to stop; -1 never

protected:
    void evaluate(const double* par, int m, double* fvec, int& info) override
    {
        if (mStopAfter >= 0 && mEvaluations++ >= mStopAfter) {
            info = -1;
            return;
        }
        for (int i = 0; i < m; ++i) {
            fvec[i] = mY[i] - mModel(mX[i], par);
        }
    }

private:
    Model mModel;
    std::vector<double> mX;
    std::vector<double> mY;
    int mEvaluations = 0;
};
