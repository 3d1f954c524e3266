#pragma once

#include "core/events/ZEvent.h"
#include "core/ids/ZDataToken.h"
#include "core/values/UnitType.h"
#include "core/values/ZStoredValue.h"
#include "core/xml/ISavable.h"
#include "data/api/BundleEventArgs.h"

#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataInput;

namespace ZData {

class IDataInfo;
class IDataSource;
class IDebugTreeWriter;
class ZDataStatsEventArgs;
class ZErrorOptionsChangedEventArgs;
class ZInputNumberFormatterChangedEventArgs;
class ZSelectionEventArgs;
class ZSelectionUpdatedEventArgs;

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
    virtual void SetInputUnit(uint32_t input, UnitType unit) = 0;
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
    virtual ZDataInput* FindInputByToken(const ZDataToken&, uint32_t) const { return nullptr; }

    // ---- settings and per-input settings ----

    // ---- reads and queries of one input ----

    // ---- persistence of one input ----
    // The state of the input at that position, as written into a bundle's input element; nothing for
    // a position past the inputs.
    virtual void SaveInput(uint32_t, QDomElement&) {}
    virtual void OpenInput(uint32_t, const QDomElement&) {}

    // ---- data access, searches, edits ----

    // ---- selections ----

    // ---- burst mode and the rest ----

    // ---- handlers ----
    // The repository replaced the old source by the new one: inputs of the old source move over when
    // the owner agrees.
    virtual void ReplaceInputSources(const QUuid&, const QUuid&, uint8_t) {}
};

} // namespace ZData
