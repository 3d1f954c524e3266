/*
 * Computes a running numerical derivative: points enter a sliding window one at a time, and
 * AddPoint turns a sufficiently filled window into an (x, slope) sample through Slope, which picks
 * the formula by algorithm number. DropOldest then moves the window on, while AddTailPoint shrinks
 * it after the last input. A change of algorithm, kind or span goes through Reset, which empties
 * the window and forces the span into the algorithm's limits, so these settings belong before the
 * first point.
 */
#include "core/numerics/ZDerivativeCalculator.h"

#include <QDebug>

#include <algorithm>
#include <cfloat>

namespace {

struct SpanLimits
{
    int minimum;
    int maximum;
    bool odd;
};

// Numbers without a case of their own, kDerivativeKorvoCalculatorLegacy among them, get 3 to 128
// with either parity.
SpanLimits LimitsOf(int algorithm)
{
    switch (algorithm) {
    case kDerivativeKorvoLegacy:
        return {2, 128, true};
    case kDerivativeAveraging:
        return {2, 128, false};
    case kDerivativeSavitzkyGolay:
        return {5, 13, true};
    case kDerivativeDivavev:
        return {3, 13, true};
    default:
        return {3, 128, false};
    }
}

// Published first-derivative convolution weights (cubic fit, unit spacing), oldest point first.
template <int N> struct SgTable
{
    double w[N];
};

template <int N> constexpr SgTable<N> Normalised(const int (&raw)[N], double norm)
{
    SgTable<N> t{};
    for (int i = 0; i < N; ++i) {
        t.w[i] = raw[i] / norm;
    }
    return t;
}

constexpr int kSg5[5] = {1, -8, 0, 8, -1};
constexpr int kSg7[7] = {22, -67, -58, 0, 58, 67, -22};
constexpr int kSg9[9] = {86, -142, -193, -126, 0, 126, 193, 142, -86};
constexpr int kSg11[11] = {300, -294, -532, -503, -296, 0, 296, 503, 532, 294, -300};
constexpr int kSg13[13] = {1133, -660, -1578, -1796, -1489, -832, 0, 832, 1489, 1796, 1578, 660, -1133};

// Each norm is the raw row's sum over y = x at unit spacing, so that line yields slope 1; for five
// points, -2 + 8 + 8 - 2 = 12.
constexpr SgTable<5> gSg5 = Normalised(kSg5, 12.0);
constexpr SgTable<7> gSg7 = Normalised(kSg7, 252.0);
constexpr SgTable<9> gSg9 = Normalised(kSg9, 1188.0);
constexpr SgTable<11> gSg11 = Normalised(kSg11, 5148.0);
constexpr SgTable<13> gSg13 = Normalised(kSg13, 24024.0);

double AveragingSlope(const QPointF* p, int n)
{
    // The cast below walks the points as x, y, x, y with stride 2, so a build whose QPointF holds
    // floats must fail here.
    static_assert(sizeof(QPointF) == 2 * sizeof(double), "a point is its x and y");
    const auto* coordinates = reinterpret_cast<const double*>(p);
    return DerivativeAveragingSlope(coordinates, coordinates + 1, 2, n, p[n - 1].x(), p[n - 1].y());
}

} // namespace

QString GetDerivativeAlgorithmName(int algorithm)
{
    switch (algorithm) {
    case kDerivativeKorvoLegacy:
        return QStringLiteral("Korvo Legacy");
    case kDerivativeAveraging:
        return QStringLiteral("Averaging");
    case kDerivativeSavitzkyGolay:
        return QStringLiteral("Savitsky-Golay");
    case kDerivativeDivavev:
        return QStringLiteral("Divavev");
    case kDerivativeKorvoCalculatorLegacy:
        return QStringLiteral("Korvo Calculator Legacy");
    default:
        return QStringLiteral("unknown");
    }
}

int ValidateDerivativeSpan(int algorithm, int requested)
{
    const SpanLimits limits = LimitsOf(algorithm);
    int span = std::clamp(requested, limits.minimum, limits.maximum);
    // The parity test looks at the requested span, so an odd request above the maximum keeps the
    // (even) maximum.
    if (limits.odd && (requested % 2) == 0) {
        // Setting the low bit turns an even span into the next odd one: a Savitzky-Golay request
        // of 6 becomes 7, while 14 is already clamped to 13 and stays there.
        span |= 1;
    }
    if (span != requested) {
        qDebug().noquote()
            << QStringLiteral("%1 Forcing span = %2").arg(GetDerivativeAlgorithmName(algorithm)).arg(span);
    }
    return span;
}

const double* SavitzkyGolayDerivativeWeights(int length)
{
    switch (length) {
    case 5:
        return gSg5.w;
    case 7:
        return gSg7.w;
    case 9:
        return gSg9.w;
    case 11:
        return gSg11.w;
    case 13:
        return gSg13.w;
    default:
        return nullptr;
    }
}

ZDerivativeCalculator::ZDerivativeCalculator() = default;

// A span narrowed by one algorithm is not widened again by the next: 50 under averaging becomes 13
// under Savitzky-Golay and stays 13 on switching back.
void ZDerivativeCalculator::SetAlgorithm(int algorithm)
{
    if (algorithm != mAlgorithm) {
        mAlgorithm = algorithm;
        Reset();
    }
}

void ZDerivativeCalculator::SetKind(int kind)
{
    if (kind != mKind) {
        mKind = kind;
        Reset();
    }
}

void ZDerivativeCalculator::SetSpan(int span)
{
    if (span >= 2 && span != mSpan) {
        mSpan = span;
        UpdateHalfSpan();
    }
    // Runs even for a rejected or unchanged span, so calling this always empties the window.
    Reset();
}

void ZDerivativeCalculator::SetAdaptive(bool adaptive)
{
    mAdaptive = adaptive;
}

void ZDerivativeCalculator::SetCentred(bool centred)
{
    mCentred = centred;
    UpdateHalfSpan();
}

void ZDerivativeCalculator::UpdateHalfSpan()
{
    // Zero doubles as "report the mean of the end x values"; an even span has no middle point, so
    // it gets 0 even when centred. Span 7 gives 3.
    mHalfSpan = (mCentred && (mSpan % 2) == 1) ? mSpan / 2 : 0;
}

void ZDerivativeCalculator::DropOldest()
{
    // Needs at least one held point. Erasing waits until the dropped points are no fewer than the
    // held ones, so each erase moves at most as many points as it removes.
    ++mBegin;
    if (mBegin >= mPoints.size() - mBegin) {
        mPoints.erase(mPoints.begin(), mPoints.begin() + static_cast<std::ptrdiff_t>(mBegin));
        mBegin = 0;
    }
}

void ZDerivativeCalculator::Reset()
{
    mPoints.clear();
    mBegin = 0;
    mSpan = ValidateDerivativeSpan(mAlgorithm, mSpan);
    UpdateHalfSpan();
}

bool ZDerivativeCalculator::AddPoint(const QPointF& point, QPointF& out)
{
    mPoints.push_back(point);
    const int held = HeldPointCount();
    const bool full = held >= mSpan;
    if (full && mAlgorithm == kDerivativeAveraging && mHalfSpan == 0) {
        // The streaming case: no partial window, no centring, no table to check.
        const QPointF* p = Window();
        out = QPointF((p[0].x() + p[mSpan - 1].x()) / 2.0, AveragingSlope(p, mSpan));
        DropOldest();
        return true;
    }
    int n = mSpan;
    if (!full) {
        if (!mAdaptive) {
            return false;
        }
        // A partial window must share the span's parity: span 7 yields samples at 3 and 5 points,
        // span 6 at 2 and 4. Nothing is dropped then, so the window keeps growing.
        const bool oddSpan = (mSpan % 2) == 1;
        if (oddSpan && (held % 2) == 1 && held >= 3) {
            n = held;
        } else if (!oddSpan && (held % 2) == 0 && held >= 2) {
            n = held;
        } else {
            return false;
        }
    }
    // Partial and tail windows can have lengths without weights, such as 3; returning here keeps
    // Slope from reading a null table. The new point stays held.
    if (mAlgorithm == kDerivativeSavitzkyGolay && SavitzkyGolayDerivativeWeights(n) == nullptr) {
        return false;
    }
    if (mAlgorithm == kDerivativeDivavev && (n % 2 == 0 || n < 3 || n > 13)) {
        return false;
    }
    const int e = n - 1;
    const QPointF* p = Window();
    double x = (p[0].x() + p[e].x()) / 2.0;
    if (mHalfSpan > 0) {
        // A partly filled window has no point at the half-span index yet: report its centre point.
        x = p[std::min(mHalfSpan, e / 2)].x();
    }
    out = QPointF(x, Slope(n));
    if (full) {
        DropOldest();
    }
    return true;
}

double ZDerivativeCalculator::Slope(int n) const
{
    const int e = n - 1;
    const QPointF* p = Window();
    switch (mAlgorithm) {
    case kDerivativeAveraging:
        return AveragingSlope(p, n);
    case kDerivativeSavitzkyGolay: {
        const double* w = SavitzkyGolayDerivativeWeights(n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            sum += w[i] * p[i].y();
        }
        // The weights assume unit spacing, so the sum is divided by the mean spacing. For y = x at
        // 0, 2, 4, 6, 8 the sum is 24 / 12 = 2, and 2 / (8 / 4) = 1.
        return sum / ((p[e].x() - p[0].x()) / e);
    }
    // Averages the slopes of point pairs mirrored about the centre, weighted 1 for the outermost
    // up to k for the innermost. Five points give weights 1 and 2, divided by 3.
    case kDerivativeDivavev: {
        const int k = (n - 1) / 2;
        double sum = 0.0;
        for (int i = 0; i < k; ++i) {
            sum += (i + 1) * (p[e - i].y() - p[i].y()) / (p[e - i].x() - p[i].x());
        }
        return sum / (k * (k + 1) / 2.0);
    }
    case kDerivativeKorvoCalculatorLegacy: {
        // Offsets are taken from the middle point, not the mean x; num / den equals the
        // least-squares slope when they sum to zero, as in an odd, evenly spaced window.
        const double xc = p[n / 2].x();
        double num = 0.0;
        double den = 0.0;
        for (int i = 0; i <= e; ++i) {
            const double dx = p[i].x() - xc;
            num += dx * p[i].y();
            den += dx * dx;
        }
        return num / den;
    }
    default:
        return (p[e].y() - p[0].y()) / (p[e].x() - p[0].x());
    }
}

// A successful step removes two points, one here and one in AddPoint, which preserves parity: a
// span of 7 leaves 6 points, giving tail windows of 5 and then 3 where the algorithm accepts them.
// Kind 2 stops below 5 held points.
bool ZDerivativeCalculator::AddTailPoint(QPointF& out)
{
    const int held = HeldPointCount();
    if (held < 3 || (mKind == 2 && held < 5)) {
        return false;
    }
    DropOldest();
    const int savedSpan = mSpan;
    mSpan = HeldPointCount();
    // Taking the newest point out and adding it again reuses AddPoint; the temporary span counts
    // that point, so the window is exactly full. The copy is needed because pop_back destroys the
    // original.
    const QPointF newest = mPoints.back();
    mPoints.pop_back();
    const bool produced = AddPoint(newest, out);
    mSpan = savedSpan;
    return produced;
}

void ZDerivativeCalculatorPair::Configure(int span, bool centred, bool adaptive)
{
    for (ZDerivativeCalculator* c : {&mFirst, &mSecond}) {
        c->SetCentred(centred);
        c->SetAdaptive(adaptive);
        // Comes last because its Reset empties the window and derives the half span from the
        // validated span.
        c->SetSpan(span);
    }
}

bool ZDerivativeCalculatorPair::AddPoint(double x, double y1, double y2, QPointF& out1, QPointF& out2)
{
    // Both results are stored before being combined: a short-circuit would withhold the point from
    // the second calculator and put the windows out of step. The clamp turns infinite y values
    // into the largest finite ones.
    const bool first = mFirst.AddPoint(QPointF(x, std::clamp(y1, -DBL_MAX, DBL_MAX)), out1);
    const bool second = mSecond.AddPoint(QPointF(x, std::clamp(y2, -DBL_MAX, DBL_MAX)), out2);
    return first && second;
}
