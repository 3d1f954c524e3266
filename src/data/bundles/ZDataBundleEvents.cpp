// The bundle's events, raised with the bundle as sender when they have subscribers.
#include "data/bundles/ZDataBundle.h"

#include "data/adapters/IInputOwner.h"

// While mOpening is set the change is dropped, not queued, so a subscriber that needs the state
// after opening has to read it then.
void ZDataBundle::RaiseBundleDataChanged(ZData::ZBundleDataChangedEventArgs& args)
{
    if (mOpening || !BundleDataChangedEvent.HasHandlers()) {
        return;
    }
    BundleDataChangedEvent.Raise(*this, args);
}

// Not held back by mOpening, so progress is reported during opening as well.
void ZDataBundle::RaiseProgress(ZData::ZProgressEventArgs& args)
{
    if (!ProgressEvent.HasHandlers()) {
        return;
    }
    ProgressEvent.Raise(*this, args);
}

// Unit changes, here and in RaiseInputUnitChanged, are dropped during opening; the two events are
// separate, and a subscriber to one hears nothing of the other.
void ZDataBundle::RaiseInputSourceUnitChanged(ZData::ZInputUnitChangedEventArgs& args)
{
    if (mOpening || !InputSourceUnitChangedEvent.HasHandlers()) {
        return;
    }
    InputSourceUnitChangedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputUnitChanged(ZData::ZInputUnitChangedEventArgs& args)
{
    if (mOpening || !InputUnitChangedEvent.HasHandlers()) {
        return;
    }
    InputUnitChangedEvent.Raise(*this, args);
}

// The data set events from here on ignore mOpening: a set that is added, deleted or restored while
// the bundle opens is still announced.
void ZDataBundle::RaiseInputDataSetAdded(ZData::ZInputDataSetChangedEventArgs& args)
{
    if (!InputDataSetAddedEvent.HasHandlers()) {
        return;
    }
    InputDataSetAddedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSetDeleted(ZData::ZInputDataSetDeletedEventArgs& args)
{
    if (!InputDataSetDeletedEvent.HasHandlers()) {
        return;
    }
    InputDataSetDeletedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSetRestored(ZData::ZInputDataSetChangedEventArgs& args)
{
    if (!InputDataSetRestoredEvent.HasHandlers()) {
        return;
    }
    InputDataSetRestoredEvent.Raise(*this, args);
}

// Setting and removing a source have an event each, both raised during opening too, so a listener
// that pairs them sees both sides.
void ZDataBundle::RaiseInputDataSourceSet(ZData::ZInputDataSourceChangedEventArgs& args)
{
    if (!InputDataSourceSetEvent.HasHandlers()) {
        return;
    }
    InputDataSourceSetEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSourceRemoved(ZData::ZInputDataSourceChangedEventArgs& args)
{
    if (!InputDataSourceRemovedEvent.HasHandlers()) {
        return;
    }
    InputDataSourceRemovedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSetSet(ZData::ZInputDataSetChangedEventArgs& args)
{
    if (!InputDataSetSetEvent.HasHandlers()) {
        return;
    }
    InputDataSetSetEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSetRemoved(ZData::ZInputDataSetChangedEventArgs& args)
{
    if (!InputDataSetRemovedEvent.HasHandlers()) {
        return;
    }
    InputDataSetRemovedEvent.Raise(*this, args);
}

// ZDataBundleFFT passes its time bundle's deletions through here, which makes the FFT bundle the
// sender its listeners see.
void ZDataBundle::RaiseInputDataSourceDeleted(ZData::ZInputDataSourceDeletedEventArgs& args)
{
    if (!InputDataSourceDeletedEvent.HasHandlers()) {
        return;
    }
    InputDataSourceDeletedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSourceRestored(ZData::ZInputDataSourceChangedEventArgs& args)
{
    if (!InputDataSourceRestoredEvent.HasHandlers()) {
        return;
    }
    InputDataSourceRestoredEvent.Raise(*this, args);
}

// The caller's own args object is passed on by non-const reference, without a copy being made
// here.
void ZDataBundle::RaiseInputDataSourceTypeChanging(ZData::ZInputDataSourceTypeChangingEventArgs& args)
{
    if (!InputDataSourceTypeChangingEvent.HasHandlers()) {
        return;
    }
    InputDataSourceTypeChangingEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSourceChanged(ZData::ZInputDataSourceChangedEventArgs& args)
{
    if (!InputDataSourceChangedEvent.HasHandlers()) {
        return;
    }
    InputDataSourceChangedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseInputDataSourceReplaced(ZData::ZInputDataSourceReplacedEventArgs& args)
{
    if (!InputDataSourceReplacedEvent.HasHandlers()) {
        return;
    }
    InputDataSourceReplacedEvent.Raise(*this, args);
}

// Also raised during opening, unlike RaiseBundleDataChanged, so a handler must cope with a bundle
// that is only partly restored.
void ZDataBundle::RaiseInputDataSetChanged(ZData::ZInputDataSetChangedEventArgs& args)
{
    if (!InputDataSetChangedEvent.HasHandlers()) {
        return;
    }
    InputDataSetChangedEvent.Raise(*this, args);
}

// Statistics that are ready while mOpening is set are not delivered, and nothing here repeats them
// afterwards.
void ZDataBundle::RaiseDataStats(ZData::ZDataStatsEventArgs& args)
{
    if (mOpening || !DataStatsEvent.HasHandlers()) {
        return;
    }
    DataStatsEvent.Raise(*this, args);
}

// Muted during opening, which also holds for formatter changes that ZDataBundleFFT relays from its
// time bundle: the flag tested is that of the relaying bundle.
void ZDataBundle::RaiseInputNumberFormatterChanged(ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    if (mOpening || !InputNumberFormatterChangedEvent.HasHandlers()) {
        return;
    }
    InputNumberFormatterChangedEvent.Raise(*this, args);
}

// Adapter changes made while the bundle opens stay silent, whereas the source and data set events
// around them are raised.
void ZDataBundle::RaiseInputAdapterChanged(ZData::ZInputAdapterChangedEventArgs& args)
{
    if (mOpening || !InputAdapterChangedEvent.HasHandlers()) {
        return;
    }
    InputAdapterChangedEvent.Raise(*this, args);
}

void ZDataBundle::RaiseErrorOptionsChanged(ZData::ZErrorOptionsChangedEventArgs& args)
{
    if (!ErrorOptionsChangedEvent.HasHandlers()) {
        return;
    }
    ErrorOptionsChangedEvent.Raise(*this, args);
}

// Answers a request for interpolated values, so it is not tied to mOpening; with no subscriber the
// result is simply dropped.
void ZDataBundle::RaiseInterpolatedValues(ZData::ZInterpolatedValuesResultArgs& args)
{
    if (!InterpolatedValuesEvent.HasHandlers()) {
        return;
    }
    InterpolatedValuesEvent.Raise(*this, args);
}
