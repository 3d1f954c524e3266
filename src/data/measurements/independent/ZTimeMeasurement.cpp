/*
 * Provides the time or date-time axis of runs, in two shapes told apart by whether mMaster is set.
 * A master builds its own names, unit and format, enters the automatic run and saves plot symbols.
 * A linked measurement copies the master's settings, passes on its events and falls back to an
 * association with it when no other is left. Both start with one automatic data set under a fixed
 * ID. Symbols read by Open wait in mSavedSymbols until a data set with the matching group number
 * is created. Unlink turns a linked measurement into one that answers from its own fields.
 */
#include "data/measurements/independent/ZTimeMeasurement.h"

#include "core/constants/ProcessConstants.h"
#include "core/format/ZNumberFormatter.h"
#include "core/ids/FixedIdentifiers.h"
#include "core/ids/ZDataToken.h"
#include "data/api/DataSetEventArgs.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IRepositoryInternals.h"
#include "data/measurements/ZDataAssociation.h"
#include "data/parameters/ZDataParameterManager.h"
#include "data/sets/ZDataSet.h"
#include "data/sources/ClassMakers.h"
#include "data/storage/StorageFactory.h"
#include "data/storage/ZIndexCache.h"
#include "data/storage/ZIntervalCache.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QVariant>

#include <array>
#include <utility>

namespace {

// Save writes this element name and Open looks for it, so changing it would lose the symbols in
// experiments already stored.
const QString kDataSetAttributesElement = QStringLiteral("DataSetAttributes");

// Returns a reference so that the static getter and setter work on one string. A local static is
// built at the first call, so kTimeAutoLabel is not read before then.
QString& AutomaticRunName()
{
    static QString name = kTimeAutoLabel;
    return name;
}

// All four entries start with the same text and differ only once SetTimeLabel has replaced one of
// them.
std::array<QString, 4>& TimeLabels()
{
    static std::array<QString, 4> labels{kTimeLabel, kTimeLabel, kTimeLabel, kTimeLabel};
    return labels;
}

QString& TimeSymbolLabel()
{
    static QString label = kTimeSymbolLabel;
    return label;
}

} // namespace

// The linked branch returns early, so default names, default formats and the automatic run are the
// business of masters alone.
ZTimeMeasurement::ZTimeMeasurement(const QUuid& euid, bool dateTime, ZTimeMeasurement* master)
    : ZIndependentMeasurementBinding(euid, dateTime ? kDateTimeKind : kTimeKind, true, master),
      mIsDateTime(dateTime)
{
    // These have to be set before CreateAutomaticDataSet, which makes the data set under this ID
    // and group number. SetRecordingDataSet later looks it up by the same ID.
    mLiveDataSetID = FixedIds::kAutomaticDataSetID;
    mLiveGroupNumber = kAutomaticGroupNumber;
    mDataGroup = kRunDataGroup;
    mGenericType = kTimeGenericType;
    // Only the masters go into the experiment.
    mSaveEnabled = master == nullptr;
    if (master != nullptr) {
        SetHidden(true);
        // Kept for the day the master goes: the measurement then answers with these.
        mBaseUnit = master->GetBaseUnit();
        mUnit = master->GetUnit();
        mLongName = master->GetLongName();
        mShortName = master->GetShortName();
        mSymbolName = master->GetSymbolName();
        mNumberFormatter = master->GetNumberFormatter();
        FollowMasterEvents();
        mDefaultInterval = kLinkedInterval;
        CreateAutomaticDataSet();
        // A linked measurement can be made while the repository is already collecting or
        // replaying, so it takes over the current state here. A null replayed ID means there is no
        // replay to attach to, and without a repository both steps are skipped.
        if (ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals()) {
            mRecordingMode = repository->GetCollectionState();
            const QUuid replayed = repository->GetReplayedRunID();
            if (!replayed.isNull()) {
                AttachReplayControl(replayed, repository->GetReplayControl());
            }
        }
        return;
    }

    // A date-time has no unit, while plain time counts in seconds. Base unit and display unit
    // start out equal.
    const UnitType unit = dateTime ? UnitCode::Unitless : UnitCode::Seconds;
    mBaseUnit = unit;
    mUnit = unit;
    ApplyDefaultNames(false);
    if (dateTime) {
        // Dates and times shown with the date-and-time pattern.
        mNumberFormatter.SetDateTimeFormatIndex(1);
        mNumberFormatter.SetOutputFormatMode(ZNumberFormatter::kDateTimeSeconds);
    } else {
        mNumberFormatter.SetFixedDecimals(3);
        mNumberFormatter.SetOutputFormatMode(ZNumberFormatter::kFixedDecimals);
    }
    EnterAutomaticRun();
    mDefaultInterval = kMasterInterval;
    CreateAutomaticDataSet();
}

// The deletion is announced while mMaster is still set, and Unlink comes after it. Without Unlink
// the master would keep delegates that point to a destroyed object.
ZTimeMeasurement::~ZTimeMeasurement()
{
    DetachAll();
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
    Unlink();
    mSavedSymbols.clear();
}

// Used in two situations: the constructor fills the fields silently, and
// ResetDisplayRangeAndAccuracy goes through the setters so that listeners hear of the names. The
// long name is the same text as the measurement name.
void ZTimeMeasurement::ApplyDefaultNames(bool announce)
{
    const QString name =
        MeasurementString(mIsDateTime ? QStringLiteral("DateTimeMeas") : QStringLiteral("Time"));
    const QString shortName =
        MeasurementString(mIsDateTime ? QStringLiteral("DateTimeMeasSN") : QStringLiteral("time"));
    const QString symbol = SymbolString(mIsDateTime ? QStringLiteral("DateTimeSymbol") : QStringLiteral("t"));
    if (announce) {
        ZDataSource::SetMeasurementName(name);
        ZDataSource::SetLongName(name);
        ZDataSource::SetShortName(shortName);
        ZDataSource::SetSymbolName(symbol);
        return;
    }
    // Set on the fields: the repository may be making the masters and must not hear of renames yet.
    mMeasurementName = name;
    mLongName = name;
    mShortName = shortName;
    mSymbolName = symbol;
}

// Chooses the storages by mMaster, which must therefore be set already. A linked measurement gets
// two interval caches with a spacing of 0.1 and the time variable type 1; a master gets two index
// caches and leaves the type at 0.
void ZTimeMeasurement::CreateAutomaticDataSet()
{
    IDataStorage* independent = nullptr;
    IDataStorage* dependent = nullptr;
    int32_t independentType = 0;
    if (mMaster != nullptr) {
        independent = StorageFactory::CreateIntervalCache(kLinkedInterval);
        dependent = StorageFactory::CreateIntervalCache(kLinkedInterval);
        independentType = GetIndependentVariableType();
    } else {
        independent = StorageFactory::CreateIndexCache();
        dependent = StorageFactory::CreateIndexCache();
    }
    RegisterDataSet(new ZDataSet(mLiveDataSetID, mLiveGroupNumber, kRunDataGroup, true, independentType,
                                 independent, dependent, this));
}

// Each master calls this at construction. Nothing is entered without a parameter manager, or when
// the monitor run number is there already.
void ZTimeMeasurement::EnterAutomaticRun()
{
    ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
    if (parameters == nullptr || parameters->HasRunNumber(ZDataParameterManager::kMonitorRunNumber)) {
        return;
    }
    // The run carries the same ID as the automatic data set, which ties the two together.
    const QUuid run = FixedIds::kAutomaticDataSetID;
    parameters->AddRun(run);
    parameters->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, QVariant(kAutomaticGroupNumber),
                                     true, false);
    // The name is read once, at this moment. A later SetAutomaticRunName changes the stored string
    // but not the value entered here.
    parameters->SetRunParameterValue(run, FixedIds::kRunNameParameterID, QVariant(GetAutomaticRunName()),
                                     true, false);
    parameters->SetRunParameterValue(run, FixedIds::kModeParameterID, QVariant(1), true, false);
}

QString ZTimeMeasurement::GetAutomaticRunName()
{
    return AutomaticRunName();
}

void ZTimeMeasurement::SetAutomaticRunName(const QString& name)
{
    AutomaticRunName() = name;
}

QString ZTimeMeasurement::GetTimeLabel(int index)
{
    return index >= 0 && index < static_cast<int>(TimeLabels().size()) ? TimeLabels()[index] : QString();
}

void ZTimeMeasurement::SetTimeLabel(int index, const QString& text)
{
    if (index >= 0 && index < static_cast<int>(TimeLabels().size())) {
        TimeLabels()[index] = text;
    }
}

QString ZTimeMeasurement::GetTimeSymbolLabel()
{
    return TimeSymbolLabel();
}

void ZTimeMeasurement::SetTimeSymbolLabel(const QString& text)
{
    TimeSymbolLabel() = text;
}

// ---- The master's events ----

void ZTimeMeasurement::FollowMasterEvents()
{
    // The events belong to the data source interface, so joining and leaving both go through it.
    ZData::IDataSource* master = mMaster != nullptr ? mMaster->GetDataSourceInterface() : nullptr;
    if (master == nullptr) {
        return;
    }
    master->NameChanged.AddHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterNameChanged));
    master->DataSourceDeleted.AddHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterDeleted));
    master->UnitChanged.AddHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterUnitChanged));
    master->NumberFormatterChanged.AddHandler(
        MakeDelegate(this, &ZTimeMeasurement::OnMasterNumberFormatterChanged));
    master->NamingConventionChanged.AddHandler(
        MakeDelegate(this, &ZTimeMeasurement::OnMasterNamingConventionChanged));
    master->ShowUnitsChanged.AddHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterShowUnitsChanged));
}

// Can be called again without harm: after the first full pass mMaster is null and the call returns
// at once. This happens when the master is deleted first and the destructor follows. Each handler
// is removed only if it was joined.
void ZTimeMeasurement::Unlink()
{
    ZData::IDataSource* master = mMaster != nullptr ? mMaster->GetDataSourceInterface() : nullptr;
    if (master == nullptr) {
        return;
    }
    if (HasJoined(&master->NameChanged)) {
        master->NameChanged.RemoveHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterNameChanged));
    }
    if (HasJoined(&master->DataSourceDeleted)) {
        master->DataSourceDeleted.RemoveHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterDeleted));
    }
    if (HasJoined(&master->UnitChanged)) {
        master->UnitChanged.RemoveHandler(MakeDelegate(this, &ZTimeMeasurement::OnMasterUnitChanged));
    }
    if (HasJoined(&master->NumberFormatterChanged)) {
        master->NumberFormatterChanged.RemoveHandler(
            MakeDelegate(this, &ZTimeMeasurement::OnMasterNumberFormatterChanged));
    }
    if (HasJoined(&master->NamingConventionChanged)) {
        master->NamingConventionChanged.RemoveHandler(
            MakeDelegate(this, &ZTimeMeasurement::OnMasterNamingConventionChanged));
    }
    if (HasJoined(&master->ShowUnitsChanged)) {
        master->ShowUnitsChanged.RemoveHandler(
            MakeDelegate(this, &ZTimeMeasurement::OnMasterShowUnitsChanged));
    }
    // Cleared last, because the removals above still need the master. From here on the tests for a
    // null mMaster take the other branch, so SetNumberFormatter, for example, changes this
    // measurement's own format.
    mMaster = nullptr;
}

// This handler and the four below for unit, format, naming convention and shown units raise the
// same event on this measurement with the master's arguments unchanged. Listeners here need not
// know that a master exists.
void ZTimeMeasurement::OnMasterNameChanged(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args)
{
    RaiseNameChanged(args);
}

// The master is not owned, so the pointer has to go before the object does. The values copied at
// construction then take over.
void ZTimeMeasurement::OnMasterDeleted(ZData::IDataSource&, ZData::ZDataSourceDeletedEventArgs&)
{
    Unlink();
}

void ZTimeMeasurement::OnMasterUnitChanged(ZData::IDataSource&, ZData::ZUnitChangedEventArgs& args)
{
    RaiseUnitChanged(args);
}

void ZTimeMeasurement::OnMasterNumberFormatterChanged(ZData::IDataSource&,
                                                      ZData::ZNumberFormatterChangedEventArgs& args)
{
    RaiseNumberFormatterChanged(args);
}

void ZTimeMeasurement::OnMasterNamingConventionChanged(ZData::IDataSource&,
                                                       ZData::ZNamingConventionEventArgs& args)
{
    RaiseNamingConventionChanged(args);
}

void ZTimeMeasurement::OnMasterShowUnitsChanged(ZData::IDataSource&, ZData::ZMeasurementShowUnitsArgs& args)
{
    RaiseShowUnitsChanged(args);
}

// ---- Overrides ----

void ZTimeMeasurement::SetNumberFormatter(const ZNumberFormatter& formatter)
{
    // Read before the change, since the event carries both the old and the new format.
    const ZNumberFormatter before = GetNumberFormatter();
    if (mMaster != nullptr) {
        // The format is kept at the master, so other measurements linked to it hear of the change
        // through the event they follow.
        mMaster->SetNumberFormatter(formatter);
    } else {
        ZDataMeasurement::SetNumberFormatter(formatter);
    }
    // Announced even when nothing changed.
    ZData::ZNumberFormatterChangedEventArgs args(before, formatter);
    RaiseNumberFormatterChanged(args);
}

// Runs the base reset first and then sets this axis's own default range of 0 to 10. A master also
// gets its default names back, announced, which undoes earlier renames; a linked measurement
// leaves names to its master.
void ZTimeMeasurement::ResetDisplayRangeAndAccuracy()
{
    ZIndependentMeasurement::ResetDisplayRangeAndAccuracy();
    mDefaultMinimumDisplayValue = 0.0;
    mDefaultMaximumDisplayValue = 10.0;
    if (mMaster == nullptr) {
        ApplyDefaultNames(true);
    }
}

// The range is fixed and matches the defaults set in ResetDisplayRangeAndAccuracy, so change both
// together.
uint32_t ZTimeMeasurement::GetLiveValue(ZStoredValue& minimum, ZStoredValue& maximum) const
{
    minimum = ZStoredValue(0.0);
    maximum = ZStoredValue(10.0);
    return DataErrorCode::NoError;
}

void ZTimeMeasurement::SetRecordingDataSet(const QUuid& id, int32_t mode)
{
    ZIndependentMeasurement::SetRecordingDataSet(id, mode);
    // A time axis that the disk cannot take as values keeps its generated times (the data set has
    // reported the storage error); it is never left without them.
    for (ZDataSet* dataSet : {mRecordingDataSet, GetDataSet(mLiveDataSetID)}) {
        // Either data set may be null and is then skipped. A negative result is only logged, so a
        // failure on the first does not stop the second from being converted.
        if (dataSet != nullptr && dataSet->ConvertIntervalStorages() < 0) {
            qWarning() << "ZTimeMeasurement: the time axis of data set" << dataSet->GetDataSetID()
                       << "stays generated: no room for its values";
        }
    }
}

// The automatic data set is added without an event; data sets with other IDs are announced as
// usual.
void ZTimeMeasurement::RaiseDataSetAdded(ZData::ZDataSetAddedEventArgs& args)
{
    if (args.mID != FixedIds::kAutomaticDataSetID) {
        ZIndependentMeasurementBinding::RaiseDataSetAdded(args);
    }
}

// ---- Associations ----

bool ZTimeMeasurement::FollowsMaster(const ZDataAssociation& association) const
{
    const ZData::IDataMeasurement* measurement = association.GetMeasurement();
    return mMaster != nullptr && measurement != nullptr && measurement->GetEUID() == mMaster->GetEUID();
}

// Does nothing once there is an association, so a repeated call cannot add the master twice.
void ZTimeMeasurement::AssociateWithMaster()
{
    if (AssociationCount() == 0 && mMaster != nullptr) {
        AssociateDataSet(mMaster->GetDataToken());
    }
}

void ZTimeMeasurement::OnAssociationAdded(ZDataAssociation&)
{
    // The master stands in only while nothing else is associated.
    if (mMaster != nullptr && AssociationCount() == 1 && FollowsMaster(*GetAssociation(0))) {
        RemoveAssociationAt(0, false);
    }
}

void ZTimeMeasurement::OnAssociationRemoving(ZDataAssociation& association, bool noFallback)
{
    // Brings the master back once the last other association has gone. The FollowsMaster test
    // keeps the removal of the master's own association from restoring it at once, and noFallback
    // lets the caller leave the list empty.
    if (mMaster != nullptr && AssociationCount() == 0 && !FollowsMaster(association) && !noFallback) {
        AssociateDataSet(mMaster->GetDataToken());
    }
}

// Gives a saved symbol to the first data set made for its group number. With a symbol saved for
// group 3, the first data set of group 3 takes it and a second one finds no entry.
void ZTimeMeasurement::OnIndependentDataSetCreated(ZDataSet& dataSet, int32_t groupNumber)
{
    if (mMaster != nullptr) {
        return;
    }
    const auto saved = mSavedSymbols.find(groupNumber);
    if (saved != mSavedSymbols.end()) {
        // Copied, because erasing the entry destroys the symbol it holds. The entry is gone before
        // SetSymbol runs, so it cannot be handed out twice.
        const ZDataSymbol symbol = saved->second;
        mSavedSymbols.erase(saved);
        dataSet.SetSymbol(symbol);
    }
}

// ---- Experiment XML ----

bool ZTimeMeasurement::Save(QDomElement& element)
{
    // Having nothing to write counts as success, so a linked measurement does not make the save
    // fail.
    if (mMaster != nullptr) {
        return true;
    }
    const bool saved = ZIndependentMeasurement::Save(element);
    if (element.isNull()) {
        return saved;
    }
    QDomDocument document = element.ownerDocument();
    // The data sets are rebuilt from the associations on opening: only their symbols are kept.
    for (const auto& [id, dataSet] : mDataSets) {
        // The automatic data set is made anew by the constructor, and preview data sets are not
        // kept either.
        if (id == FixedIds::kAutomaticDataSetID || dataSet->GetDataGroup() == kPreviewDataGroup) {
            continue;
        }
        QDomElement attributes = document.createElement(kDataSetAttributesElement);
        dataSet->SaveGroupNumberAndSymbol(attributes);
        element.appendChild(attributes);
    }
    return saved;
}

bool ZTimeMeasurement::Open(const QDomElement& element)
{
    const bool opened = ZIndependentMeasurement::Open(element);
    // Emptied first, so that symbols left from an earlier Open do not reach the runs of this
    // experiment.
    mSavedSymbols.clear();
    for (QDomElement child = element.firstChildElement(kDataSetAttributesElement); !child.isNull();
         child = child.nextSiblingElement(kDataSetAttributesElement)) {
        // Serves only to read the group number and symbol from the element and is destroyed at the
        // end of each pass. If two elements carry the same group number, the later one wins.
        ZDataSet scratch(nullptr);
        scratch.OpenGroupNumberAndSymbol(child);
        mSavedSymbols[scratch.GetDataGroupNumber()] = scratch.GetSymbol();
    }
    return opened;
}

// ---- Registration ----

void ZTimeMeasurement::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // An empty list, or a first integer other than 1, gives a plain time measurement.
        const bool dateTime = !args.mIntegers.empty() && args.mIntegers.front() == 1;
        // A null master stays null through the cast, and a source of another class becomes null
        // too; in both cases a master is made.
        return new ZTimeMeasurement(args.mID, dateTime, dynamic_cast<ZTimeMeasurement*>(args.mMaster));
    };
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* time = dynamic_cast<ZTimeMeasurement*>(source);
        // The cast to the interface must come before the pointer becomes void*, because with
        // several base classes the address may differ. Whoever receives it has to cast back to
        // exactly IIndependentMeasurement. A source of another class yields null.
        return time != nullptr ? static_cast<ZData::IIndependentMeasurement*>(time) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::Time, std::move(maker));
}
