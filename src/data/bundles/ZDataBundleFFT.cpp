/*
 * Presents a spectrum as a bundle with two outputs, frequency and amplitude, computed from the
 * samples of an inner time bundle. The time bundle holds the real connections: calls about
 * sources, selections, tracking and formatters are forwarded to it, and its events are raised
 * again with this bundle as sender. The constructor creates and subscribes it, SetInputSource
 * connects a source and adds a second group of subscriptions, and the destructor unsubscribes
 * before deleting it. Save nests the time bundle's state inside the spectrum's own element; Open
 * restores both and then recomputes. If the work array cannot be allocated, there is neither time
 * bundle nor output, hence the null tests throughout.
 */
#include "data/bundles/ZDataBundleFFT.h"

#include "core/ids/SharedEnums.h"
#include "core/xml/XmlAttributes.h"
#include "data/adapters/ZDataInput.h"
#include "data/api/IRepository.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/sets/ZDataSet.h"
#include "data/bundles/ZNearestDataPoint.h"
#include "data/sources/ClassMakers.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The repository's collection state of a run whose spectrum snapshots keep their time samples.
constexpr int32_t kSensorRunState = 3;

// These strings are the saved format: kProperties names the child element and the others its
// attributes. Save and Open share them, so after a change to one, Open would treat the value in
// existing documents as missing and keep the bundle's own.
const QString kProperties = QStringLiteral("BundleFFTProperties");
const QString kNormalization = QStringLiteral("BundleFFTNormalization");
const QString kIdealSampleRequired = QStringLiteral("BundleFFTIdealSampleRequired");
const QString kCurrentSampleRequired = QStringLiteral("BundleFFTCurrentSampleRequired");
const QString kBuffPosSize = QStringLiteral("BundleFFTBuffPosSize");
const QString kLastBuffPos = QStringLiteral("BundleFFTLastBuffPos");
const QString kMinimumXAxis = QStringLiteral("BundleFFTMinimumXAxis");
const QString kMaximumXAxis = QStringLiteral("BundleFFTMaximumXAxis");
const QString kSamplingFrequency = QStringLiteral("BundleFFTSamplingFrequency");
const QString kMaximumSampleSize = QStringLiteral("BundleFFTMaximumSampleSize");
const QString kAxisUnitType = QStringLiteral("BundleFFTIndependentAxisUnitType");

void LogRefused(const QString& attribute, const QString& text)
{
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the
    // refused text is printed as it stands and not replaced in turn.
    qWarning().noquote() << QStringLiteral("FFT bundle: %1=\"%2\" refused, value kept").arg(attribute, text);
}

// An unsigned attribute; a missing one leaves out as it is, an unreadable one is logged and left.
bool ReadUnsigned(const QDomElement& element, const QString& name, uint32_t& out)
{
    const QString text = element.attribute(name);
    // An attribute that is present but empty counts as missing too and is not logged.
    if (text.isEmpty()) {
        return false;
    }
    // Parses straight into out, so keeping the old value on failure depends on XmlTextToUInt not
    // writing to it then.
    if (!XmlTextToUInt(text, out)) {
        LogRefused(name, text);
        return false;
    }
    return true;
}

// A finite double; a missing one leaves out as it is, an unreadable or non-finite one is logged.
bool ReadFinite(const QDomElement& element, const QString& name, double& out)
{
    const QString text = element.attribute(name);
    if (text.isEmpty()) {
        return false;
    }
    // Parsed into a local first, because text that reads as infinity or NaN parses successfully
    // and would otherwise have replaced out before the isfinite test.
    double value = 0.0;
    if (!XmlTextToDouble(text, value) || !std::isfinite(value)) {
        LogRefused(name, text);
        return false;
    }
    out = value;
    return true;
}

} // namespace

ZDataBundleFFT::ZDataBundleFFT(ZData::IDataBundleOwner* owner) : ZDerivedDataBundle(owner)
{
    // The FFT bundle never ends this: the base's alignment stays away from the two outputs.
    BeginUpdate();
    // The nothrow form gives null instead of an exception, so the constructor still completes and
    // the bundle exists in a state marked by mOutOfMemory, without time bundle or outputs.
    mSampleBuffer.reset(new (std::nothrow) double[kSampleBufferLength]);
    mOutOfMemory = mSampleBuffer == nullptr;
    if (!mOutOfMemory) {
        DisableInputStats();
        // An array of double made with new[] starts uninitialised, so it is cleared before
        // anything can read it.
        std::fill(mSampleBuffer.get(), mSampleBuffer.get() + kSampleBufferLength, 0.0);
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            // The time bundle comes from the repository with this bundle as its owner; with no
            // repository the pointer stays null and the forwarding methods use their fallbacks.
            mTimeBundle = dynamic_cast<ZData::IDataBundle2D*>(
                repository->CreateDataBundle2D(static_cast<ZData::IDataBundleOwner*>(this)));
        }
        if (mTimeBundle != nullptr) {
            SubscribeTimeBundle();
            mTimeBundle->DisableInputStats();
            mTimeBundle->SetPreviewEnabled(false);
        }
        // The two outputs live in the base's input list, frequency at 0 and amplitude at 1. Input
        // numbers in the forwarded calls mean the time bundle's inputs instead, where 0 is the
        // master time and 1 the measured source.
        for (int32_t index = 0; index < 2; ++index) {
            ZDataInput* output = CreateInput(index);
            mInputs.push_back(output);
            output->CreateReferenceCaches(false);
            output->ResetCachesLocked();
        }
        mFrequencyInput = mInputs[0];
        mAmplitudeInput = mInputs[1];
    }
    // The three lists begin as shares of one list; the non-const operator[] below detaches each,
    // so a value set in one does not appear in the others. Entry 0 becomes a valid 0.0 in all
    // three. Entry 1 is preset to 1.0 for the normalized amplitude alone, and the other two keep
    // what ZDataStatsResult gave them.
    const ZDataStatsResult fresh;
    mFrequencyStatistics = fresh.mStatistics;
    mAmplitudeStatistics = fresh.mStatistics;
    mNormalizedAmplitudeStatistics = fresh.mStatistics;
    for (QList<ZPhysicalQuantity>* list :
         {&mFrequencyStatistics, &mAmplitudeStatistics, &mNormalizedAmplitudeStatistics}) {
        (*list)[0].SetValue(ZStoredValue(0.0));
        (*list)[0].SetValidFlag(true);
    }
    mNormalizedAmplitudeStatistics[1].SetValue(ZStoredValue(1.0));
    mNormalizedAmplitudeStatistics[1].SetValidFlag(true);
}

ZDataBundleFFT::~ZDataBundleFFT()
{
    Teardown();
    // Handlers run while the outputs and the time bundle still exist, so they can still query the
    // sender.
    if (BundleDeletedEvent.HasHandlers()) {
        ZData::ZDataBundleDeletedEventArgs args(this);
        BundleDeletedEvent.Raise(*this, args);
    }
    if (mNearestPointFinder != nullptr) {
        // The handler goes before Stop(), so a result that turns up while the search is ending
        // cannot call into a bundle that is being destroyed.
        mNearestPointFinder->NearestPointFound.RemoveHandler(
            MakeDelegate(this, &ZDataBundleFFT::OnNearestPointFound));
        mNearestPointFinder->Stop();
        delete mNearestPointFinder;
        mNearestPointFinder = nullptr;
    }
    RemoveAllInputs();
    // Both pointers are aliases of entries in the list just emptied, so they are cleared together
    // with it.
    mFrequencyInput = nullptr;
    mAmplitudeInput = nullptr;
    if (mTimeBundle != nullptr) {
        // Events that the time bundle raises while it is being deleted must not reach this object,
        // so its handlers are removed first.
        UnsubscribeTimeBundle();
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            // The repository created the time bundle, so deletion goes back through it instead of
            // a plain delete.
            repository->DeleteDataBundle(mTimeBundle);
        }
        mTimeBundle = nullptr;
    }
}

void ZDataBundleFFT::RegisterBundleClass()
{
    // The functions capture nothing and take the bundle as an argument, so one maker serves any
    // number of FFT bundles.
    BundleClassMaker maker;
    maker.mCreate = [](ZData::IDataBundleOwner* owner) -> ZData::IDataBundle* {
        return new ZDataBundleFFT(owner);
    };
    maker.mGetID = [](ZData::IDataBundle* bundle) { return bundle->GetBundleId(); };
    maker.mDestroy = [](ZData::IDataBundle* bundle) { delete bundle; };
    maker.mDetach = [](ZData::IDataBundle* bundle) { bundle->DetachFromInputs(); };
    maker.mMarkDeleted = [](ZData::IDataBundle* bundle, bool deleted) {
        bundle->SetDeletedByRepository(deleted);
    };
    ClassMakers::RegisterBundleClass(ClassMakers::kBundleFFT, std::move(maker));
}

// ---- the time bundle's events ----

void ZDataBundleFFT::SubscribeTimeBundle()
{
    // The caller must have checked mTimeBundle. Each handler added here needs its counterpart in
    // UnsubscribeTimeBundle, or the time bundle would keep a delegate to a destroyed object.
    ZData::IDataBundle& time = *mTimeBundle;
    time.BundleDataChangedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeBundleDataChanged));
    time.InputDataSourceDeletedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceDeleted));
    time.InputDataSourceRestoredEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceRestored));
    time.InputDataSetAddedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetAdded));
    time.InputDataSourceChangedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceChanged));
    time.InputDataSetChangedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetChanged));
    time.InputNumberFormatterChangedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleFFT::OnTimeFormatterChanged));
}

void ZDataBundleFFT::SubscribeTimeBundleSources()
{
    // Once only, however often a source is set.
    if (mSubscribedToSources) {
        return;
    }
    // The flag also tells UnsubscribeTimeBundle whether this second group has to be removed.
    mSubscribedToSources = true;
    ZData::IDataBundle& time = *mTimeBundle;
    time.InputDataSetDeletedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetDeleted));
    time.InputDataSetRestoredEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetRestored));
    time.SelectionAddedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionAdded));
    time.SelectionUpdatedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionUpdated));
    time.SelectionActivatedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionActivated));
    time.SelectionDeactivatedEvent.AddHandler(
        MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionDeactivated));
    time.SelectionRemovedEvent.AddHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionRemoved));
}

void ZDataBundleFFT::UnsubscribeTimeBundle()
{
    ZData::IDataBundle& time = *mTimeBundle;
    // RemoveHandler gets a newly made delegate, so a handler is found by its object and method;
    // both must be the same as when it was added.
    time.BundleDataChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeBundleDataChanged));
    time.InputDataSourceDeletedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceDeleted));
    time.InputDataSourceRestoredEvent.RemoveHandler(
        MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceRestored));
    time.InputDataSetAddedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetAdded));
    time.InputDataSourceChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSourceChanged));
    time.InputDataSetChangedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetChanged));
    time.InputNumberFormatterChangedEvent.RemoveHandler(
        MakeDelegate(this, &ZDataBundleFFT::OnTimeFormatterChanged));
    // Without a call to SetInputSource the second group was never added, and there is nothing more
    // to remove.
    if (!mSubscribedToSources) {
        return;
    }
    mSubscribedToSources = false;
    time.InputDataSetDeletedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetDeleted));
    time.InputDataSetRestoredEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeDataSetRestored));
    time.SelectionAddedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionAdded));
    time.SelectionUpdatedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionUpdated));
    time.SelectionActivatedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionActivated));
    time.SelectionDeactivatedEvent.RemoveHandler(
        MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionDeactivated));
    time.SelectionRemovedEvent.RemoveHandler(MakeDelegate(this, &ZDataBundleFFT::OnTimeSelectionRemoved));
}

void ZDataBundleFFT::OnTimeSourceDeleted(ZData::IDataBundle&, ZData::ZInputDataSourceDeletedEventArgs& args)
{
    // The args go on unchanged, so an input number in them is the time bundle's, not that of a
    // spectrum output. The relays below work the same way.
    RaiseInputDataSourceDeleted(args);
}

void ZDataBundleFFT::OnTimeSourceRestored(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
{
    RaiseInputDataSourceRestored(args);
}

void ZDataBundleFFT::OnTimeDataSetAdded(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
{
    RaiseInputDataSetAdded(args);
}

void ZDataBundleFFT::OnTimeSourceChanged(ZData::IDataBundle&, ZData::ZInputDataSourceChangedEventArgs& args)
{
    RaiseInputDataSourceChanged(args);
}

void ZDataBundleFFT::OnTimeDataSetChanged(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
{
    RaiseInputDataSetChanged(args);
}

void ZDataBundleFFT::OnTimeFormatterChanged(ZData::IDataBundle&,
                                            ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    // Unlike the source and data set relays, this one is dropped by
    // RaiseInputNumberFormatterChanged while mOpening is set.
    RaiseInputNumberFormatterChanged(args);
}

void ZDataBundleFFT::OnTimeDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs& args)
{
    // Reached only once a source has been set, because the handler belongs to the second group of
    // subscriptions.
    RaiseInputDataSetDeleted(args);
}

void ZDataBundleFFT::OnTimeDataSetRestored(ZData::IDataBundle&, ZData::ZInputDataSetChangedEventArgs& args)
{
    RaiseInputDataSetRestored(args);
}

// ---- connection ----

void ZDataBundleFFT::SetInputSource(uint32_t input, const ZDataToken& token)
{
    if (mTimeBundle == nullptr) {
        return;
    }
    // The token is placed first and input 0 overwritten afterwards. SetInputSource(1, token) ends
    // with the token at 1 and the master time at 0; SetInputSource(0, token) ends with the master
    // time at 0, the token being replaced at once while there is a repository.
    mTimeBundle->SetInputSource(input, token);
    // The time bundle's input 0 is always the master time.
    if (const ZData::IRepository* repository = ZData::GetRepository()) {
        mTimeBundle->SetInputSource(0, repository->GetMasterTimeToken());
    }
    // Connected after the sources are in place, so the first connection causes no second-group
    // events here.
    SubscribeTimeBundleSources();
}

// ---- forwarded to the time bundle ----

void ZDataBundleFFT::SetBurstMode(int32_t mode)
{
    // A dynamic_cast of a null pointer gives null, so this one test covers both a missing time
    // bundle and one without the IBundleDetail interface.
    if (auto* detail = dynamic_cast<IBundleDetail*>(mTimeBundle)) {
        detail->SetBurstMode(mode);
    }
}

int32_t ZDataBundleFFT::GetBurstMode() const
{
    const auto* detail = dynamic_cast<const IBundleDetail*>(mTimeBundle);
    return detail != nullptr ? detail->GetBurstMode() : 0;
}

int32_t ZDataBundleFFT::GetAlignmentMode() const
{
    // The mode that counts is the time bundle's, since the constructor's BeginUpdate keeps the
    // base's own alignment suspended.
    return mTimeBundle != nullptr ? mTimeBundle->GetAlignmentMode() : 0;
}

void ZDataBundleFFT::SetAlignmentMode(int32_t mode)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetAlignmentMode(mode);
    }
}

uint32_t ZDataBundleFFT::SetAllInputsFixed(bool fixed)
{
    // Without a time bundle the base handles the call and supplies the result, where most
    // neighbours return a constant. The formatter methods below fall back in the same way.
    return mTimeBundle != nullptr ? mTimeBundle->SetAllInputsFixed(fixed)
                                  : ZDataBundle::SetAllInputsFixed(fixed);
}

bool ZDataBundleFFT::AnyInputDataSetMarked() const
{
    // Asks about the measured data sets behind the spectrum; without a time bundle the answer is
    // false.
    return mTimeBundle != nullptr && mTimeBundle->AnyInputDataSetMarked();
}

bool ZDataBundleFFT::AnyInputDataSetFlagged() const
{
    return mTimeBundle != nullptr && mTimeBundle->AnyInputDataSetFlagged();
}

void ZDataBundleFFT::DisconnectInput(uint32_t input)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->DisconnectInput(input);
    }
}

bool ZDataBundleFFT::ApplyInputAdapterChange(uint32_t input, const ZDataAdapterDescriptor& descriptor)
{
    // False covers both a change the time bundle turned down and the lack of a time bundle, so
    // callers cannot tell the two apart.
    return mTimeBundle != nullptr && mTimeBundle->ApplyInputAdapterChange(input, descriptor);
}

void ZDataBundleFFT::SetInputMeasurement(uint32_t input, const QUuid& sourceId)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetInputMeasurement(input, sourceId);
    }
}

void ZDataBundleFFT::SetInputDataSet(uint32_t input, const QUuid& dataSetId)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetInputDataSet(input, dataSetId);
    }
}

void ZDataBundleFFT::ClearInputTracking(uint32_t input)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->ClearInputTracking(input);
    }
}

void ZDataBundleFFT::SetInputTrackLatest(uint32_t input)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetInputTrackLatest(input);
    }
}

bool ZDataBundleFFT::IsInputTracking(uint32_t input) const
{
    return mTimeBundle != nullptr && mTimeBundle->IsInputTracking(input);
}

void ZDataBundleFFT::SetInputTrackingMode(uint32_t input, int32_t mode)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetInputTrackingMode(input, mode);
    }
}

int32_t ZDataBundleFFT::GetInputTrackingMode(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputTrackingMode(input) : 0;
}

uint32_t ZDataBundleFFT::SetAllInputTrackingMode(int32_t mode)
{
    return mTimeBundle != nullptr ? mTimeBundle->SetAllInputTrackingMode(mode) : 0;
}

int32_t ZDataBundleFFT::GetAllInputTrackingMode() const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetAllInputTrackingMode() : 0;
}

bool ZDataBundleFFT::InputHasSource(uint32_t input) const
{
    // Answers for the time bundle's inputs. Asking about the two outputs would say nothing of a
    // connection, as their values are computed here.
    return mTimeBundle != nullptr && mTimeBundle->InputHasSource(input);
}

bool ZDataBundleFFT::IsInputConnected(uint32_t input) const
{
    return mTimeBundle != nullptr && mTimeBundle->IsInputConnected(input);
}

ZDataToken ZDataBundleFFT::GetInputRecoverableToken(uint32_t input, bool recover) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputRecoverableToken(input, recover) : ZDataToken();
}

ZDataToken ZDataBundleFFT::GetInputDataTokenAt(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputDataTokenAt(input) : ZDataToken();
}

void ZDataBundleFFT::SetInputNumberFormatter(uint32_t input, const ZNumberFormatter& formatter)
{
    if (mTimeBundle != nullptr) {
        // Setter, getters and reset must fall back to the same place, or a formatter set without a
        // time bundle would not be read back.
        mTimeBundle->SetInputNumberFormatter(input, formatter);
    } else {
        ZDataBundle::SetInputNumberFormatter(input, formatter);
    }
}

ZNumberFormatter ZDataBundleFFT::GetInputNumberFormatter(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputNumberFormatter(input)
                                  : ZDataBundle::GetInputNumberFormatter(input);
}

ZNumberFormatter ZDataBundleFFT::GetSourceNumberFormatter(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetSourceNumberFormatter(input)
                                  : ZDataBundle::GetSourceNumberFormatter(input);
}

void ZDataBundleFFT::ResetInputNumberFormatter(uint32_t input)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->ResetInputNumberFormatter(input);
    } else {
        ZDataBundle::ResetInputNumberFormatter(input);
    }
}

bool ZDataBundleFFT::InputFollowsSourceFormatter(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->InputFollowsSourceFormatter(input)
                                  : ZDataBundle::InputFollowsSourceFormatter(input);
}

ZData::ISensorMeasurement* ZDataBundleFFT::GetInputSensorMeasurement(uint32_t input) const
{
    // Null without a time bundle, as with the source and data info getters that follow, so callers
    // must test the result.
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSensorMeasurement(input) : nullptr;
}

ZData::IDataSource* ZDataBundleFFT::GetInputSourceObject(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSourceObject(input) : nullptr;
}

ZData::IDataSource* ZDataBundleFFT::GetInputDataSource(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputDataSource(input) : nullptr;
}

ZData::IDataInfo* ZDataBundleFFT::GetInputDataInfo(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputDataInfo(input) : nullptr;
}

void ZDataBundleFFT::SetSelectionScope(const QUuid& scopeId)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetSelectionScope(scopeId);
    }
}

QUuid ZDataBundleFFT::GetSelectionScopeId() const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetSelectionScopeId() : QUuid();
}

ZSelection ZDataBundleFFT::GetInputSelection(uint32_t input)
{
    // Selections are made on time samples, not on the spectrum, so the ranges and positions given
    // to these methods are the time bundle's.
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSelection(input) : ZSelection();
}

ZSelection ZDataBundleFFT::GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                                    const ZStoredValue& to)
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSelectionInRange(input, from, to) : ZSelection();
}

ZSelection ZDataBundleFFT::GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last)
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSelectionAt(input, first, last) : ZSelection();
}

void ZDataBundleFFT::UpdateSelection(uint32_t input, const ZSelection& selection, bool flag)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->UpdateSelection(input, selection, flag);
    }
}

void ZDataBundleFFT::RemoveSelectionById(const QUuid& id)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->RemoveSelectionById(id);
    }
}

bool ZDataBundleFFT::HasActiveSelection()
{
    return mTimeBundle != nullptr && mTimeBundle->HasActiveSelection();
}

uint32_t ZDataBundleFFT::GetInputSelectionCount(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSelectionCount(input) : 0;
}

QVector<ZSelection> ZDataBundleFFT::GetInputSelections(uint32_t input) const
{
    return mTimeBundle != nullptr ? mTimeBundle->GetInputSelections(input) : QVector<ZSelection>();
}

bool ZDataBundleFFT::IsInputSelectionActive(uint32_t row, uint32_t input) const
{
    return mTimeBundle != nullptr && mTimeBundle->IsInputSelectionActive(row, input);
}

bool ZDataBundleFFT::InputHasSelectedData(uint32_t input) const
{
    // Unlike its neighbours, this runs the base's version on this bundle and not the time
    // bundle's. The qualified name prevents the method from calling itself, and virtual selection
    // queries made by the base arrive at the overrides here.
    return mTimeBundle != nullptr && ZDataBundle::InputHasSelectedData(input);
}

void ZDataBundleFFT::MakeWholeRangeSelection(ZSelection& x, ZSelection& y)
{
    // Without a time bundle both selections stay as the caller passed them, so they need a
    // sensible value beforehand. The same holds for MakeValueRangeSelections.
    if (mTimeBundle != nullptr) {
        mTimeBundle->MakeWholeRangeSelection(x, y);
    }
}

void ZDataBundleFFT::MakeValueRangeSelections(uint32_t inputA, const ZStoredValue& beginA,
                                              const ZStoredValue& endA, ZSelection& selectionA,
                                              uint32_t inputB, const ZStoredValue& beginB,
                                              const ZStoredValue& endB, ZSelection& selectionB)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->MakeValueRangeSelections(inputA, beginA, endA, selectionA, inputB, beginB, endB,
                                              selectionB);
    }
}

void ZDataBundleFFT::SetSelections(uint32_t inputA, ZSelection& selectionA, uint32_t inputB,
                                   ZSelection& selectionB, bool force)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->SetSelections(inputA, selectionA, inputB, selectionB, force);
    }
}

void ZDataBundleFFT::DeleteSelectionSets(const QUuid& setA, const QUuid& setB)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->DeleteSelectionSets(setA, setB);
    }
}

void ZDataBundleFFT::RaiseSelectionActivationChanged(const ZSelection& selection)
{
    if (mTimeBundle != nullptr) {
        mTimeBundle->RaiseSelectionActivationChanged(selection);
    }
}

// ---- snapshot ----

uint32_t ZDataBundleFFT::TakeSnapshot(QUuid& dataSetId, uint32_t runNumber, const QString& nameTemplate)
{
    // Cleared before the first early return, so a failure there never leaves an earlier id with
    // the caller.
    dataSetId = QUuid();
    const ZData::IRepository* repository = ZData::GetRepository();
    const ZData::IDataSource* measured = GetInputDataSource(1);
    // The source is looked up again by its id, so one the repository no longer finds ends in
    // NoDataConnection just like a missing one.
    ZData::IDataSource* source = repository != nullptr && measured != nullptr
                                     ? repository->GetDataSource(measured->GetEUID())
                                     : nullptr;
    if (source == nullptr || mTimeBundle == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    // A spectrum taken from a sensor run keeps the samples it was computed from beside it. They are
    // copied first: samples that cannot be kept leave no spectrum behind.
    const bool sensorRun =
        mCollectionState.mState == kSensorRunState ||
        (mCollectionState.mState == 0 && mCollectionState.mPreviousState == kSensorRunState);
    CopiedBlock samples;
    // State 3 counts, and so does state 0 when the state before it was 3; state 0 after state 1,
    // for example, skips the copy and writes a spectrum alone.
    if (sensorRun) {
        if (const uint32_t code = CopyTimeSamples(samples); code != DataErrorCode::NoError) {
            return code;
        }
    }
    // Pairs the source's base unit with the unit now set on time input 1, so the snapshot is
    // written with the units in use for the measured data.
    ZUnitConverter converter;
    converter.SetBaseUnit(source->GetBaseUnit());
    converter.SetConverterUnit(mTimeBundle->GetInputUnit(1));
    // Amplitude is passed before frequency, the reverse of their order in mInputs. The converter
    // is a local, so its address is good for the length of this call only.
    const uint32_t written =
        WriteSnapshot(dataSetId, 2, static_cast<int32_t>(runNumber), nameTemplate, source, 0.0,
                      mAmplitudeInput, mFrequencyInput, &converter, nullptr);
    // Samples go only beside a spectrum that was written, as a data set of their own; the caller is
    // given the samples' id then.
    if (written == DataErrorCode::NoError && sensorRun && !dataSetId.isNull()) {
        // The name is the template with the run number filled in: "Run %1" with run 4 gives "Run
        // 4". The return code below remains that of the spectrum.
        dataSetId = StoreCopiedBlock(samples, ZDataMeasurement::kFFTSnapshot, static_cast<int32_t>(runNumber),
                                     QUuid(), nameTemplate.arg(runNumber));
    }
    return written;
}

uint32_t ZDataBundleFFT::CopyTimeSamples(CopiedBlock& samples)
{
    ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    const ZData::IDataSource* source =
        mTimeBundle != nullptr ? mTimeBundle->GetInputSourceObject(1) : nullptr;
    ZData::IDataInfo* info = mTimeBundle != nullptr ? mTimeBundle->GetInputDataInfo(1) : nullptr;
    ZDataMeasurement* measurement = repository != nullptr && source != nullptr
                                        ? repository->FindDataMeasurement(source->GetEUID())
                                        : nullptr;
    // The count is signed and is tested for being positive before the cast below, where a negative
    // value would turn into a huge unsigned one.
    const int32_t aligned = mTimeBundle != nullptr ? mTimeBundle->GetAlignedCount() : 0;
    if (measurement == nullptr || info == nullptr || aligned <= 0) {
        return DataErrorCode::NoDataConnection;
    }
    ZDataSet* dataSet = measurement->GetDataSet(info->GetDataSetID());
    // The measurement exists but has no such data set, which is reported with a different code
    // from a missing connection.
    if (dataSet == nullptr) {
        return DataErrorCode::StorageBufferError;
    }
    // The latest samples, as many as the spectrum takes at most.
    const uint32_t stored = dataSet->GetCount();
    // With 1000 aligned, a maximum of 512 and 800 stored, count is 512 and the copy starts at 800
    // - 512 = 288, covering samples 288 to 799. Including stored in the minimum also keeps that
    // subtraction from wrapping below zero.
    const uint32_t count = std::min({static_cast<uint32_t>(aligned), mFFTMaximumSampleSize, stored});
    return CopyBlockOf(*measurement, *dataSet, stored - count, count, false, 0.0, samples);
}

// ---- persistence ----

bool ZDataBundleFFT::Save(QDomElement& element)
{
    if (!ZDataBundle::Save(element)) {
        return false;
    }
    QDomElement properties = element.ownerDocument().createElement(kProperties);
    // Written as 1 or 0 because Open reads it back as an unsigned number, not as the words true or
    // false.
    properties.setAttribute(kNormalization, mNormalization ? 1 : 0);
    properties.setAttribute(kIdealSampleRequired, QString::number(mFFTIdealSampleRequired));
    properties.setAttribute(kCurrentSampleRequired, QString::number(mFFTCurrentSampleRequired));
    properties.setAttribute(kBuffPosSize, QString::number(mBuffPosSize));
    properties.setAttribute(kLastBuffPos, QString::number(mLastBuffPos));
    properties.setAttribute(kMinimumXAxis, DoubleToXmlText(mMinimumXAxis));
    properties.setAttribute(kMaximumXAxis, DoubleToXmlText(mMaximumXAxis));
    properties.setAttribute(kSamplingFrequency, DoubleToXmlText(mSamplingFrequency));
    properties.setAttribute(kMaximumSampleSize, QString::number(mFFTMaximumSampleSize));
    properties.setAttribute(kAxisUnitType, QString::number(mIndependentAxisUnitType));
    if (mTimeBundle != nullptr) {
        // The time bundle writes into the properties element and not beside the base's state in
        // element, which keeps the two bundles' entries apart. Open must hand it the same element.
        mTimeBundle->Save(properties);
    }
    element.appendChild(properties);
    return true;
}

bool ZDataBundleFFT::Open(const QDomElement& element)
{
    if (!ZDataBundle::Open(element)) {
        return false;
    }
    // Restoring the outputs' state disconnects them, caches and all; the spectrum lives there.
    for (ZDataInput* output : {mFrequencyInput, mAmplitudeInput}) {
        if (output != nullptr) {
            // Makes the caches again with the same argument as the constructor, before
            // RecomputeSpectrum needs them.
            output->CreateReferenceCaches(false);
        }
    }
    const QDomElement properties = element.firstChildElement(kProperties);
    if (!properties.isNull()) {
        // A missing or unreadable value keeps the bundle's own; sizes come back as powers of two
        // within the work array.
        ReadFinite(properties, kMinimumXAxis, mMinimumXAxis);
        ReadFinite(properties, kMaximumXAxis, mMaximumXAxis);
        ReadFinite(properties, kSamplingFrequency, mSamplingFrequency);
        // Called with what was just read, or with the present values where an attribute was
        // missing. It comes before the sizes are read, so whatever it sets, stored sizes have the
        // last word.
        SetDisplayRange(mMinimumXAxis, mMaximumXAxis, ZStoredValue(mSamplingFrequency), true);
        uint32_t normalization = 0;
        if (ReadUnsigned(properties, kNormalization, normalization)) {
            // Any non-zero number switches normalization on.
            mNormalization = normalization != 0;
        }
        uint32_t size = 0;
        if (ReadUnsigned(properties, kMaximumSampleSize, size)) {
            // Clamped because the sizes come from a document and must fit the fixed work array;
            // size is used only after a successful read, so a stale value from the previous
            // attribute is not applied.
            mFFTMaximumSampleSize = ClampSampleSize(size);
        }
        if (ReadUnsigned(properties, kIdealSampleRequired, size)) {
            mFFTIdealSampleRequired = ClampSampleSize(size);
        }
        if (ReadUnsigned(properties, kCurrentSampleRequired, size)) {
            mFFTCurrentSampleRequired = ClampSampleSize(size);
        }
        // Keeps current <= ideal <= maximum. The ideal size is limited first because the current
        // one is measured against it: after clamping, a maximum of 1024, ideal of 4096 and current
        // of 2048 become 1024, 1024 and 1024. The smaller of two powers of two is again a power of
        // two.
        mFFTIdealSampleRequired = std::min(mFFTIdealSampleRequired, mFFTMaximumSampleSize);
        mFFTCurrentSampleRequired = std::min(mFFTCurrentSampleRequired, mFFTIdealSampleRequired);
        // This value lasts no longer than the recomputation below, after which it is set to 0;
        // mLastBuffPos keeps what was read.
        ReadUnsigned(properties, kBuffPosSize, mBuffPosSize);
        ReadUnsigned(properties, kLastBuffPos, mLastBuffPos);
        int32_t unit = 0;
        const QString unitText = properties.attribute(kAxisUnitType);
        if (!unitText.isEmpty()) {
            // Parsed as signed into a local, so negative numbers are accepted and unreadable text
            // leaves the present unit alone.
            if (XmlTextToInt(unitText, unit)) {
                mIndependentAxisUnitType = unit;
            } else {
                LogRefused(kAxisUnitType, unitText);
            }
        }
        if (mTimeBundle != nullptr) {
            mTimeBundle->Open(properties);
        }
    }
    // Has to follow the time bundle's Open, which restores the input the spectrum is computed
    // from. It also runs when the properties element is missing, using the values the bundle
    // already had.
    RecomputeSpectrum();
    mBuffPosSize = 0;
    return true;
}

// ---- nearest point ----

void ZDataBundleFFT::StartNearestPointSearch(double x, double y, double xScale, double yScale, bool flag)
{
    // Without the work array the outputs were never created, so there are no points to search.
    if (mOutOfMemory) {
        return;
    }
    ZNearestDataPoint* finder = EnsureNearestPointFinder();
    // Set before each search, since the finder has to know its bundle when FindNearest starts.
    finder->SetBundle(this);
    finder->FindNearest(x, y, xScale, yScale, flag);
}

void ZDataBundleFFT::StopNearestPointSearch()
{
    // Makes the finder if there is none yet, so stopping before any search needs no null test.
    EnsureNearestPointFinder()->Stop();
}

ZNearestDataPoint* ZDataBundleFFT::EnsureNearestPointFinder()
{
    // Created on first use, and the handler is added in the same step, so a result is reported
    // once however often searches start. The bundle owns the finder and deletes it in its
    // destructor.
    if (mNearestPointFinder == nullptr) {
        mNearestPointFinder = new ZNearestDataPoint();
        mNearestPointFinder->NearestPointFound.AddHandler(
            MakeDelegate(this, &ZDataBundleFFT::OnNearestPointFound));
    }
    return mNearestPointFinder;
}

void ZDataBundleFFT::OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs& args)
{
    // Raised again with this bundle as sender, so listeners need not know about the finder; the
    // args are passed on as received.
    FindNearestPointEvent.Raise(*this, args);
}
