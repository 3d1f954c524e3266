#pragma once

#include <vector>

// Levenberg-Marquardt least squares behind two virtual hooks: a derived class supplies the residuals of
// a trial parameter vector (and may report progress); the minimiser adds the parameters' standard
// uncertainties from the covariance of the final Jacobian (unscaled: the caller scales them).
class lmmin
{
public:
    struct lm_control_struct
    {
        double ftol = 0.0;      // relative error wanted in the sum of squares
        double xtol = 0.0;      // relative error wanted between two successive parameter vectors
        double gtol = 0.0;      // orthogonality wanted between the residuals and the Jacobian's columns
        double epsilon = 0.0;   // step of the forward-difference Jacobian
        double stepbound = 0.0; // initial bound of the steps
        int maxcall = 0;        // the evaluation limit is maxcall * (n + 1)
        int scale_diag = 1;     // non-zero: automatic scaling of the variables
        int printflags = 0;     // handed to printout
    };

    struct lm_status_struct
    {
        double fnorm = 0.0; // Euclidean norm of the final residual vector
        int nfev = 0;       // number of evaluations
        int info = 0;       // status code: 0 exact fit, 1-8 as lmdif, 10 improper input, 11 stopped
    };

    virtual ~lmmin() = default;

    // Fits the n parameters par (start values in, final values out) to m residuals; parerr (may be null)
    // receives an uncertainty per parameter, 0 where none could be formed. residuals (may be null)
    // receives the m residuals at the final parameters when lmdif ended by itself (status 1-8), and is
    // left empty otherwise.
    void Minimize(int n, double* par, int m, double* parerr, const lm_control_struct& control,
                  lm_status_struct& status, std::vector<double>* residuals = nullptr);

    // Writes a column-major matrix to the debug log, one message per row.
    static void PrintJacobian(int columns, int rows, const double* matrix);

protected:
    // Progress after each evaluation (iflag 0 start, 1 Jacobian column, 2 trial step) and once at the
    // end (iflag -1, iter = info). The default logs when printflags is not 0.
    virtual void printout(int n, const double* par, int m, const double* fvec, int printflags, int iflag,
                          int iter, int nfev);
    // Fills fvec[0 .. m-1] for par; setting info negative asks the minimiser to stop.
    virtual void evaluate(const double* par, int m, double* fvec, int& info) = 0;

    // (R^T R)^-1 of the pivoted QR factor that lmdif leaves in r (leading dimension ldr), in place,
    // with the rank counted until the first diagonal entry not above 1e-14 |R(1,1)|.
    static void ComputeCovariance(int n, double* r, int ldr, const int* ipvt, double* wa);

private:
    static int Residuals(void* context, int m, int n, const double* x, double* fvec, int iflag);
};
