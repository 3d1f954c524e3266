#pragma once

class ZDataAssociation;
class ZDataSet;

namespace ZData {
class TrialEventArgs;
class ZDataChangedEventArgs;
class ZDataSetAddedEventArgs;
class ZDataSetDeletedEventArgs;
class ZDataSetUndeletedEventArgs;
class ZDataSetSingletonValueChangedEventArgs;
class ZDataSetsTrackRunsChangedEventArgs;
class ZDataSourceDeletedEventArgs;
class ZDataSourceUndeletedEventArgs;
class ZUnitChangedEventArgs;
} // namespace ZData

// What an association tells its owner about the measurement and data sets it follows. Every
// notification does nothing unless the owner overrides it.
class ZDataAssociationContainer
{
public:
    virtual ~ZDataAssociationContainer() = default;

    // The measurement's base unit followed a custom unit.
    virtual void OnAssociationBaseUnitChanged(ZDataAssociation&, ZData::ZUnitChangedEventArgs&) {}
    virtual void OnAssociationUnitChanged(ZDataAssociation&, ZData::ZUnitChangedEventArgs&) {}
    // A followed data set was added.
    virtual void OnAssociationDataSetAdded(ZDataAssociation&, ZData::ZDataSetAddedEventArgs&) {}
    // Any data set of the measurement was deleted, followed or not: the container tells them apart.
    virtual void OnAssociationDataSetDeleted(ZDataAssociation&, ZData::ZDataSetDeletedEventArgs&) {}
    virtual void OnAssociationDataSetUndeleted(ZDataAssociation&, ZData::ZDataSetUndeletedEventArgs&) {}
    // A data set of the followed group number arrived and is the followed one now.
    virtual void OnAssociationDataSetReplaced(ZDataAssociation&, ZData::ZDataSetAddedEventArgs&) {}
    virtual void OnAssociationTracksRunsChanged(ZDataAssociation&, ZData::ZDataSetsTrackRunsChangedEventArgs&)
    {
    }
    // The one value of a run's or trial's data set changed.
    virtual void OnAssociationSingletonValueChanged(ZDataAssociation&,
                                                    ZData::ZDataSetSingletonValueChangedEventArgs&)
    {
    }
    // A trial-parameter measurement's trial was created, deleted or restored.
    virtual void OnAssociationTrialEvent1(ZDataAssociation&, ZData::TrialEventArgs&) {}
    virtual void OnAssociationTrialEvent3(ZDataAssociation&, ZData::TrialEventArgs&) {}
    virtual void OnAssociationTrialEvent4(ZDataAssociation&, ZData::TrialEventArgs&) {}
    // After a final deletion the association is detached already.
    virtual void OnAssociationSourceDeleted(ZDataAssociation&, ZData::ZDataSourceDeletedEventArgs&) {}
    virtual void OnAssociationSourceUndeleted(ZDataAssociation&, ZData::ZDataSourceUndeletedEventArgs&) {}
    virtual void OnAssociationDataChanged(ZDataAssociation&, ZDataSet&, ZData::ZDataChangedEventArgs&) {}
    // The followed data set's second change notice (its values were cleared).
    virtual void OnAssociationDataSetChanged(ZDataAssociation&, ZDataSet&, ZData::ZDataChangedEventArgs&) {}
    virtual void OnAssociationScratchBegun(ZDataAssociation&, ZDataSet&) {}
    virtual void OnAssociationScratchEnded(ZDataAssociation&, ZDataSet&) {}
};
