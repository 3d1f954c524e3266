#pragma once

#include "core/xml/ISavable.h"

// The user's choice of derivative method, read by the derivative measurement.
class IDerivativeSettings
{
public:
    virtual int GetAlgorithm() const = 0;
    virtual void SetAlgorithm(int algorithm) = 0;
    virtual int GetSpan() const = 0;
    virtual void SetSpan(int span) = 0;
    virtual bool GetIsAdaptive() const = 0;
    virtual void SetIsAdaptive(bool adaptive) = 0;
    virtual ~IDerivativeSettings() = default;
};

// Persisted derivative settings. Algorithm numbering here: 0 Averaging, 1 Savitsky-Golay, 2 Divavev,
// 3 Korvo Legacy, 4 Korvo Calculator Legacy (the derivative measurement translates it). Setters store
// without validation.
class ZDerivativeSettings : public IDerivativeSettings, public ISavable
{
public:
    int GetAlgorithm() const override { return mAlgorithm; }
    void SetAlgorithm(int algorithm) override { mAlgorithm = algorithm; }
    int GetSpan() const override { return mSpan; }
    void SetSpan(int span) override { mSpan = span; }
    bool GetIsAdaptive() const override { return mIsAdaptive; }
    void SetIsAdaptive(bool adaptive) override { mIsAdaptive = adaptive; }

    // Appends a "Derivative" element to the parent.
    bool Save(QDomElement& parent) override;
    // Reads the parent's first "Derivative" (or else "Derivatives") element; without one nothing
    // changes.
    bool Open(const QDomElement& parent) override;

private:
    int mAlgorithm = 0;
    int mSpan = 5;
    bool mIsAdaptive = false;
};
