/*
 * Turns requests into data sources, data bundles and storage caches for the repository. Constants,
 * typed-in data and sense-and-control sources are constructed directly; the other kinds go through
 * a maker looked up by kind, with the constructor input packed into a SourceMakeArgs, and a kind
 * without a maker yields nothing. Factories that fill a token mostly end in RegisterNamedSource,
 * which names the source, offers it to the list and deletes it when refused. Factories that return
 * an interface go through MakeHandedOut, and several of them leave the new source unlisted.
 * Bundles are entered by id and kind so that leftovers can be released at teardown, and cache
 * requests are forwarded to StorageFactory.
 */
#include "data/repository/ZDataRepository.h"

#include "core/ids/SharedEnums.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/IDataParameterControl.h"
#include "data/api/ISensorMeasurement.h"
#include "data/measurements/ZConfigurableMeasurement.h"
#include "data/measurements/ZDataMeasurement.h"
#include "data/measurements/ZSenseAndControlMeasurement.h"
#include "data/measurements/ZSnapshotMeasurement.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/measurements/calculated/ZCalculationMeasurement.h"
#include "data/measurements/parameters/ZDataParameterMeasurement.h"
#include "data/measurements/video/ZVideoAnalysisMeasurement.h"
#include "data/sources/ZExperimentalConstant.h"
#include "data/sources/video/ZVideoDataSource.h"
#include "data/sources/video/ZVideoSnapshotDataSource.h"
#include "data/storage/InitialCacheCapacity.h"
#include "data/storage/StorageFactory.h"

#include <QDebug>

#include <atomic>
#include <map>
#include <utility>

namespace {
// A position past the end reads as 0, so a maker can be called with fewer integers than its
// constructor takes: with mIntegers {7}, index 0 gives 7 and index 1 gives 0.
int32_t IntegerAt(const SourceMakeArgs& args, size_t i)
{
    return i < args.mIntegers.size() ? args.mIntegers[i] : 0;
}

// A missing flag reads as false. The size test has to come first, since it keeps the element
// access in range.
bool FlagAt(const SourceMakeArgs& args, size_t i)
{
    return i < args.mFlags.size() && args.mFlags[i];
}

// Clock timers are numbered across experiments: the count is never reset.
std::atomic<int32_t> gClockTimerCount{0};

QUuid NewID()
{
    return ZExperimentUIDManager::GetInstance()->CreateUID();
}

// A null id means that the caller has none to keep, so a fresh one is made. A given id is passed
// through with no test here for duplicates.
QUuid GivenOrNewID(const QUuid& id)
{
    return id.isNull() ? NewID() : id;
}

// A new object of the kind through its registered maker; null when the kind makes nothing.
ZDataSource* MakeSource(int32_t kind, const SourceMakeArgs& args)
{
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(kind);
    // An entry may lack its create function, so that is tested before the call as well as the
    // entry itself.
    if (maker == nullptr || !maker->mCreate) {
        return nullptr;
    }
    return maker->mCreate(args);
}

// A new object of a kind whose factory hands out an interface, with that interface; both null when the
// kind makes nothing or cannot hand it out.
template <class Interface>
std::pair<ZDataSource*, Interface*> MakeHandedOut(int32_t kind, const SourceMakeArgs& args)
{
    const SourceClassMaker* maker = ZDataRepository::FindSourceClass(kind);
    // The hand-out function is checked before anything is made, so a kind that cannot give an
    // interface costs no object.
    if (maker == nullptr || !maker->mHandOut) {
        return {nullptr, nullptr};
    }
    ZDataSource* source = MakeSource(kind, args);
    if (source == nullptr) {
        return {nullptr, nullptr};
    }
    // The cast has no run-time check: Interface must be the type that mHandOut of this kind really
    // returns, because a mismatch would go unnoticed here.
    auto* handedOut = static_cast<Interface*>(maker->mHandOut(source));
    if (handedOut == nullptr) {
        // Neither pointer leaves the function on this path, so the object is deleted here instead
        // of leaking.
        delete source;
        return {nullptr, nullptr};
    }
    return {source, handedOut};
}
} // namespace

// ---- Classes that exist ----

void ZDataRepository::RegisterExistingSourceClasses()
{
    // An entry holds two ways to make an object: mLoad takes no arguments, mCreate takes the
    // packed input. Three classes get their entry written out here; the calls at the end leave it
    // to the classes themselves.
    SourceClassMaker constant;
    constant.mLoad = [] { return new ZExperimentalConstant; };
    constant.mCreate = [](const SourceMakeArgs& args) {
        // Flag 0 stands where CreateExperimentalConstant passes userDefined, so arguments without
        // flags make a constant that is not user-defined.
        return new ZExperimentalConstant(args.mID, FlagAt(args, 0));
    };
    RegisterSourceClass(DataMeasSourceType::ExperimentalConstant, std::move(constant));

    SourceClassMaker typed;
    typed.mLoad = [] { return new ZUserEnteredDataMeasurement; };
    // Integers and flags as the factory passes them to the constructor with four or five arguments.
    typed.mCreate = [](const SourceMakeArgs& args) -> ZDataSource* {
        // The number of flags picks the constructor: {true} takes the one with four arguments,
        // {true, false} the one with five and false as its last. An empty list also takes the
        // shorter one, with false.
        if (args.mFlags.size() > 1) {
            return new ZUserEnteredDataMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                                   FlagAt(args, 0), FlagAt(args, 1));
        }
        return new ZUserEnteredDataMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                               FlagAt(args, 0));
    };
    RegisterSourceClass(DataMeasSourceType::UserEnteredData, std::move(typed));

    SourceClassMaker senseAndControl;
    senseAndControl.mLoad = [] { return new ZSenseAndControlMeasurement; };
    senseAndControl.mCreate = [](const SourceMakeArgs& args) {
        // The integers come in the order user data type, independent type, natural independent
        // type, the same order that CreateSenseAndControlMeasurement uses when it calls the
        // constructor itself. A change to the constructor has to be followed in both places.
        return new ZSenseAndControlMeasurement(args.mID, IntegerAt(args, 0), IntegerAt(args, 1),
                                               IntegerAt(args, 2));
    };
    RegisterSourceClass(DataMeasSourceType::SenseAndControl, std::move(senseAndControl));

    ZCalculationMeasurement::RegisterSourceClass();
    ZConfigurableMeasurement::RegisterSourceClass();
    ZVideoAnalysisMeasurement::RegisterSourceClass();
    ZSnapshotMeasurement::RegisterSourceClass();
    ZDataParameterMeasurement::RegisterSourceClass();
    ZVideoDataSource::RegisterSourceClass();
    ZVideoSnapshotDataSource::RegisterSourceClass();
}

// ---- Measurement and source factories ----
//
// What each factory hands to the maker of a class that is registered through the hook (SourceMakeArgs):
//   1000 virtual sensor: mSourceID the real measurement's EUID, mIntegers {unit system},
//        mMore {the real measurement's Halyx::IMeasurement*}; the maker binds it.
//   1003 clock timer: mIntegers {a, b}.
//   1005 model range: mIntegers {steps} and mMore {begin, end} (doubles) only when steps > 0, for the
//        maker to set the range.
//   1007, 1016, 1017 calculation: mIntegers {kind}.
//   1009 video analysis: mIntegers {generic type, independent type}, mText the object name,
//        mMore {Halyx::IVideoAnalysisSensor*, ZData::IVideoAnalysisContext*} for its setters.
//   1010 snapshot: mIntegers {a, b}, mSourceID the measured source.
//   1011 configurable: mIntegers {generic type, data group, value storage kind, value kind,
//        independent type, natural independent type}, mFlags {single data set, recordable, saved}.
//   1014, 1015 parameter: mID and mSourceID the parameter id, mIntegers {parameter group kind}.
//   1018 cross-run: mSourceID the measured source, mIntegers {data group kind}, mFlags {primary}.
//   1002, 1006, 1012 for a bundle: mIntegers {time kind} (time), mFlags {master} (index), mMaster the
//        master it follows (null while there is none), mMore {ZData::IDataBundle*}.
//   202 video snapshot: mIntegers {a}.

void ZDataRepository::CreateExperimentalConstant(ZDataToken& token, const QString& name,
                                                 const ZStoredValue& value, bool userDefined,
                                                 const QString& customUnitText)
{
    // A constant made here gets a fresh EUID; the caller cannot choose one.
    auto* constant = new ZExperimentalConstant(NewID(), userDefined);
    // A constant refuses a custom unit from outside, so the unit is applied as for built-in constants.
    if (!customUnitText.isEmpty()) {
        // Applied before the registering call below, so the constant already has its unit when
        // that call receives it.
        constant->ApplyGenericTypeAndCustomUnit(ZDataSource::kCustomGenericType, customUnitText, false,
                                                false);
    }
    RegisterSingleValueSource(token, name, constant, value);
}

// Passes an empty unit text, which makes the full version skip its unit step.
void ZDataRepository::CreateExperimentalConstant(ZDataToken& token, const QString& name,
                                                 const ZStoredValue& value, bool userDefined)
{
    CreateExperimentalConstant(token, name, value, userDefined, QString());
}

void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a,
                                                       bool b, const QUuid& id)
{
    // The fixed 2 is the third constructor argument, which the overload with two integers lets the
    // caller choose. This overload uses the constructor with four arguments, so no second flag is
    // given.
    RegisterNamedSource(token, name, new ZUserEnteredDataMeasurement(GivenOrNewID(id), a, 2, b));
}

// The null id passed on makes the overload above create a fresh one.
void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a,
                                                       bool b)
{
    CreateUserEnteredDataMeasurement(token, name, a, b, QUuid());
}

// Here the caller chooses both integers, the EUID is new each time, and the constructor with five
// arguments is used with true as its last.
void ZDataRepository::CreateUserEnteredDataMeasurement(ZDataToken& token, const QString& name, int32_t a,
                                                       int32_t b, bool c)
{
    RegisterNamedSource(token, name, new ZUserEnteredDataMeasurement(NewID(), a, b, c, true));
}

// A null id gets a fresh EUID. A given one that is already in use leads to a refusal in
// RegisterNamedSource, and the token then stays as it was.
void ZDataRepository::CreateSenseAndControlMeasurement(ZDataToken& token, const QString& name,
                                                       int32_t userDataType, int32_t independentType,
                                                       int32_t naturalIndependentType, const QUuid& id)
{
    RegisterNamedSource(token, name,
                        new ZSenseAndControlMeasurement(GivenOrNewID(id), userDataType, independentType,
                                                        naturalIndependentType));
}

void ZDataRepository::CreateClockTimerMeasurement(ZDataToken& token, int32_t a, int32_t b)
{
    // The atomic increment gives concurrent calls distinct numbers. The number is taken before the
    // maker has run, so a timer that cannot be made still uses one up: after timers 1 and 2, a
    // failed third makes the next one 4.
    const int32_t number = ++gClockTimerCount;
    SourceMakeArgs args;
    args.mID = NewID();
    args.mIntegers = {a, b};
    const QString pattern = GetSpecialName(kUserClockTimeName);
    // QString::arg expects a place marker, so it is called only when the pattern has one. A
    // pattern "Clock %1" gives "Clock 3" for number 3; a pattern without the marker is used
    // unchanged for each timer.
    const QString name = pattern.contains(QLatin1String("%1")) ? pattern.arg(number) : pattern;
    // MakeSource may answer null; RegisterNamedSource takes that as a failure and leaves the token
    // alone, so no test is needed here.
    RegisterNamedSource(token, name, MakeSource(DataMeasSourceType::ClockTimer, args));
}

void ZDataRepository::CreateVideoAnalysisMeasurement(ZDataToken& token, int32_t genericType,
                                                     const QString& name, const QString& objectName,
                                                     int32_t independentType,
                                                     Halyx::IVideoAnalysisSensor* sensor,
                                                     ZData::IVideoAnalysisContext* context)
{
    SourceMakeArgs args;
    args.mID = NewID();
    args.mIntegers = {genericType, independentType};
    args.mText = objectName;
    // std::any keeps the exact static type. The maker has to ask for these two pointer types, in
    // this order; even a pointer to a base class would not match.
    args.mMore = {std::any(sensor), std::any(context)};
    ZDataSource* source = MakeSource(DataMeasSourceType::VideoAnalysis, args);
    // Bound before it is registered, so during a replay the source has its replay control by the
    // time the repository lists it. A null source passes through both calls without effect.
    BindToReplay(source);
    RegisterNamedSource(token, name, source);
}

void ZDataRepository::CreateConfigurableMeasurement(ZDataToken& token, const QString& name,
                                                    int32_t genericType, int32_t dataGroup,
                                                    int32_t valueStorageKind, int32_t valueKind,
                                                    int32_t independentType, int32_t naturalIndependentType,
                                                    bool singleDataSet, bool recordable,
                                                    bool saveWithExperiment)
{
    SourceMakeArgs args;
    args.mID = NewID();
    // The maker can tell these values apart by position alone, so a new one belongs at the end,
    // where the existing indexes stay valid.
    args.mIntegers = {genericType, dataGroup,       valueStorageKind,
                      valueKind,   independentType, naturalIndependentType};
    args.mFlags = {singleDataSet, recordable, saveWithExperiment};
    RegisterNamedSource(token, name, MakeSource(DataMeasSourceType::Configurable, args));
}

void ZDataRepository::CreateVirtualSensorMeasurement(ZDataToken& token, ZData::ISensorMeasurement* real,
                                                     const QString& name)
{
    auto* realSource = dynamic_cast<ZDataSource*>(real);
    // The relation to the copy is recorded on the real measurement's source object, so a null
    // measurement, or one that is no ZDataSource, gets no copy.
    if (realSource == nullptr) {
        return;
    }
    SourceMakeArgs args;
    args.mID = NewID();
    args.mSourceID = real->GetEUID();
    args.mIntegers = {GetUnitSystem()};
    args.mMore = {std::any(real->GetHardwareMeasurement())};
    ZDataSource* source = MakeSource(DataMeasSourceType::SensorMeasurement, args);
    // After a refusal the source has been deleted, so nothing from here on may use the pointer;
    // the line below takes the id from args.
    if (!RegisterNamedSource(token, name, source)) {
        return;
    }
    // Recorded after the copy is registered, so a refused copy leaves no relation to an id that
    // does not exist. Relationship 0 with source type 2 is the pair by which the handlers for
    // removed and returned measurements find the copies of a sensor measurement.
    realSource->AddRelationship(0, 2, args.mID);
}

void ZDataRepository::CreateDataParameterMeasurement(ZDataToken& token, const QUuid& parameterID)
{
    ZData::IDataParameterControl* parameters = GetParameterControl();
    if (parameterID.isNull() || parameters == nullptr) {
        return;
    }
    int32_t group = 0;
    QString name;
    uint32_t attributes = 0;
    // Besides a failed lookup, attribute bit 0x200 keeps a parameter from getting a measurement:
    // attributes 0x201 are turned away, 0x1FF are not.
    if (parameters->GetParameterInfo(parameterID, group, name, attributes) != ZData::ParameterResult::Done ||
        (attributes & 0x200) != 0) {
        return;
    }
    SourceMakeArgs args;
    // The measurement takes the parameter's own id as its EUID. A second request for the same
    // parameter therefore brings an id already in use, which RegisterNamedSource treats as a
    // refusal.
    args.mID = parameterID;
    args.mSourceID = parameterID;
    args.mIntegers = {group};
    // Groups other than Trial are treated as run parameters.
    const int32_t kind = group == ZData::ParameterGroupKind::Trial ? DataMeasSourceType::TrialParameter
                                                                   : DataMeasSourceType::RunParameter;
    RegisterNamedSource(token, name, MakeSource(kind, args));
}

void ZDataRepository::CreateCrossRunMeasurements(const QUuid& sourceID, const QString& name)
{
    // The id must belong to something that GetDataSetSource can find; otherwise neither member of
    // the pair is made.
    if (sourceID.isNull() || GetDataSetSource(sourceID) == nullptr) {
        return;
    }
    // The values first (the primary one), then their standard deviation.
    const struct
    {
        int32_t dataGroup;
        bool primary;
        QString name;
    } pair[] = {{14, true, name}, {15, false, name + QLatin1String("SD")}};
    // For the name "Force" this makes "Force" with data group 14 and the primary flag, then
    // "ForceSD" with group 15 and no flag. The members are registered separately, so the second is
    // still attempted when the first fails.
    for (const auto& member : pair) {
        SourceMakeArgs args;
        args.mID = NewID();
        args.mSourceID = sourceID;
        args.mIntegers = {member.dataGroup};
        args.mFlags = {member.primary};
        // Filled by the registration and then dropped, since this factory reports nothing to its
        // caller.
        ZDataToken token;
        RegisterNamedSource(token, member.name, MakeSource(DataMeasSourceType::CrossRun, args));
    }
}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString& name,
                                                                              int32_t kind, const QUuid& id)
{
    // Other kinds are stopped here because MakeHandedOut casts without a check and relies on a
    // maker that hands out an ICalculationMeasurement.
    if (kind != DataMeasSourceType::Calculation && kind != DataMeasSourceType::RunParameterCalculation &&
        kind != DataMeasSourceType::TrialParameterCalculation) {
        return nullptr;
    }
    SourceMakeArgs args;
    args.mID = GivenOrNewID(id);
    args.mIntegers = {kind};
    auto [source, calculation] = MakeHandedOut<ZData::ICalculationMeasurement>(kind, args);
    if (source == nullptr) {
        return nullptr;
    }
    // The source is named but neither added to mDataSources nor announced by this factory; the
    // caller receives the interface alone.
    source->SetLongName(name);
    BindToReplay(source);
    return calculation;
}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString& name,
                                                                              const QUuid& id)
{
    return CreateCalculationMeasurement(name, DataMeasSourceType::Calculation, id);
}

ZData::ICalculationMeasurement* ZDataRepository::CreateCalculationMeasurement(const QString& name)
{
    return CreateCalculationMeasurement(name, NewID());
}

// Works like a calculation measurement with a fixed kind, but without the binding to a running
// replay.
ZData::IImmediateCalculation* ZDataRepository::CreateImmediateCalculation(const QString& name,
                                                                          const QUuid& id)
{
    SourceMakeArgs args;
    args.mID = GivenOrNewID(id);
    auto [source, calculation] =
        MakeHandedOut<ZData::IImmediateCalculation>(DataMeasSourceType::ImmediateCalculation, args);
    // When nothing was made both halves of the pair are null, so the interface can be returned
    // below without a second test.
    if (source != nullptr) {
        source->SetLongName(name);
    }
    return calculation;
}

ZData::IImmediateCalculation* ZDataRepository::CreateImmediateCalculation(const QString& name)
{
    return CreateImmediateCalculation(name, NewID());
}

ZData::IModelRangeMeasurement* ZDataRepository::CreateModelRangeMeasurement(const QString& name, double begin,
                                                                            double end, int32_t steps)
{
    SourceMakeArgs args;
    args.mID = NewID();
    // Begin and end count only together with a positive step number: steps 10 from 1 to 5 hands
    // over {10} and {1.0, 5.0}, while steps 0 hands over nothing and the 1 and 5 are dropped.
    if (steps > 0) {
        args.mIntegers = {steps};
        args.mMore = {std::any(begin), std::any(end)};
    }
    auto [source, range] = MakeHandedOut<ZData::IModelRangeMeasurement>(DataMeasSourceType::ModelRange, args);
    if (source != nullptr) {
        source->SetLongName(name);
    }
    return range;
}

// Names the source but does not list it, unlike the snapshot factory that follows, which registers
// its source before returning.
ZData::IVideoDataSource* ZDataRepository::CreateVideoDataSource(const QString& name)
{
    SourceMakeArgs args;
    args.mID = NewID();
    auto [source, video] = MakeHandedOut<ZData::IVideoDataSource>(DataMeasSourceType::Video, args);
    if (source != nullptr) {
        source->SetLongName(name);
    }
    return video;
}

ZData::IVideoDataSource* ZDataRepository::CreateVideoSnapshotDataSource(const QString& name, int32_t a)
{
    SourceMakeArgs args;
    args.mID = NewID();
    args.mIntegers = {a};
    auto [source, video] = MakeHandedOut<ZData::IVideoDataSource>(DataMeasSourceType::VideoSnapshot, args);
    if (source == nullptr) {
        return nullptr;
    }
    // RegisterVideoSource needs a token to fill; it is dropped afterwards because the caller gets
    // the interface instead.
    ZDataToken token;
    RegisterVideoSource(token, name, source);
    return video;
}

void ZDataRepository::CreateSnapshotMeasurement(ZDataToken& token, int32_t a, const QString& name,
                                                const QUuid& sourceID, int32_t b)
{
    SourceMakeArgs args;
    args.mID = NewID();
    args.mIntegers = {a, b};
    args.mSourceID = sourceID;
    RegisterNamedSource(token, name, MakeSource(DataMeasSourceType::Snapshot, args));
}

ZData::IDataMeasurement* ZDataRepository::CreateSnapshotMeasurement(int32_t genericType, const QString& name,
                                                                    const QUuid& sourceId,
                                                                    int32_t snapshotKind)
{
    ZDataToken token;
    CreateSnapshotMeasurement(token, genericType, name, sourceId, snapshotKind);
    // The token is written only on success, so one that still has no id means that no snapshot was
    // registered. Otherwise the id leads back to the new measurement.
    return token.GetDataSourceID().isNull() ? nullptr : GetDataMeasurement(token.GetDataSourceID());
}

QString ZDataRepository::GetSnapshotNameTemplate(int32_t snapshotKind, bool y) const
{
    // Kind 1 uses the counts name for y and the bins name otherwise; any other kind value falls to
    // the FFT name for y and the frequency name otherwise.
    if (snapshotKind == 1) {
        return GetSpecialName(y ? kCountsName : kBinsName);
    }
    return GetSpecialName(y ? kFftName : kFrequencyDataSetName);
}

ZData::IIndependentMeasurement* ZDataRepository::CreateIndependentMeasurement(int32_t kind,
                                                                              ZData::IDataBundle* bundle)
{
    SourceMakeArgs args;
    args.mID = NewID();
    args.mMore = {std::any(bundle)};
    int32_t sourceKind = 0;
    bool visible = true;
    // Kinds 1 and 2 both make a Time source and differ in the integer, 0 or 1, and in the master
    // they follow. Kind 3 is given no master, and kinds 3 and 4 are hidden.
    switch (kind) {
    case 1:
        sourceKind = DataMeasSourceType::Time;
        args.mIntegers = {0};
        args.mMaster = mMasterTimeMeasurement;
        break;
    case 2:
        sourceKind = DataMeasSourceType::Time;
        args.mIntegers = {1};
        args.mMaster = mMasterDateTimeMeasurement;
        break;
    case 3:
        sourceKind = DataMeasSourceType::Index;
        // False tells the maker that this index belongs to a bundle and is not the master index.
        args.mFlags = {false};
        visible = false;
        break;
    case 4:
        sourceKind = DataMeasSourceType::Wavelength;
        args.mMaster = mWavelengthMeasurement;
        visible = false;
        break;
    default:
        // An unknown kind ends here, before any object exists that would have to be deleted.
        return nullptr;
    }
    auto [source, independent] = MakeHandedOut<ZData::IIndependentMeasurement>(sourceKind, args);
    if (source == nullptr) {
        return nullptr;
    }
    // Hidden before it enters the list, so it is not found there as visible in between.
    if (!visible) {
        source->SetVisible(false);
    }
    // The repository owns it from here, but it is no source of the experiment: no event.
    mDataSources.append(source->GetDataSourceInterface());
    return independent;
}

// Takes ownership of the source, which ends up either in the list or deleted. After a false answer
// the caller must not touch the pointer, and the token still holds what it held before.
bool ZDataRepository::RegisterNamedSource(ZDataToken& token, const QString& name, ZDataSource* source)
{
    if (source == nullptr) {
        return false;
    }
    // Named before it is offered to the list, so AddDataSource works with the final name.
    source->SetLongName(name);
    ZData::IDataSource* entry = source->GetDataSourceInterface();
    AddDataSource(entry);
    // Refused (a given id already in use): the token must not name the other source, and nobody
    // else owns the new one.
    if (!mDataSources.contains(entry)) {
        qWarning() << "ZDataRepository: a source with the EUID" << source->GetEUID().toString()
                   << "is registered already;" << name << "not created";
        // Deleted only after the warning has read the EUID from it.
        delete source;
        return false;
    }
    token = source->GetDataToken();
    return true;
}

void ZDataRepository::BindToReplay(ZDataSource* source)
{
    auto* measurement = dynamic_cast<ZDataMeasurement*>(source);
    // Only a ZDataMeasurement can be tied to a replay, and only while the collection mode is 4. A
    // null source or one of another class fails the cast and is left alone.
    if (measurement != nullptr && mCollection.mMode == 4) {
        measurement->AttachReplayControl(mCollection.mRunID, GetReplayControl());
    }
}

// Unlike RegisterNamedSource this appends to the list directly, raises the event itself and cannot
// refuse, so the caller must bring a source with an EUID not yet in use; the snapshot factory
// above makes a new one.
void ZDataRepository::RegisterVideoSource(ZDataToken& token, const QString& name, ZDataSource* source)
{
    token = source->GetDataToken();
    source->SetLongName(name);
    ZData::IDataSource* videoSource = source->GetDataSourceInterface();
    mDataSources.append(videoSource);
    ZData::ZDataSourceEventArgs args(videoSource);
    // Raised last, when the source is named and listed, so a handler can already look it up.
    DataSourceAdded.Raise(*this, args);
}

// ---- Bundle factories ----

void ZDataRepository::RegisterBundleClass(int32_t kind, BundleClassMaker maker)
{
    ClassMakers::RegisterBundleClass(kind, std::move(maker));
}

const BundleClassMaker* ZDataRepository::FindBundleClass(int32_t kind)
{
    return ClassMakers::FindBundleClass(kind);
}

bool ZDataRepository::ReleaseDataBundle(ZData::IDataBundle* bundle)
{
    return ClassMakers::ReleaseDataBundle(bundle);
}

void ZDataRepository::ReleaseRemainingBundles()
{
    // An owner that went with its source released its bundle itself; what was made here and is
    // still unreleased goes now.
    std::map<QUuid, ZData::IDataBundle*> remaining;
    // The swap empties the member before the first release, so a release that touches mDataBundles
    // cannot upset the loop.
    remaining.swap(mDataBundles);
    for (const auto& entry : remaining) {
        // The map may still name a bundle that its owner has given back. Only one still on record
        // is released, so none is released twice.
        if (ClassMakers::IsRecordedBundle(entry.second)) {
            ReleaseDataBundle(entry.second);
        }
    }
}

ZData::IDataBundle* ZDataRepository::MakeDataBundle(int32_t kind, ZData::IDataBundleOwner* owner)
{
    const BundleClassMaker* maker = FindBundleClass(kind);
    // The id function is required before the bundle is made, because a bundle without an id could
    // not be entered in the map.
    if (maker == nullptr || !maker->mCreate || !maker->mGetID) {
        return nullptr;
    }
    ZData::IDataBundle* bundle = maker->mCreate(owner);
    if (bundle != nullptr) {
        // Recorded at once: ReleaseRemainingBundles passes over a bundle that is not on record.
        ClassMakers::RecordBundleKind(bundle, kind);
        // A bundle that reports an id in use takes that entry. The one it replaces may still be in its
        // owner's hands, so it is not released here.
        mDataBundles[maker->mGetID(bundle)] = bundle;
    }
    return bundle;
}

// This factory and the five after it differ only in the kind they give to MakeDataBundle. Each
// returns null when its kind has no usable maker.
ZData::IDataBundle* ZDataRepository::CreateDataBundle1D(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundle1D, owner);
}

ZData::IDataBundle* ZDataRepository::CreateDataBundle2D(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundle2D, owner);
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleND(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundleND, owner);
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleFFT(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundleFFT, owner);
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleHistogram(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundleHistogram, owner);
}

ZData::IDataBundle* ZDataRepository::CreateDataBundleCurveFit(ZData::IDataBundleOwner* owner)
{
    return MakeDataBundle(kBundleCurveFit, owner);
}

// ---- Storage factories ----

ZStorageCacheBase* ZDataRepository::CreateStorageCache(int kind, uint32_t capacity, double epsilon,
                                                       bool keepTrailingEmpty, bool temporary)
{
    // The repository keeps no pointer to what the storage factories return, so its teardown does
    // not reach these caches.
    return StorageFactory::CreateStorageCache(kind, capacity, epsilon, keepTrailingEmpty, temporary);
}

IDataStorage* ZDataRepository::CreateStorageLike(const IDataStorage* storage)
{
    return StorageFactory::CreateStorageLike(storage);
}

ZIndexCache* ZDataRepository::CreateIndexCache()
{
    return StorageFactory::CreateIndexCache();
}

ZIntervalCache* ZDataRepository::CreateIntervalCache(double interval)
{
    return StorageFactory::CreateIntervalCache(interval);
}

ZModelRangeCache* ZDataRepository::CreateModelRangeCache(double begin, double end, uint32_t steps)
{
    return StorageFactory::CreateModelRangeCache(begin, end, steps);
}

// Takes the spacing between values where the version above takes the number of steps.
ZModelRangeCache* ZDataRepository::CreateModelRangeCacheByIncrement(double begin, double end,
                                                                    double increment)
{
    return StorageFactory::CreateModelRangeCacheByIncrement(begin, end, increment);
}

uint32_t ZDataRepository::GetInitialCacheCapacity(double samplePeriod, bool flag) const
{
    // The collection state is part of the input, so the same sample period may give another
    // capacity once the state has changed.
    return ComputeInitialCacheCapacity(mCollection.mState, samplePeriod, flag);
}
