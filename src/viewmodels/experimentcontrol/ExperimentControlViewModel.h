#pragma once

#include "viewmodels/ViewModelBase.h"
#include "viewmodels/experimentcontrol/ExperimentControlSamplingOptions.h"

#include <QDomDocument>

// The engine side of the page's experiment-control panel: the experiment settings it starts from, the
// snapshot of the experiment control kept while bar graphs or scopes exist, and the page's sampling
// options applied to the settings and the sensors. Data-engine worker only.
class ExperimentControlViewModel : public ViewModelBase
{
public:
    explicit ExperimentControlViewModel(const QUuid& viewModelId);
    ~ExperimentControlViewModel() override;

    // Its requests come with the panel's request table; until then it answers true and does nothing.
    void HandleRequest(const JsonValue& params, JSONRPCResponse& response) override;
    void OnSubsystemReset() override;
    void SaveToXml(QDomElement& element) override;
    void LoadFromXml(const QDomElement&) override {}
    void OnViewModelCreated(ViewModelBase* viewModel) override;
    void OnViewModelDeleted(ViewModelBase* viewModel) override;

    bool ApplySamplingOptions(const SamplingOptions& options);
    // Disarms the start (0) or stop (1) condition; false while the experiment is not idle.
    bool ClearCondition(int32_t which);

    int32_t GetScopeCount() const { return mScopeCount; }
    int32_t GetBarGraphCount() const { return mBarGraphCount; }

private:
    void CacheExperimentState();
    QDomElement CachedState() const;

    QDomDocument mCachedState;
    int32_t mLastRunNumber = 0;
    int32_t mScopeCount = 0;
    int32_t mBarGraphCount = 0;
};
