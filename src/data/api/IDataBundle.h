#pragma once

#include "core/events/ZEvent.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataSymbol.h"
#include "core/ids/ZDataToken.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredString.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataAdapterDescriptor.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <vector>

class ZDataAdapter;
class ZDataInput;
class ZSelection;

namespace ZData {

class ICalculationMeasurement;
class IDataInfo;
class IDataSource;
class ISensorMeasurement;
class ISingleValueDataSource;
class IUserEnteredDataMeasurement;
class IDebugTreeWriter;
class ZDataStatsEventArgs;
class ZErrorOptionsChangedEventArgs;
class ZInputNumberFormatterChangedEventArgs;
class ZSelectionEventArgs;
class ZSelectionUpdatedEventArgs;

// A range of one input of a bundle; with mTranslate, first and last are aligned rows, else the
// input's own value indexes.
struct InputIndexRange
{
    int32_t mInputIndex = 0;
    uint32_t mFirstIndex = 0;
    uint32_t mLastIndex = 0;
    bool mTranslate = false;
};

// A set of inputs, each one data set of one data source, aligned on a common axis so that row k
// of every input belongs together. Made and released only through the repository's bundle
// factories; per-input operations answer 6 (InputIndexInvalid), false, 0 or null for an input
// index that is not below the input count. Operations with a body here are those a bundle kind that
// does not build on the bundle base may leave alone.
class IDataBundle : public ISavable
{
public:
    ZEvent<IDataBundle&, ZDataBundleDeletedEventArgs&> BundleDeletedEvent;
    ZEvent<IDataBundle&, ZInputDataSourceDeletedEventArgs&> InputDataSourceDeletedEvent;
    ZEvent<IDataBundle&, ZInputDataSourceTypeChangingEventArgs&> InputDataSourceTypeChangingEvent;
    ZEvent<IDataBundle&, ZInputDataSourceChangedEventArgs&> InputDataSourceChangedEvent;
    ZEvent<IDataBundle&, ZInputDataSourceReplacedEventArgs&> InputDataSourceReplacedEvent;
    ZEvent<IDataBundle&, ZInputDataSetChangedEventArgs&> InputDataSetChangedEvent;
    ZEvent<IDataBundle&, ZInputUnitChangedEventArgs&> InputSourceUnitChangedEvent;
    ZEvent<IDataBundle&, ZInputUnitChangedEventArgs&> InputUnitChangedEvent;
    ZEvent<IDataBundle&, ZBundleDataChangedEventArgs&> BundleDataChangedEvent;
    ZEvent<IDataBundle&, ZProgressEventArgs&> ProgressEvent;
    ZEvent<IDataBundle&, ZDataStatsEventArgs&> DataStatsEvent;
    ZEvent<IDataBundle&, ZFindNearestPointEventArgs&> FindNearestPointEvent;
    ZEvent<IDataBundle&, ZErrorOptionsChangedEventArgs&> ErrorOptionsChangedEvent;
    ZEvent<IDataBundle&, ZInputDataSourceChangedEventArgs&> InputDataSourceSetEvent;
    ZEvent<IDataBundle&, ZInputDataSourceChangedEventArgs&> InputDataSourceRemovedEvent;
    ZEvent<IDataBundle&, ZInputDataSetChangedEventArgs&> InputDataSetSetEvent;
    ZEvent<IDataBundle&, ZInputDataSetChangedEventArgs&> InputDataSetRemovedEvent;
    ZEvent<IDataBundle&, ZInputDataSetChangedEventArgs&> InputDataSetAddedEvent;
    ZEvent<IDataBundle&, ZInputDataSetDeletedEventArgs&> InputDataSetDeletedEvent;
    ZEvent<IDataBundle&, ZInputDataSetChangedEventArgs&> InputDataSetRestoredEvent;
    ZEvent<IDataBundle&, ZInputDataSourceChangedEventArgs&> InputDataSourceRestoredEvent;
    ZEvent<IDataBundle&, ZInputNumberFormatterChangedEventArgs&> InputNumberFormatterChangedEvent;
    ZEvent<IDataBundle&, ZInputAdapterChangedEventArgs&> InputAdapterChangedEvent;
    ZEvent<IDataBundle&, double> AxisMinimumChangedEvent;
    ZEvent<IDataBundle&, double> AxisMaximumChangedEvent;
    ZEvent<IDataBundle&, ZSelectionEventArgs&> SelectionAddedEvent;
    ZEvent<IDataBundle&, ZSelectionUpdatedEventArgs&> SelectionUpdatedEvent;
    ZEvent<IDataBundle&, ZSelectionEventArgs&> SelectionActivatedEvent;
    ZEvent<IDataBundle&, ZSelectionEventArgs&> SelectionDeactivatedEvent;
    ZEvent<IDataBundle&, ZSelectionEventArgs&> SelectionRemovedEvent;
    ZEvent<IDataBundle&, ZInterpolatedValuesResultArgs&> InterpolatedValuesEvent;

    ~IDataBundle() override = default;

    // ISavable: the bundle's settings and its inputs, into the owner's element.
    bool Save(QDomElement&) override { return false; }
    bool Open(const QDomElement&) override { return false; }

    virtual QUuid GetBundleId() const = 0;
    virtual bool IsEmpty() const = 0;
    // TimeBaseKind: 1 Index (row k is value k of every input), 3 Time_Interpolated (the rows are the
    // independent values of the driving input, the others interpolated there).
    virtual int32_t GetAlignmentMode() const = 0;
    virtual void SetAlignmentMode(int32_t mode) = 0;
    // 1: every input ends at the common aligned row; other values: each input keeps its own length.
    virtual int32_t GetLengthMode() const = 0;
    virtual void SetLengthMode(int32_t mode) = 0;
    virtual int32_t GetGenericTokenMode() const = 0;
    virtual void SetGenericTokenMode(int32_t mode) = 0;
    // The live switches: values shown before they are recorded, and the live window length.
    virtual void SetPreviewCount(int32_t count) = 0;
    virtual int32_t GetPreviewCount() const = 0;
    virtual void SetPreviewEnabled(bool enabled) = 0;
    virtual bool IsPreviewEnabled() const = 0;
    virtual void SetPreviewFlag(bool flag) = 0;
    virtual bool GetPreviewFlag() const = 0;
    virtual void SetPreviewReadMode(bool on) = 0;
    virtual bool GetPreviewReadMode() const = 0;

    // The value of an input at an aligned row; a DataErrorCode.
    virtual uint32_t GetInputValue(uint32_t input, uint32_t row, ZStoredValue& out) const = 0;
    // n rows from first; n becomes the number delivered.
    virtual uint32_t GetInputValues(uint32_t input, uint32_t first, uint32_t& n,
                                    std::vector<ZStoredValue>& out) const = 0;
    virtual int32_t GetAlignedCount() const = 0;
    // The input's own value count.
    virtual uint32_t GetInputValueCount(uint32_t input) const = 0;

    // Alignment is suspended between the two and restarts once at the end; quiet drops the aligned
    // state without queueing a new alignment.
    virtual void BeginInputChanges() = 0;
    virtual void EndInputChanges(bool quiet) = 0;
    // The new input's index, or -1 when the token's source is unknown.
    virtual int32_t AddInput(const ZDataToken& token) = 0;
    virtual void RemoveInput(uint32_t input) = 0;
    virtual uint32_t GetInputCount() const = 0;
    virtual void SetInputSource(uint32_t input, const ZDataToken& token) = 0;
    virtual void DisconnectInput(uint32_t input) = 0;
    virtual void SetInputMeasurement(uint32_t input, const QUuid& sourceId) = 0;
    virtual void SetInputDataSet(uint32_t input, const QUuid& dataSetId) = 0;
    virtual bool InputHasSource(uint32_t input) const = 0;
    // The input has a source and reads an existing data set of it.
    virtual bool IsInputConnected(uint32_t input) const = 0;
    // The token of the input's source and data set, in the input's unit.
    virtual ZDataToken GetInputDataTokenAt(uint32_t input) const = 0;
    virtual ZDataToken GetInputDataToken(uint32_t input) const = 0;
    // Values are read in the input's unit, converted from the source's base unit.
    // 6 for a bad input index, else 0 (a unit of another group leaves the input as it is).
    virtual uint32_t SetInputUnit(uint32_t input, UnitType unit) = 0;
    virtual UnitType GetInputUnit(uint32_t input) const = 0;
    virtual void DisableInputStats() = 0;
    virtual uint32_t GetInputSourceType(uint32_t input) const = 0;
    virtual IDataSource* GetInputDataSource(uint32_t input) const = 0;
    virtual IDataInfo* GetInputDataInfo(uint32_t input) const = 0;

    // Hold and release: between the two the bundle neither aligns nor raises data-changed events;
    // the release announces the rows not yet announced.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Aligns up to count rows at once, without returning to the event loop.
    virtual void CompleteAlignment(uint32_t count, bool showProgress) = 0;
    virtual bool IsAlignmentIdle() const = 0;
    virtual int32_t GetLastAlignedIndex() const = 0;
    // Adds a description of the bundle, its aligned range and its inputs under a node at level 0.
    virtual void BuildDebugTree(IDebugTreeWriter* writer, int value) = 0;
    // 0 one-dimensional, 1 two-dimensional, 2 n-dimensional, 3 FFT, 4 curve fit, 5 histogram.
    virtual int32_t GetBundleType() const = 0;
    // The first input whose data token the repository matches with the token under the flags; null
    // when none does. Bundles without selections of their own keep this answer.
    virtual ZDataInput* FindInputByToken(const ZDataToken&, uint32_t) const = 0;

    // ---- settings and per-input settings ----
    // How the inputs follow data sets added to their sources: every one (false: none), or only those of
    // the special data group. The owner flag is only kept for the owner.
    virtual void SetFollowNewDataSets(bool) = 0;
    virtual bool GetFollowNewDataSets() const = 0;
    virtual void SetOwnerFlag(bool) = 0;
    virtual bool GetOwnerFlag() const = 0;
    virtual void SetFollowSpecialGroup(bool) = 0;
    virtual bool GetFollowSpecialGroup() const = 0;
    // Every connected input gets a selection adapter, also without selections.
    virtual void SetSelectionsEnabled(bool) = 0;
    virtual bool GetSelectionsEnabled() const = 0;
    // Tracking mode of every input and of inputs added later (0 stays, 1 follows added data sets, 3 also
    // moves to the latest on a deletion); the result is the number of inputs.
    virtual uint32_t SetAllInputTrackingMode(int32_t) = 0;
    virtual int32_t GetAllInputTrackingMode() const = 0;
    // true: mode 0 for every input, false: mode 3.
    virtual uint32_t SetAllInputsFixed(bool) = 0;
    virtual bool IsAllInputTrackingLatest() const = 0;
    virtual void ClearInputTracking(uint32_t) = 0;
    virtual void SetInputTrackLatest(uint32_t) = 0;
    virtual void SetInputTrackingMode(uint32_t, int32_t) = 0;
    virtual int32_t GetInputTrackingMode(uint32_t) const = 0;
    // The inputs report their data sources only, nothing is aligned.
    virtual void SetInfoOnly(bool) = 0;
    virtual bool IsInfoOnly() const = 0;
    // Alignment is by time (interleaved or interpolated) now.
    virtual bool IsTimeAligned() const = 0;
    // The token's unit becomes the display unit of the input that shows the token's data.
    virtual void ApplyInputUnitToToken(ZDataToken&) = 0;
    // Changes an input's chain (add, remove, modify an adapter); false when nothing changed.
    virtual bool ApplyInputAdapterChange(uint32_t, const ZDataAdapterDescriptor&) = 0;
    // The descriptor of the input's adapter of that type; false (out empty) without one.
    virtual bool GetInputAdapterDescriptor(uint32_t, int32_t, ZDataAdapterDescriptor& out) const = 0;
    virtual void SetInputNumberFormatter(uint32_t, const ZNumberFormatter&) = 0;
    // The input follows its source's formatter again.
    virtual void ResetInputNumberFormatter(uint32_t) = 0;
    virtual void SetInputErrorNumberFormatter(uint32_t, const ZNumberFormatter&) = 0;
    // Accuracy: type 0 default, 1 percentage, 2 fixed values, 3 per point from other data; kind 0 is the
    // upper side of an error bar, 1 the lower side.
    virtual void SetInputAccuracyType(uint32_t, int32_t) = 0;
    virtual void SetInputAccuracyValue(uint32_t, int32_t, double) = 0;
    virtual void SetInputAccuracySourceToken(uint32_t, int32_t, const ZDataToken&) = 0;
    // The number of inputs for a bad input index.
    virtual int32_t SetInputErrorBarsVisible(uint32_t, bool) = 0;
    virtual void RequestInputStats(uint32_t) = 0;
    virtual void ResetInputStats(uint32_t) = 0;
    // The zero offset of the input's data set, given in the input's unit (set, or added to the current
    // one); a DataErrorCode (8 when the input cannot be edited, 10 when the data take no offset).
    virtual uint32_t SetInputOffset(uint32_t, double) = 0;
    virtual uint32_t AdjustInputOffset(uint32_t, double) = 0;
    // The selection set the input's selections are kept under.
    virtual void SetInputSelectionId(uint32_t, const QUuid&) = 0;

    // ---- reads and queries of one input ----
    virtual bool AreAllInputSourcesHidden() const = 0;
    virtual bool HasInputForToken(const ZDataToken&, uint32_t) const = 0;
    virtual bool IsRaisingFrameComplete() const = 0;
    virtual bool IsReportingRestart() const = 0;
    // An input (not info-only) reads a data set being recorded into, or one with a replay attached.
    virtual bool AnyInputDataSetMarked() const = 0;
    virtual bool AnyInputDataSetFlagged() const = 0;
    virtual uint32_t GetInputValueText(uint32_t, uint32_t, ZStoredString&) const = 0;
    virtual uint32_t GetInputValueTexts(uint32_t, uint32_t, uint32_t& n,
                                        std::vector<ZStoredString>&) const = 0;
    virtual uint32_t AreInputValuesEmpty(uint32_t, uint32_t, uint32_t, bool&) const = 0;
    // Places the adapter in the input's chain; false when it was not placed (the caller keeps it).
    virtual bool AddInputAdapter(uint32_t, ZDataAdapter*) = 0;
    virtual bool InputHasNoSource(uint32_t) const = 0;
    // True without a source.
    virtual bool IsInputSourceHidden(uint32_t) const = 0;
    virtual bool IsInputTracking(uint32_t) const = 0;
    virtual bool DoesInputSourceTrackRuns(uint32_t) const = 0;
    virtual bool IsInputSourceVirtual(uint32_t) const = 0;
    // Connected, without reference caches, and the data set's values sorted over all segments.
    virtual bool IsInputSorted(uint32_t) const = 0;
    virtual uint32_t GetInputDisplayRange(uint32_t, double&, double&) const = 0;
    virtual uint32_t GetInputLiveValue(uint32_t, ZStoredValue&, ZStoredValue&) const = 0;
    virtual uint32_t GetInputStatsRange(uint32_t, ZStoredValue&, ZStoredValue&, bool&) const = 0;
    // The input's token; with recover, what a lost source or data set will be recovered as.
    virtual ZDataToken GetInputRecoverableToken(uint32_t, bool) const = 0;
    // The token of the input's source, in the input's unit.
    virtual ZDataToken GetInputSourceToken(uint32_t) const = 0;
    virtual QString GetInputUnitString(uint32_t) const = 0;
    // Flags: 1 adds the channel, 4 the quick calculation.
    virtual QString GetInputName(uint32_t, int32_t, uint32_t) const = 0;
    virtual QString DecorateInputName(uint32_t, const QString& text, uint32_t) const = 0;
    virtual QString GetInputUnitText(uint32_t, uint32_t) const = 0;
    virtual ZDataSymbol GetInputDataSymbol(uint32_t) const = 0;
    virtual int32_t GetInputSmoothingWidth(uint32_t) const = 0;
    virtual ZNumberFormatter GetInputNumberFormatter(uint32_t) const = 0;
    virtual ZNumberFormatter GetSourceNumberFormatter(uint32_t) const = 0;
    virtual bool InputFollowsSourceFormatter(uint32_t) const = 0;
    virtual void GetInputStatistics(uint32_t, ZDataStatsResult&) const = 0;
    // The input's nine statistics with minimum and maximum taken over every value now; empty without
    // statistics.
    virtual void GetInputStatisticsList(uint32_t, QList<ZPhysicalQuantity>& out) = 0;
    virtual void SetInputStatsSuspended(uint32_t, bool) = 0;
    virtual bool IsInputSingleValueSource(uint32_t) const = 0;
    virtual bool IsInputSourceMissingOrMeasurement(uint32_t) const = 0;
    // The data set takes a zero offset and the chain transforms nothing.
    virtual bool InputHasPlainChain(uint32_t) const = 0;
    // In the input's unit; NaN when it does not convert.
    virtual double GetInputZeroOffset(uint32_t) const = 0;
    virtual bool IsInputDateTime(uint32_t) const = 0;
    // The start time added to a date-time input's values, in seconds since 1970.
    virtual double GetInputTimeOffset(uint32_t) const = 0;
    // The user's offset on the input's values.
    virtual bool HasInputOffset(uint32_t) const = 0;
    virtual double GetInputOffset(uint32_t) const = 0;
    virtual ISensorMeasurement* GetInputSensorMeasurement(uint32_t) const = 0;
    virtual ICalculationMeasurement* GetInputCalculationMeasurement(uint32_t) const = 0;
    virtual IUserEnteredDataMeasurement* GetInputUserEnteredMeasurement(uint32_t) const = 0;
    // The source the repository knows under the input's source id.
    virtual IDataSource* GetInputSourceObject(uint32_t) const = 0;
    virtual ISingleValueDataSource* GetInputSingleValueSource(uint32_t) const = 0;
    // Accuracy of the input (kind 0 upper, 1 lower side of an error bar).
    virtual uint32_t ResetInputAccuracy(uint32_t) = 0;
    virtual double GetInputErrorAt(uint32_t, uint32_t, int32_t) const = 0;
    virtual double GetInputSourceAccuracyValue(uint32_t, int32_t, int32_t) const = 0;
    virtual double GetInputAccuracyValue(uint32_t, int32_t) const = 0;
    virtual ZDataToken GetInputAccuracySourceToken(uint32_t, int32_t) const = 0;
    virtual ZDataToken GetInputSourceAccuracyToken(uint32_t, int32_t) const = 0;
    virtual int32_t GetInputAccuracyType(uint32_t) const = 0;
    virtual int32_t GetInputLocalAccuracyType(uint32_t) const = 0;
    virtual ZNumberFormatter GetInputNumberFormatterFor(uint32_t, int32_t) = 0;
    virtual ZNumberFormatter GetInputMaxErrorNumberFormatter(uint32_t) = 0;
    virtual bool AreInputErrorBarsVisible(uint32_t) const = 0;

    // ---- persistence of one input ----
    // The state of the input at that position, as written into a bundle's input element; nothing for
    // a position past the inputs.
    virtual void SaveInput(uint32_t, QDomElement&) = 0;
    virtual void OpenInput(uint32_t, const QDomElement&) = 0;

    // ---- data access, searches, edits ----
    // The inputs' value counts, each at most limit: the largest and the sum; true when the rows are
    // not counted by index (the counts then do not tell the row count).
    virtual bool GetInputPointTotals(uint32_t, uint32_t& largest, uint32_t& sum) const = 0;
    // The nearest usable value below (backward) or above (forward) the target, with its text and
    // index; moreBeyond tells whether usable values lie further on. A DataErrorCode.
    virtual uint32_t FindNearestInputValue(uint32_t, const ZStoredValue&, bool, ZStoredValue&, ZStoredString&,
                                           int32_t& index, bool& moreBeyond) const = 0;
    // One "BundleSet" node holding each bundle of the list with the value at its position.
    virtual void BuildDebugTreeForList(IDebugTreeWriter*, const std::vector<IDataBundle*>&,
                                       const std::vector<int>&) = 0;

    // ---- selections ----
    // The bundle's selections live in the selection manager under this scope; null: none.
    virtual void SetSelectionScope(const QUuid&) = 0;
    // The selection scope the bundle keeps its selections in; null for none.
    virtual QUuid GetSelectionScopeId() const = 0;
    // The selection manager holds a selection with the selection's id.
    virtual bool HasSelection(const ZSelection&) const = 0;
    // The input's user selection made a whole-range, value-range or index-range selection and stored.
    virtual ZSelection GetInputSelection(uint32_t input) = 0;
    virtual ZSelection GetInputSelectionInRange(uint32_t input, const ZStoredValue& from,
                                                const ZStoredValue& to) = 0;
    virtual ZSelection GetInputSelectionAt(uint32_t input, uint32_t first, uint32_t last) = 0;
    // Stores the selection in its set; an index range of a time-aligned bundle is converted from
    // aligned rows to the input's own indexes once.
    virtual void UpdateSelection(uint32_t, const ZSelection&, bool) = 0;
    virtual void RemoveSelectionById(const QUuid&) = 0;
    virtual bool HasActiveSelection() = 0;
    virtual uint32_t GetInputSelectionCount(uint32_t) const = 0;
    virtual QVector<ZSelection> GetInputSelections(uint32_t input) const = 0;
    virtual bool IsInputSelectionActive(uint32_t, uint32_t) const = 0;
    virtual bool InputHasSelectedData(uint32_t) const = 0;
    virtual bool IsRangeSelected(const ZDataToken&, const QUuid&, uint32_t, uint32_t) const = 0;
    // Every input gets a fresh selection adapter; the input count, or 0 while selections are off.
    virtual uint32_t RefreshInputSelections() = 0;

    // ---- burst mode and the rest ----
    // FrameMode: 0 Off, 1 CompleteFrame, 2 AsDataIsAvailable.
    virtual void SetBurstMode(int32_t mode) = 0;
    virtual int32_t GetBurstMode() const = 0;

    // ---- handlers ----
    // The repository replaced the old source by the new one: inputs of the old source move over when
    // the owner agrees.
    virtual void ReplaceInputSources(const QUuid&, const QUuid&, uint8_t) = 0;
    // The repository has taken the bundle out of its map and deletes it later: it leaves its inputs'
    // sources now, so nothing that happens to them in between reaches it.
    virtual void DetachFromInputs() {}
    // Set on every bundle before the repository deletes all of its sources.
    virtual void SetDeletedByRepository(bool) {}
};

} // namespace ZData
