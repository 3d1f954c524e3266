#pragma once

#include <QPointF>
#include <QVector>

#include <vector>

// One-sided amplitude spectrum of equally spaced real samples by a power-of-two real FFT.
//
// Layout of a transformed 1-based array of N samples: [1] |X0| / N; [k + 1] 2 |Xk| / N for
// k = 1 .. N/2 - 1; [N/2 + 1] 2 |X(N/2)| / N; [0] the index (2 .. N/2 + 1) of the largest amplitude
// from index 2 on, or 1 when all of those are 0. Index k + 1 is the frequency k / (N * interval).
class ZRealFFT
{
public:
    static constexpr int kMaxLength = 8192;
    static constexpr int kMinPoints = 16;

    // Uses the first N points, N the largest power of two not above their count (at most 8192).
    explicit ZRealFFT(const QVector<QPointF>& points);
    // Transforms data[1..length] in place; length must be a power of two. Owns nothing.
    ZRealFFT(double* data, int length);

    // -1 when fewer than 16 points were given, 0 once the transform ran.
    int GetStatus() const { return mStatus; }
    int GetLength() const { return mLength; }
    double GetSampleInterval() const { return mSampleInterval; }
    // The transformed buffer (N + 1 values) of a transform built from points; null otherwise.
    const double* GetSpectrum() const { return mBuffer.empty() ? nullptr : mBuffer.data(); }
    // The strongest peaks, strongest first; entries without a qualifying peak read 0 and 0.
    void GetPeaks(double* frequencies, double* amplitudes, int count) const;

    // The in-place transform itself, exposed for callers that keep their own buffers.
    static void Transform(double* data, int length);

private:
    double mSampleInterval = 0.0;
    int mLength = 0;
    int mStatus = -1;
    std::vector<double> mBuffer;
};
