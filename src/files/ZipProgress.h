#pragma once

#include <atomic>

// The fraction done (0 to 1) of one zip or unzip; written by the archive operation and read by
// progress requests on other threads as one whole value.
class ZipProgress
{
public:
    virtual ~ZipProgress() = default;
    double Get() const { return mFraction.load(); }
    // Virtual so that a test can follow every value an operation writes.
    virtual void Set(double fraction) { mFraction.store(fraction); }

private:
    std::atomic<double> mFraction{0.0};
};
