#pragma once

#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"

class ZDataInput;

// What a data input tells the object that owns it (a bundle); all on the data-engine worker.
class IInputOwner
{
public:
    virtual ~IInputOwner() = default;
    // The input's data set was deleted or taken away from its source.
    virtual void OnInputDataSetDeleted(ZDataInput& input) = 0;
    // The base unit (old and new) of the input's source changed.
    virtual void OnInputUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) = 0;
    // The unit the source is shown in changed.
    virtual void OnInputDisplayUnitChanged(ZDataInput& input, ZData::ZUnitChangedEventArgs& args) = 0;
    virtual void OnInputDataSourceDeleted(ZDataInput& input) = 0;
    // Values of the input's data set changed; indexes are the input's own.
    virtual void OnInputDataChanged(ZDataInput& input, ZData::ZDataChangedEventArgs& args) = 0;
    // The value of a single-value source changed.
    virtual void OnInputSingletonValueChanged(ZDataInput& input) = 0;
};
