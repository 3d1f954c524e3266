#pragma once

class ZDataAssociation;
class ZDataSet;

namespace ZData {
class ZDataChangedEventArgs;
class ZDataSetAddedEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSetUndeletedEventArgs;
class ZDataSetSingletonValueChangedEventArgs;
class ZDataSetsTrackRunsChangedEventArgs;
class ZDataSourceUndeletedEventArgs;
} // namespace ZData

// What an association tells its owner about the measurement and data sets it follows. Every
// notification does nothing unless the owner overrides it.
class ZDataAssociationContainer
{
public:
    virtual ~ZDataAssociationContainer() = default;

    virtual void OnAssociatedDataSetAdded(ZDataAssociation&, ZData::ZDataSetAddedEventArgs&) {}
    virtual void OnAssociatedDataSetDeleted(ZDataAssociation&, ZData::ZDataSetDeletedEventArgs&) {}
    virtual void OnAssociatedDataSetUndeleted(ZDataAssociation&, ZData::ZDataSetUndeletedEventArgs&) {}
    virtual void OnAssociatedSourceDeleted(ZDataAssociation&) {}
    virtual void OnSourceUndeleted(ZDataAssociation&, ZData::ZDataSourceUndeletedEventArgs&) {}
    virtual void OnInputTracksRunsChanged(ZDataAssociation&, ZData::ZDataSetsTrackRunsChangedEventArgs&) {}
    // The one value of a followed run's or trial's data set changed.
    virtual void OnInputSingletonValueChanged(ZDataAssociation&,
                                              ZData::ZDataSetSingletonValueChangedEventArgs&)
    {
    }
    virtual void OnAssociatedDataChanged(ZDataAssociation&, ZDataSet&, ZData::ZDataChangedEventArgs&) {}
    virtual void OnAssociatedDataSetEdited(ZDataAssociation&, ZDataSet&, ZData::ZDataChangedEventArgs&) {}
    virtual void OnAssociatedScratchBegun(ZDataAssociation&, ZDataSet&) {}
    virtual void OnAssociatedScratchEnded(ZDataAssociation&, ZDataSet&) {}
    // A data set matching the group-number filter became the followed one.
    virtual void OnAssociationRefollowed(ZDataAssociation&) {}
};
