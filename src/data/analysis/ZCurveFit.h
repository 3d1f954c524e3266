#pragma once

#include "data/analysis/lmmin.h"
#include "data/api/CurveFitParameter.h"
#include "data/api/IDataCurveFitFunction.h"

#include <QMutex>
#include <QVector>

#include <cstdint>
#include <vector>

// The curve-fit worker as far as the start-value estimates need it: the collected points with their
// summary, the fit function and the parameter vector, and the minimiser's residuals over the free
// parameters. The fit thread, the collection from a bundle and the fit itself come with the bundles.
class ZCurveFit : public lmmin
{
public:
    ZCurveFit() = default;
    ~ZCurveFit() override = default;
    ZCurveFit(const ZCurveFit&) = delete;
    ZCurveFit& operator=(const ZCurveFit&) = delete;

    // The function fitted (not owned; may be null).
    void SetFitFunction(ZData::IDataCurveFitFunction* function);
    ZData::IDataCurveFitFunction* GetFitFunction() const { return mFitFunction; }
    // Both the current and the initial parameters become the vector.
    void SetInitialParameters(const QVector<CurveFitParameter>& parameters);
    QVector<CurveFitParameter> GetFitParameters() const;
    // Puts every parameter marked for estimation back to its initial record.
    void ResetEstimatedParameters();
    // Takes the points as a collection would, leaving out pairs with an unusable coordinate, and forms
    // the range, mean and middle fields (and the x deviation for the two Gaussian kinds).
    void SetCollectedPoints(const std::vector<double>& x, const std::vector<double>& y);
    uint32_t GetPointCount() const { return mPointCount; }

    // Start values of the parameters marked for estimation, by the rule of the function's kind. Nothing
    // is estimated when the parameter vector does not have the function's parameter count.
    void EstimateInitialParameters();
    // Phase and angular frequency of the collected points from their period, for a given angular
    // frequency omega0 (0: find one).
    void EstimatePeriodAndPhase(double omega0, double& phase, double& omega) const;
    // Angular frequency of the strongest harmonic of y[0 .. count-1] sampled at spacing dx; 0 when none.
    static double EstimateAngularFrequency(const double* y, uint32_t count, double dx);

protected:
    void printout(int, const double*, int, const double*, int, int, int, int) override {}
    // Residuals y - f(x) with the trial values in the free parameters, in vector order.
    void evaluate(const double* par, int m, double* fvec, int& info) override;

    void EstimateSineParameters(int amplitudeIndex, int offsetIndex);
    void EstimateCosineSquaredParameters();
    void UpdateLinearFlags();

    ZData::IDataCurveFitFunction* mFitFunction = nullptr; // not owned
    QVector<CurveFitParameter> mParameters;
    QVector<CurveFitParameter> mInitialParameters;
    mutable QMutex mStateLock;
    std::vector<double> mX;
    std::vector<double> mY;
    uint32_t mPointCount = 0;
    bool mLinear = false;
    bool mLinearFree = false;
    double mMaxY = 0.0;
    double mMinY = 0.0;
    double mMaxX = 0.0;
    double mMinX = 0.0;
    double mMeanY = 0.0;
    double mMeanX = 0.0;
    double mMidY = 0.0;
    double mMidX = 0.0;
    double mStdDevX = 0.0;
};
