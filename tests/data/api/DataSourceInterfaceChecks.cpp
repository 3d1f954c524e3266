// Compile-time checks of the data-source interfaces; nothing here runs.
#include "data/api/IDataSetContainer.h"
#include "support/FakeDataSources.h"

#include <type_traits>

namespace {

// A measurement class implements the data-set container beside its measurement interface. The
// operations both have must agree in signature so that one override answers both: a different
// return type fails to compile here, a different const-ness leaves the class abstract.
class MeasurementWithContainer final : public FakeDataMeasurement<>, public ZData::IDataSetContainer
{
public:
    ZDataToken GetDataToken() const override { return {}; }
    QUuid GetEUID() const override { return {}; }
    double GetSamplePeriod() const override { return 0.0; }
    bool IsRegularlySampledInRun(const QUuid&) const override { return false; }
    bool HasRunSamplePeriods() const override { return false; }
    double GetRunSamplePeriod(const QUuid&) const override { return 0.0; }
    ZNumberFormatter GetNumberFormatter() const override { return {}; }
    int32_t GetDataGroup() const override { return 0; }
    bool GetUsePreferredColor() const override { return false; }
    ZData::IDataMeasurement* GetOwnerInterface() override { return this; }
    void OnStorageError() override {}
    void RefreshDataSet(const QUuid&) override {}
    bool IsRecordingManually() const override { return false; }
    bool IsRecording() const override { return false; }
    void OnRecordingEndLimitReached() override {}
    ZColor GetNewDataSetColor() const override { return {}; }
};

static_assert(!std::is_abstract_v<MeasurementWithContainer>);
static_assert(std::is_abstract_v<ZData::IDataSource> && std::is_abstract_v<ZData::IDataMeasurement>);

} // namespace
