#pragma once

#include "core/events/ZEventArgs.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/ZDataToken.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/MeasurementEventArgs.h"

#include <QUuid>

#include <cstdint>
#include <vector>

class ZDataInput;

namespace ZData {

class IDataRead;
class IIndependentMeasurement;

// An input's number formatter changed; its bundle relays it unchanged.
class ZInputNumberFormatterChangedEventArgs : public ZEventArgs
{
public:
    ZInputNumberFormatterChangedEventArgs(int32_t inputIndex, const ZNumberFormatter& oldFormatter,
                                          const ZNumberFormatter& newFormatter, bool followSource)
        : mInputIndex(inputIndex), mOldFormatter(oldFormatter), mNewFormatter(newFormatter),
          mFollowSource(followSource)
    {
    }
    int32_t mInputIndex;
    ZNumberFormatter mOldFormatter;
    ZNumberFormatter mNewFormatter;
    bool mFollowSource;
};

// An input's error-bar settings changed; its bundle relays it unchanged. Kind 0 is the upper side of an
// error bar, 1 the lower side.
class ZErrorOptionsChangedEventArgs : public ZEventArgs
{
public:
    ZErrorOptionsChangedEventArgs(int32_t inputIndex, bool visible, bool accuracyChanged, int32_t kind,
                                  double value, int32_t accuracyType)
        : mInputIndex(inputIndex), mErrorBarsVisible(visible), mAccuracyChanged(accuracyChanged), mKind(kind),
          mValue(value), mAccuracyType(accuracyType)
    {
    }
    int32_t mInputIndex;
    bool mErrorBarsVisible;
    bool mAccuracyChanged;
    int32_t mKind;
    double mValue;
    int32_t mAccuracyType;
};

} // namespace ZData

// What a data input tells the object that owns it (a bundle); all on the data-engine worker. The
// notifications an owner does not follow default to nothing.
class IInputOwner
{
public:
    virtual ~IInputOwner() = default;
    // The input's measurement added a data set.
    virtual void OnInputDataSetAdded(ZDataInput&, ZData::ZDataSetAddedEventArgs&) {}
    // The data set the input follows was deleted (recoverable while an undo can bring it back).
    virtual void OnInputDataSetDeleted(ZDataInput& input, ZData::ZDataSetDeletedEventArgs& args) = 0;
    // The base unit (old and new) of the input's source changed.
    virtual void OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) = 0;
    virtual void OnInputDataSourceDeleted(ZDataInput& input, ZData::ZDataSourceDeletedEventArgs& args) = 0;
    // The input's source is being turned into a source of another type.
    virtual void OnInputDataSourceTypeChanging(ZDataInput&, ZData::ZDataSourceTypeChangingArgs&) {}
    // Values of the input's data set changed; indexes are the input's own.
    virtual void OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args) = 0;
    // A change to report without alignment.
    virtual void OnInputDataChangedUnaligned(ZDataInput&, ZData::ZDataChangedEventArgs&) {}
    // The followed data set began or ended a scratch segment; sender is the chain link that told it.
    virtual void OnInputScratchBegun(ZDataInput&, ZData::IDataRead&) {}
    virtual void OnInputScratchEnded(ZDataInput&, ZData::IDataRead&) {}
    // A user-entered measurement changed its data type (1 numbers, 2 text).
    virtual void OnInputDataTypeChanged(ZDataInput&, ZData::ZDataTypeChangedEventArgs&) {}
    // Statistics of the input are ready (the payload says how complete they are).
    virtual void OnInputStatsChanged(ZDataInput&, ZData::ZDataStatsEventArgs&) {}
    virtual void OnInputNumberFormatterChanged(ZDataInput&, ZData::ZInputNumberFormatterChangedEventArgs&) {}
    // The value of a single-value source, or the singleton value of a measurement, changed.
    virtual void OnInputSingletonValueChanged(ZDataInput& input) = 0;
    virtual void OnInputIndependentVariableTypeChanged(ZDataInput&,
                                                       ZData::ZIndependentVariableTypeChangedEventArgs&)
    {
    }
    virtual void OnInputErrorOptionsChanged(ZDataInput&, ZData::ZErrorOptionsChangedEventArgs&) {}
    // The measurements that give the owner's inputs a common independent axis; they follow the data
    // sets the inputs read. None by default.
    virtual void GetIndependentMeasurements(std::vector<ZData::IIndependentMeasurement*>&) {}
    virtual int32_t GetGenericTokenMode() const { return 1; }
    // No alignment work is queued or running.
    virtual bool IsAlignmentIdle() const { return true; }
    virtual bool HasActiveSelection() { return false; }
    // The data set an accuracy input of that side reads when its token names none; null for none.
    virtual QUuid ChooseErrorDataSet(int32_t, int32_t, const ZDataToken&) { return QUuid(); }
    // The unit the source is shown in changed.
    virtual void OnInputDisplayUnitChanged(ZDataInput&, ZData::ZUnitChangedEventArgs&) {}
};
