// Live-value previews on the inputs' chains, and the bundle's adapter factory.
#include "data/bundles/ZDataBundle.h"

#include "core/ids/FixedIdentifiers.h"
#include "core/ids/SharedEnums.h"
#include "data/adapters/ZAdapterOffset.h"
#include "data/adapters/ZDataInput.h"
#include "data/adapters/ZPreviewDataFixedStringValueAdapter.h"
#include "data/adapters/ZPreviewDataFixedValueAdapter.h"
#include "data/adapters/ZPreviewDataSlidingWindowAdapter.h"
#include "data/adapters/ZPreviewFixedLengthAdapter.h"
#include "data/adapters/ZQuickCalcAdapter.h"
#include "data/adapters/ZSmoothAdapter.h"
#include "data/api/IDataInfo.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr int32_t kTextDataType = 2;
constexpr int32_t kRecordedGenericType = 1;
// The largest 32-bit count, and the upper limit that ToCount accepts. StepsIn stops one below it,
// so a computed count can never be mistaken for this value.
constexpr uint32_t kAllValues = 0xFFFFFFFFu;

ZDataAdapterDescriptor Preview(int32_t type, const QVariant& first, const QVariant& second,
                               const QVariant& third)
{
    ZDataAdapterDescriptor descriptor;
    descriptor.mOperation = AdapterOperation::AddOrModify;
    descriptor.mAdapterType = type;
    // Ranks follow the numbering of the preview types: PreviewFixedValue gets 1 and the type
    // numbered one higher gets 2. Reordering the enumerators changes them.
    descriptor.mRank = type - DataAdapterType::PreviewFixedValue + 1;
    descriptor.mParameter1 = first;
    descriptor.mParameter2 = second;
    descriptor.mParameter3 = third;
    return descriptor;
}

ZDataAdapterDescriptor FixedValue(int32_t count)
{
    // A negative count is raised to 0 before the cast, which would otherwise wrap it to a huge
    // number that ToCount accepts.
    return Preview(DataAdapterType::PreviewFixedValue, 0u, static_cast<uint32_t>(std::max(count, 0)), 0.0);
}

ZDataAdapterDescriptor FixedString(int32_t count)
{
    return Preview(DataAdapterType::PreviewFixedStringValue, 0u, static_cast<uint32_t>(std::max(count, 0)),
                   QString());
}

ZDataAdapterDescriptor SlidingWindow(uint32_t count)
{
    return Preview(DataAdapterType::PreviewSlidingWindow, 0u, count, QVariant());
}

ZDataAdapterDescriptor FixedLength(uint32_t length, double offset)
{
    // The length must pass ToCount, but the offset is a plain double and is normally negative.
    return Preview(DataAdapterType::PreviewFixedLength, length, offset, QVariant());
}

// The number of whole intervals in span, plus one, held below the largest count.
uint32_t StepsIn(double span, double interval)
{
    // The extra one counts both ends: a span of 10 with interval 2 has 5 intervals and 6 values,
    // and with interval 3 it gives 3 + 1 = 4. The limit is tested before the cast because
    // converting a double that does not fit is undefined. Callers make sure that span and interval
    // are positive.
    const double steps = std::floor(span / interval);
    return steps >= static_cast<double>(kAllValues - 1) ? kAllValues - 1 : static_cast<uint32_t>(steps) + 1;
}

bool IsDataMeasurementType(int32_t type)
{
    return type >= DataMeasSourceType::SensorMeasurement && type <= 1017;
}

// A count or length read from a descriptor; false when it is not a whole number an unsigned 32-bit
// value holds.
bool ToCount(const QVariant& value, uint32_t& out)
{
    bool ok = false;
    // Going through double lets any numeric variant type in, and each test comes before the cast.
    // 2.5, -1, NaN and an empty variant are all refused, and out is then left unchanged.
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < 0.0 || number > static_cast<double>(kAllValues) ||
        number != std::floor(number)) {
        return false;
    }
    out = static_cast<uint32_t>(number);
    return true;
}

} // namespace

// True for an input that is recording and shows the data set of the current run; info-only inputs
// do not count.
bool ZDataBundle::IsRunInput(const ZDataInput* input) const
{
    return input != nullptr && !input->IsInfoOnly() && input->IsRecording() &&
           input->GetDataSetID() == mCollectionState.mRunId;
}

void ZDataBundle::UpdateInputPreview(ZDataInput* input)
{
    if (!mPreviewEnabled || input == nullptr) {
        return;
    }
    // State 2 refreshes the previews of all inputs, whichever one was passed, since they share one
    // sample position. State 4 deals with this input alone. In other states existing previews stay
    // as they are.
    if (mCollectionState.mState == 2) {
        UpdateManualPreviews();
    } else if (mCollectionState.mState == 4) {
        UpdateContinuousPreview(input);
    }
}

void ZDataBundle::UpdateManualPreviews()
{
    if (!mInputs.empty()) {
        // One input that cannot be edited stops the update and leaves existing previews in place,
        // unlike the two exits below, which remove them.
        if (!std::all_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* u) { return u->CanEdit(); })) {
            return;
        }
        const bool readsTime = std::any_of(mInputs.begin(), mInputs.end(), [](const ZDataInput* u) {
            const ZData::IDataSource* source = u->GetDataSource();
            return source != nullptr && source->GetDataSourceType() == DataMeasSourceType::Time;
        });
        if (readsTime && !mPreviewFlag) {
            RemovePreviewAdapters();
            return;
        }
    }
    // This also covers a bundle without inputs, because none_of is true for an empty range.
    if (std::none_of(mInputs.begin(), mInputs.end(), [this](const ZDataInput* u) { return IsRunInput(u); })) {
        RemovePreviewAdapters();
        return;
    }
    bool manual = false;
    for (ZDataInput* u : mInputs) {
        ZData::IDataSource* source = u->GetDataSource();
        const int32_t type = source != nullptr ? source->GetDataSourceType() : 0;
        // The cast gives null for a missing source as well as for one of another class, so the
        // test below covers both.
        const auto* calculation = dynamic_cast<const ZCalculationMeasurement*>(source);
        ZDataAdapterDescriptor descriptor;
        bool manualInput = true;
        if (type == DataMeasSourceType::UserEnteredData) {
            descriptor = source->GetDataType() == kTextDataType ? FixedString(mPreviewCount)
                                                                : FixedValue(mPreviewCount);
        } else if (type == DataMeasSourceType::Index ||
                   (type == DataMeasSourceType::Calculation && calculation != nullptr &&
                    calculation->UsesUserEnteredInput())) {
            descriptor = FixedValue(mPreviewCount);
        } else if (IsDataMeasurementType(type)) {
            descriptor = SlidingWindow(static_cast<uint32_t>(std::max(mPreviewCount, 0)));
            // A measurement input gets a preview too, but it does not supply the token or index
            // for the manual sample.
            manualInput = false;
        } else {
            // Any other input keeps the preview it has.
            continue;
        }
        if (manualInput) {
            // Each manual input overwrites the token, so the last one in the list is used for the
            // sample below.
            mPreviewToken = u->GetDataToken();
            // -1 means that no position has been chosen yet. The first sampling target then
            // supplies it, or 0 if there is none; afterwards the index is kept across inputs and
            // later calls.
            if (mPreviewIndex == -1) {
                const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
                const std::vector<ZDataToken> targets = repository != nullptr
                                                            ? repository->GetManualSamplingTargets()
                                                            : std::vector<ZDataToken>();
                mPreviewIndex = targets.empty() ? 0 : targets.front().GetPointIndex();
            }
            manual = true;
        }
        ReplacePreviewAdapter(u, descriptor);
    }
    // Done after the loop, so that every input has its preview adapter before the sample is
    // applied.
    if (manual) {
        ApplyManualSample(mPreviewToken, mPreviewIndex);
    }
}

// The input must not be null; UpdateInputPreview checks that. There are two ways out without a new
// preview: an input that cannot have one loses its adapter, while one that merely is not part of
// the run, or has no rule below, keeps it.
void ZDataBundle::UpdateContinuousPreview(ZDataInput* x)
{
    if (x->IsInfoOnly() || x->GetDataInfo() == nullptr || !x->IsRecording()) {
        RemoveInputPreviewAdapter(x);
        return;
    }
    const QUuid& runId = mCollectionState.mRunId;
    ZData::IDataSource* source = x->GetDataSource();
    const int32_t type = source != nullptr ? source->GetDataSourceType() : 0;
    bool chosen = x->GetDataSetID() == runId;
    // Index inputs, and time inputs on the automatic data set, do not carry the run's id
    // themselves. They take part when some input of the bundle shows that run.
    if (!chosen &&
        (type == DataMeasSourceType::Index ||
         (type == DataMeasSourceType::Time && x->GetDataSetID() == FixedIds::kAutomaticDataSetID))) {
        chosen = std::any_of(mInputs.begin(), mInputs.end(),
                             [&](const ZDataInput* u) { return u->GetDataSetID() == runId; });
    }
    if (!chosen) {
        return;
    }
    const double span = mCollectionState.mValue;
    const bool recordedType = source != nullptr && source->GetGenericType() == kRecordedGenericType;
    const uint32_t count = static_cast<uint32_t>(std::max(mPreviewCount, 0));
    std::optional<ZDataAdapterDescriptor> descriptor;
    // With the flag set, only recorded types get a preview here: the full length with an offset of
    // minus the span, so a span of 10 gives length 4294967295 and offset -10. The branches below
    // are not tried for other types.
    if (mCollectionState.mFlag && span > 0.0) {
        if (recordedType) {
            descriptor = FixedLength(kAllValues, -span);
        }
    } else if (type == DataMeasSourceType::Index) {
        // Tested before the span, so an index input uses the preview count whatever the span is.
        descriptor = FixedValue(mPreviewCount);
    } else if (span == 0.0) {
        if (recordedType) {
            descriptor = FixedValue(mPreviewCount);
        } else if (IsDataMeasurementType(type)) {
            descriptor = SlidingWindow(count);
        }
    } else if (span > 0.0) {
        const double dependentInterval = x->HasDependentInterval() ? x->GetDependentInterval() : 0.0;
        const double sampleInterval = x->GetSampleInterval();
        // With span 10 and a dependent interval of 0.5 the length is 20 + 1 = 21 and the offset
        // -10. A recorded type without such an interval can still get a sliding window if it is a
        // data measurement with a sample interval.
        if (recordedType && dependentInterval > 0.0) {
            descriptor = FixedLength(StepsIn(span, dependentInterval), -span);
        } else if (IsDataMeasurementType(type) && sampleInterval > 0.0) {
            descriptor = SlidingWindow(StepsIn(span, sampleInterval));
        }
    }
    if (descriptor) {
        ReplacePreviewAdapter(x, *descriptor);
    }
}

// Keeps the present adapter when its type and first two parameters match, so that repeated updates
// do not rebuild the chain. The third parameter is not compared: a descriptor that differs only
// there changes nothing.
void ZDataBundle::ReplacePreviewAdapter(ZDataInput* input, const ZDataAdapterDescriptor& descriptor)
{
    ZDataAdapter* current = input->mPreviewAdapterType != 0
                                ? input->FindAdapterByType(input->mPreviewAdapterType, true)
                                : nullptr;
    if (current != nullptr && current->GetAdapterType() == descriptor.mAdapterType) {
        ZDataAdapterDescriptor carried;
        current->GetDescriptor(carried);
        if (carried.mParameter1.toDouble() == descriptor.mParameter1.toDouble() &&
            carried.mParameter2.toDouble() == descriptor.mParameter2.toDouble()) {
            return;
        }
    }
    // The old preview goes before the new one is made, so a refused descriptor leaves the input
    // without a preview.
    RemoveInputPreviewAdapter(input);
    ZDataAdapter* adapter = CreateAdapterFromDescriptor(descriptor);
    if (adapter == nullptr) {
        return;
    }
    input->AddUpstreamAdapter(adapter);
    // Must name the preview in the chain, because the next call searches by this type; 0 stands
    // for no preview.
    input->mPreviewAdapterType = descriptor.mAdapterType;
    if (descriptor.mAdapterType == DataAdapterType::PreviewFixedValue ||
        descriptor.mAdapterType == DataAdapterType::PreviewFixedStringValue) {
        input->mUsesReferenceCache = false;
    }
}

// Only builds the adapter; linking it is left to the caller, who owns the result. Null comes back
// silently for a type without a case, and with a warning for an unusable count.
ZDataAdapter* ZDataBundle::CreateAdapterFromDescriptor(const ZDataAdapterDescriptor& descriptor) const
{
    const int32_t type = descriptor.mAdapterType;
    uint32_t first = 0;
    uint32_t second = 0;
    // Both conversions are tried for every type, but a failure matters only in the cases that test
    // it.
    const bool firstIsCount = ToCount(descriptor.mParameter1, first);
    const bool secondIsCount = ToCount(descriptor.mParameter2, second);
    // A negative rank becomes 0, as the cast would otherwise wrap it to a very large one.
    const uint32_t rank = static_cast<uint32_t>(std::max(descriptor.mRank, 0));
    switch (type) {
    case DataAdapterType::QuickCalc:
        return new ZQuickCalcAdapter(rank, descriptor.mParameter1.toInt());
    case DataAdapterType::Offset:
    case DataAdapterType::OffsetB:
        return new ZAdapterOffset(type, descriptor.mParameter1.toDouble());
    case DataAdapterType::Smooth:
        if (firstIsCount) {
            return new ZSmoothAdapter(rank, first);
        }
        break;
    case DataAdapterType::PreviewFixedValue:
        if (firstIsCount && secondIsCount) {
            return new ZPreviewDataFixedValueAdapter(first, second,
                                                     ZStoredValue(descriptor.mParameter3.toDouble()));
        }
        break;
    case DataAdapterType::PreviewFixedLength:
        // Only the length is tested as a count. The second parameter is an offset such as -10,
        // which ToCount would refuse.
        if (firstIsCount) {
            return new ZPreviewFixedLengthAdapter(first, descriptor.mParameter2.toDouble());
        }
        break;
    case DataAdapterType::PreviewSlidingWindow:
        if (firstIsCount && secondIsCount) {
            return new ZPreviewDataSlidingWindowAdapter(first, second);
        }
        break;
    case DataAdapterType::PreviewFixedStringValue:
        if (firstIsCount && secondIsCount) {
            return new ZPreviewDataFixedStringValueAdapter(first, second,
                                                           ZStoredString(descriptor.mParameter3.toString()));
        }
        break;
    default:
        return nullptr;
    }
    // Reached only by the cases that break after a failed count test; the default case has already
    // returned.
    qWarning().noquote() << QStringLiteral(
                                "ZDataBundle::CreateAdapterFromDescriptor refused adapter type %1: "
                                "a count or length is not a whole number from 0 to 4294967295")
                                .arg(type);
    return nullptr;
}
