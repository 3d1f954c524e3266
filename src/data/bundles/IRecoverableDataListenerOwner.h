/*
 * Carries a recovery listener's news to its bundle: a data set or source came back or was deleted,
 * a source changed its type, a unit changed or the listener itself became invalid, each call
 * passing the listener so that one bundle can tell several apart.
 */
#pragma once

#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"

class ZRecoverableDataListener;

// What a recovery listener tells the bundle that made it; every call ends with the bundle removing
// the listener.
class IRecoverableDataListenerOwner
{
public:
    virtual ~IRecoverableDataListenerOwner() = default;
    virtual void OnDataSetUndeleted(ZRecoverableDataListener& listener,
                                    ZData::ZDataSetUndeletedEventArgs& args) = 0;
    virtual void OnDataSetDeleted(ZRecoverableDataListener& listener,
                                  ZData::ZDataSetDeletedEventArgs& args) = 0;
    virtual void OnDataSourceUndeleted(ZRecoverableDataListener& listener,
                                       ZData::ZDataSourceUndeletedEventArgs& args) = 0;
    virtual void OnDataSourceDeleted(ZRecoverableDataListener& listener,
                                     ZData::ZDataSourceDeletedEventArgs& args) = 0;
    virtual void OnDataSourceTypeChanged(ZRecoverableDataListener& listener,
                                         ZData::ZDataSourceTypeChangingArgs& args) = 0;
    virtual void OnUnitChanged(ZRecoverableDataListener& listener, ZData::ZUnitChangedEventArgs& args) = 0;
    // Takes the same argument type as OnDataSourceDeleted, so an owner can tell an invalid
    // listener from an ordinary source deletion only by which of the two methods is called.
    virtual void OnListenerInvalidated(ZRecoverableDataListener& listener,
                                       ZData::ZDataSourceDeletedEventArgs& args) = 0;
};
