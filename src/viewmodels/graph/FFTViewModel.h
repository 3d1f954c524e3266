#pragma once

#include "viewmodels/graph/ScopeViewModel.h"

#include <QString>
#include <QUuid>

#include <cstdint>

// The spectrum display (type 8): a scope whose data interfaces are FFT bundles turning the time series
// of their input into a spectrum, optionally normalised. The hardware runs untriggered for it.
class FFTViewModel : public ScopeViewModel
{
public:
    explicit FFTViewModel(const QUuid& viewModelId);
    ~FFTViewModel() override;

    static ViewModelBase* Make(const QUuid& viewModelId, int32_t viewModelType);

    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement& element) override;
    ZData::IDataBundle* CreateDataBundle() override;
    void ConfigureDataBundle(ZData::IDataBundle* bundle) override;
    bool UsesIndexForUserDataOnTime() const override { return false; }
    void SetBundleFrameMode(int32_t frameMode) override;
    void SetHardwareTriggerMode(int32_t triggerMode) override;
    int32_t ChooseFrameMode(const ScopeTriggerOptions& options) const override;

    // SetIndependentAxis without a quick calculation, the axis then keeping absolute margins.
    virtual bool SetIndependentAxisWithAbsoluteMargins(const QString& measurementIdText, int32_t unitType);
    void SetFFTNormalizeData(bool normalize);
    bool GetFFTNormalizeData() const { return mFFTNormalizeData; }

private:
    // The middle of the spectrum, or the anchor of the data interface's selection.
    int32_t FindAnchorIndex(ZData::IDataBundle* bundle, const GraphAxis& axis, int32_t count) const override;

    bool mFFTNormalizeData = false;
};
