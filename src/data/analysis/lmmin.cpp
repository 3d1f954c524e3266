#include "data/analysis/lmmin.h"

#include <cminpack.h>

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// What the residual callback needs besides the object: the count of evaluations for printout and the
// exact fit that lmdif itself does not stop on.
struct MinimizeContext
{
    lmmin* self = nullptr;
    int printflags = 0;
    int nfev = 0;
    int iter = 0;
    int previousFlag = 0;
    bool exact = false;
    double exactNorm = 0.0;
    std::vector<double> exactPar;
};

constexpr int kExactFitStop = -1000;
constexpr double kCovarianceTolerance = 1e-14;

// True when every residual is small enough for the norm to reach the smallest normal double.
bool IsExactFit(int m, const double* fvec, double& norm)
{
    for (int i = 0; i < m; ++i) {
        if (!(std::fabs(fvec[i]) <= DBL_MIN)) {
            return false;
        }
    }
    norm = enorm(m, fvec);
    return norm <= DBL_MIN;
}

} // namespace

int lmmin::Residuals(void* context, int m, int n, const double* x, double* fvec, int iflag)
{
    auto* c = static_cast<MinimizeContext*>(context);
    int info = 0;
    c->self->evaluate(x, m, fvec, info);
    ++c->nfev;
    // A new run of Jacobian columns starts an iteration.
    if (iflag == 2 && c->previousFlag != 2) {
        ++c->iter;
    }
    c->previousFlag = iflag;
    const int stage = c->nfev == 1 ? 0 : (iflag == 2 ? 1 : 2);
    c->self->printout(n, x, m, fvec, c->printflags, stage, c->iter, c->nfev);
    if (info < 0) {
        return info;
    }
    // lmdif goes on iterating at a zero residual; stop there and keep the point that reached it.
    if (iflag == 1 && IsExactFit(m, fvec, c->exactNorm)) {
        c->exact = true;
        c->exactPar.assign(x, x + n);
        return kExactFitStop;
    }
    return 0;
}

void lmmin::Minimize(int n, double* par, int m, double* parerr, const lm_control_struct& control,
                     lm_status_struct& status, std::vector<double>* residuals)
{
    if (residuals != nullptr) {
        residuals->clear();
    }
    const int nn = std::max(n, 0);
    const int mm = std::max(m, 0);
    std::vector<double> fvec(mm, 0.0);
    std::vector<double> diag(nn, 0.0);
    std::vector<double> qtf(nn, 0.0);
    std::vector<double> fjac(static_cast<size_t>(mm) * nn, 0.0);
    std::vector<double> wa1(nn, 0.0), wa2(nn, 0.0), wa3(nn, 0.0), wa4(mm, 0.0);
    std::vector<int> ipvt(nn, -1);

    if (control.scale_diag == 0) {
        std::fill(diag.begin(), diag.end(), 1.0);
    }
    if (parerr != nullptr) {
        std::fill(parerr, parerr + nn, 0.0);
    }
    status.info = 0;

    const long long limit = static_cast<long long>(control.maxcall) * (static_cast<long long>(n) + 1);
    const int maxfev = static_cast<int>(std::clamp<long long>(limit, INT_MIN, INT_MAX));

    MinimizeContext context;
    context.self = this;
    context.printflags = control.printflags;
    int nfev = 0;
    int info = 0;
    // lmdif checks its arguments first and evaluates nothing when they are improper.
    info = lmdif(&lmmin::Residuals, &context, m, n, par, fvec.data(), control.ftol, control.xtol,
                 control.gtol, maxfev, control.epsilon, diag.data(), control.scale_diag != 0 ? 1 : 2,
                 control.stepbound, 0, &nfev, fjac.data(), std::max(mm, 1), ipvt.data(), qtf.data(),
                 wa1.data(), wa2.data(), wa3.data(), wa4.data());

    if (context.exact) {
        info = 0;
        std::copy(context.exactPar.begin(), context.exactPar.end(), par);
    } else if (info < 0) {
        info = 11;
    } else if (info == 0) {
        info = 10;
    }
    status.info = info;
    status.nfev = context.nfev;
    printout(n, par, m, fvec.data(), control.printflags, -1, info, context.nfev);
    status.fnorm = context.exact ? context.exactNorm : enorm(mm, fvec.data());
    // lmdif keeps fvec at the parameters it returns; a stop or an exact fit leaves it elsewhere.
    if (residuals != nullptr && info >= 1 && info <= 8) {
        residuals->swap(fvec);
    }

    // lmdif numbers its pivots from 1; an entry still -1 means no Jacobian was factored.
    const bool factored =
        nn > 0 && std::all_of(ipvt.begin(), ipvt.end(), [nn](int p) { return p >= 1 && p <= nn; });
    if (info <= 3 && factored) {
        ComputeCovariance(nn, fjac.data(), mm, ipvt.data(), wa1.data());
        if (parerr != nullptr) {
            for (int j = 0; j < nn; ++j) {
                const double c = fjac[static_cast<size_t>(j) * mm + j];
                if (c > 0.0) {
                    parerr[j] = std::sqrt(c);
                }
            }
        }
    }
}

void lmmin::ComputeCovariance(int n, double* r, int ldr, const int* ipvt, double* wa)
{
    covar(n, r, ldr, ipvt, kCovarianceTolerance, wa);
}

void lmmin::printout(int n, const double* par, int m, const double* fvec, int printflags, int iflag, int iter,
                     int nfev)
{
    if (printflags == 0) {
        return;
    }
    QString line = QStringLiteral("lmmin %1 iter %2 nfev %3 norm %4 par")
                       .arg(iflag)
                       .arg(iter)
                       .arg(nfev)
                       .arg(enorm(std::max(m, 0), fvec), 0, 'g', 12);
    for (int j = 0; j < n; ++j) {
        line += QStringLiteral(" %1").arg(par[j], 0, 'g', 12);
    }
    qDebug().noquote() << line;
}

void lmmin::PrintJacobian(int columns, int rows, const double* matrix)
{
    qDebug().noquote() << QStringLiteral("<<<<<<<<<< Jacobian Matrix >>>>>>>>>>");
    for (int r = 0; r < rows; ++r) {
        QString line;
        for (int c = 0; c < columns; ++c) {
            line += QStringLiteral("%1 ").arg(matrix[static_cast<size_t>(c) * rows + r], 10, 'f', 5,
                                              QLatin1Char(' '));
        }
        qDebug().noquote() << line;
    }
}
