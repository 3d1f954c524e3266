/*
 * Turns changes in the data repository and the hardware tree into named events for the block
 * editor page, each with its arguments as text. A handler first checks that its subject is of a
 * kind blocks can use, then has a Describe method or a short template build the arguments and
 * passes them to RaiseViewModelEvent. Names depend on neighbours: an item is shown with its
 * interface or device once others of its kind exist, so adding or removing one can send renamed
 * events for the rest. Renames during an import are gathered in two parallel lists and sent
 * together by RaiseImportRename.
 */
#include "coding/SenseAndControlViewModel.h"

#include "core/events/ZDelegate.h"
#include "core/ids/SharedEnums.h"
#include "core/page/JavascriptText.h"
#include "core/strings/LabelFormats.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "data/api/RepositoryEventArgs.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/ChannelEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/matching/ZHardwareMatcherEventArgs.h"

namespace {

using Self = SenseAndControlViewModel;

// Accepts null, so handlers can pass the pointer from the event arguments unchecked. A true result
// proves the source is not null, and the handlers dereference it on that strength.
bool IsBlockMeasurement(const ZData::IDataSource* source)
{
    return source != nullptr && SenseAndControlViewModel::IsBlockMeasurementType(source->GetDataSourceType());
}

// The data sources the repository keeps for the sensor's measurements, in the sensor's order.
QVector<ZData::IDataSource*> SourcesOf(const Halyx::ISensor& sensor)
{
    // Comes back empty when there is no repository. Null measurements and those the repository has
    // no source for are left out, so callers may dereference each entry without a check.
    QVector<ZData::IDataSource*> sources;
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return sources;
    }
    for (Halyx::IMeasurement* measurement : sensor.GetMeasurements()) {
        // A measurement and its data source share one EUID, which is what links the hardware side
        // to the repository here.
        ZData::IDataSource* source =
            measurement != nullptr ? repository->GetDataSource(measurement->GetEUID()) : nullptr;
        if (source != nullptr) {
            sources.append(source);
        }
    }
    return sources;
}

bool IsUserEntered(const ZData::IDataSource& source)
{
    return source.GetDataSourceType() == DataMeasSourceType::UserEnteredData;
}

// The block editor's name for a programmable interface type; empty for every other type.
QString InterfaceKind(const Halyx::IInterface* interface)
{
    // A null interface is treated as type 0, which has no case and so gives the empty string. A
    // non-empty result therefore also proves that the pointer is not null. The text becomes part
    // of event names: 1056 gives "Brixel" and so "BlocklyBrixelAdded".
    switch (interface != nullptr ? interface->GetType() : 0) {
    case 1056:
        return QStringLiteral("Brixel");
    case 1057:
        return QStringLiteral("Actuon");
    case 1073:
        return QStringLiteral("CodableInterface");
    default:
        return QString();
    }
}

bool IsActuon(const Halyx::IInterface* interface)
{
    return interface != nullptr && interface->GetType() == 1057;
}

// QUuid::toString() keeps the curly braces, so the page receives ids in the form "{...}". The
// templates that use this put the quotes around it themselves.
QString BracedId(const QUuid& id)
{
    return JsEscape(id.toString());
}

// Only outputs that can be set to a level or to a frequency are offered to blocks.
bool IsBlockOutput(const Halyx::IOutput& output)
{
    // Without a datasheet database no output qualifies, and the output handlers then send nothing,
    // because ListOutputsOfKind returns false.
    const ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
    const auto type = static_cast<int32_t>(output.GetOutputType());
    return database != nullptr && (database->IsOutputInGroup(type, 2) || database->IsOutputInGroup(type, 3));
}

// The root's outputs of one kind with the interface of each, in the root's order.
struct OutputsOfKind
{
    // The two lists run in parallel: owners[i] is the interface of outputs[i]. Whatever adds or
    // skips an entry in one must do the same in the other.
    QVector<Halyx::IOutput*> outputs;
    QVector<Halyx::IInterface*> owners;
};

// The outputs of the output's kind, leaving out one that goes (whether the root still lists it or not);
// false for an output blocks do not drive.
bool ListOutputsOfKind(const Halyx::IOutput& output, OutputsOfKind& list,
                       const Halyx::IOutput* leaving = nullptr)
{
    // On false the caller's list is left untouched. True only means that blocks can drive this
    // kind of output; the list may still be empty, for example when the leaving output was the
    // only one.
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || !IsBlockOutput(output)) {
        return false;
    }
    QVector<Halyx::IInterface*> owners;
    const QVector<Halyx::IOutput*> outputs = root->GetOutputsOfType(output.GetOutputType(), owners);
    // Stopping at the shorter list keeps the pairs complete: three outputs with two owners give
    // two pairs.
    for (int i = 0; i < outputs.size() && i < owners.size(); ++i) {
        // The comparison is by address. With the default null for leaving, it also drops null
        // entries; with a real output given, null entries pass, which is why RaiseOutputsRenamed
        // checks for them again.
        if (outputs[i] != leaving) {
            list.outputs.append(outputs[i]);
            list.owners.append(owners[i]);
        }
    }
    return true;
}

} // namespace

// ---- data events ----

bool SenseAndControlViewModel::IsBlockMeasurementType(int32_t dataSourceType)
{
    // This is the one gate for sources being added, deleted, renamed or changed. A type added here
    // starts to flow through all of those handlers and their Describe methods, so they must be
    // able to deal with it.
    switch (dataSourceType) {
    case DataMeasSourceType::SensorMeasurement:
    case DataMeasSourceType::UserEnteredData:
    case DataMeasSourceType::Calculation:
    case DataMeasSourceType::SenseAndControl:
        return true;
    default:
        return false;
    }
}

// Announces a new measurement and starts following it. The early returns leave a source both
// unannounced and unsubscribed, so OnSensorTurnedOn has to do both steps later for a sensor that
// was off.
void SenseAndControlViewModel::OnDataSourceAdded(ZData::IRepository&, ZData::ZDataSourceEventArgs& args)
{
    ZData::IDataSource* source = args.mSource;
    if (!IsBlockMeasurement(source)) {
        return;
    }
    // A sensor that is switched off offers nothing until it is switched on.
    if (auto* sensorMeasurement = dynamic_cast<ZData::ISensorMeasurement*>(source)) {
        // The cast fails for typed-in values, calculations and other sources without a sensor,
        // which then skip the check. A sensor measurement whose sensor is null is treated as
        // switched on.
        const Halyx::ISensor* sensor = sensorMeasurement->GetSensor();
        if (sensor != nullptr && !sensor->IsTurnedOn()) {
            return;
        }
    }
    SubscribeDataSource(*source);
    RaiseViewModelEvent(QStringLiteral("BlocklyMeasurementAdded"), DescribeMeasurement(source));
}

void SenseAndControlViewModel::OnDataSourceDeleted(ZData::IRepository&,
                                                   ZData::ZDataSourceDeletedEventArgs& args)
{
    ZData::IDataSource* source = args.mSource;
    if (!IsBlockMeasurement(source)) {
        return;
    }
    // The handlers come off before the page is told, so a later rename of this source sends
    // nothing about a measurement the page has dropped.
    UnsubscribeDataSource(*source);
    RaiseViewModelEvent(QStringLiteral("BlocklyMeasurementRemoved"),
                        DescribeRemovedMeasurement(source, false));
}

// The data-set subscriptions stay: an undone deletion brings the runs back.
void SenseAndControlViewModel::UnsubscribeDataSource(ZData::IDataSource& source)
{
    // The delegates are not stored but rebuilt from this object and the method, so each pair named
    // here has to match the one used when subscribing.
    source.NameChanged.RemoveHandler(MakeDelegate(this, &Self::OnNameChanged));
    source.UnitChanged.RemoveHandler(MakeDelegate(this, &Self::OnUnitChanged));
    source.DataSourceChanged.RemoveHandler(MakeDelegate(this, &Self::OnDataSourceChanged));
}

// The type is checked again here although subscribing already followed a check; the handler does
// not rely on who attached it.
void SenseAndControlViewModel::OnNameChanged(ZData::IDataSource& source, ZData::ZNameChangedEventArgs&)
{
    if (IsBlockMeasurement(&source)) {
        OnMeasurementRenamed(source);
    }
}

// Any general change to the source takes the same path as a rename, whatever it was that changed.
void SenseAndControlViewModel::OnDataSourceChanged(ZData::IDataSource& source)
{
    if (IsBlockMeasurement(&source)) {
        OnMeasurementRenamed(source);
    }
}

void SenseAndControlViewModel::OnUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs&)
{
    // This is narrower than IsBlockMeasurementType: unit changes of sensor measurements and of
    // SenseAndControl sources are block measurements too but send no event.
    const int32_t type = source.GetDataSourceType();
    if (type == DataMeasSourceType::UserEnteredData || type == DataMeasSourceType::Calculation) {
        RaiseViewModelEvent(QStringLiteral("BlocklyDefaultUnitChanged"), DescribeMeasurement(&source));
    }
}

void SenseAndControlViewModel::OnDataSetAdded(ZData::IDataMeasurement& measurement,
                                              ZData::ZDataSetAddedEventArgs&)
{
    // The flag says whether a run was deleted. False holds back an empty list, so a measurement
    // without runs stays silent here.
    RaiseDataSetListUpdated(measurement, false);
}

void SenseAndControlViewModel::OnDataSetDeleted(ZData::IDataMeasurement& measurement,
                                                ZData::ZDataSetDeletedEventArgs&)
{
    // True lets an empty list through, which is the case after the last run is deleted.
    RaiseDataSetListUpdated(measurement, true);
}

void SenseAndControlViewModel::OnDataSetUndeleted(ZData::IDataMeasurement& measurement,
                                                  ZData::ZDataSetUndeletedEventArgs&)
{
    RaiseDataSetListUpdated(measurement, false);
}

void SenseAndControlViewModel::OnDataSetRenamed(ZData::IDataMeasurement& measurement,
                                                ZData::ZDataSetUndeletedEventArgs&)
{
    // A renamed run has no event of its own; the whole list of the measurement is sent again.
    RaiseDataSetListUpdated(measurement, false);
}

// ---- interface events ----

void SenseAndControlViewModel::OnInterfaceAdded(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    // The kind is spliced into the event names: type 1057 gives "BlocklyActuonAdded" for the new
    // interface and "BlocklyActuonRenamed" for the others of its type.
    const QString kind = InterfaceKind(args.mInterface);
    if (kind.isEmpty()) {
        return;
    }
    Halyx::IInterface& interface = *args.mInterface;
    RaiseInterfaceAdded(interface, QStringLiteral("Blockly%1Added").arg(kind),
                        QStringLiteral("Blockly%1Renamed").arg(kind));
    // These two events name the interface by its UUID alone, so they follow the added event, which
    // introduces the interface to the page.
    if (IsActuon(&interface)) {
        RaiseActuonChanged(interface);
        RaiseActuonStatus(interface);
    }
}

void SenseAndControlViewModel::OnInterfaceRemoved(Halyx::IHalyx&, Halyx::InterfaceRemovedEventArgs& args)
{
    // An empty kind covers both null and types blocks do not know, so the dereference below needs
    // no check of its own.
    const QString kind = InterfaceKind(args.mInterface);
    if (!kind.isEmpty()) {
        RaiseInterfaceRemoved(*args.mInterface, QStringLiteral("Blockly%1Removed").arg(kind),
                              QStringLiteral("Blockly%1Renamed").arg(kind));
    }
}

void SenseAndControlViewModel::OnInterfaceConnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    if (!IsActuon(args.mInterface)) {
        return;
    }
    Halyx::IInterface& interface = *args.mInterface;
    // The second argument is true when another interface of type 1057 exists besides this one; the
    // name is then qualified so the two can be told apart.
    RaiseViewModelEvent(QStringLiteral("BlocklyActuonConnected"),
                        DescribeInterface(interface, !GetInterfacesOfType(1057, &interface).isEmpty()));
    // The state of the uploaded code is read from the interface once it is connected;
    // OnInterfaceDisconnected has no such step.
    RaiseActuonStatus(interface);
}

void SenseAndControlViewModel::OnInterfaceDisconnected(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    if (!IsActuon(args.mInterface)) {
        return;
    }
    Halyx::IInterface& interface = *args.mInterface;
    RaiseViewModelEvent(QStringLiteral("BlocklyActuonDisconnected"),
                        DescribeInterface(interface, !GetInterfacesOfType(1057, &interface).isEmpty()));
}

void SenseAndControlViewModel::OnInterfaceRenamed(Halyx::IHalyx&, Halyx::InterfaceEventArgs& args)
{
    const QString kind = InterfaceKind(args.mInterface);
    if (kind.isEmpty()) {
        return;
    }
    Halyx::IInterface& interface = *args.mInterface;
    // One event is enough: a new name leaves the number of interfaces of the type as it was, so
    // the others keep the form of their names.
    RaiseViewModelEvent(
        QStringLiteral("Blockly%1Renamed").arg(kind),
        DescribeInterface(interface, !GetInterfacesOfType(interface.GetType(), &interface).isEmpty()));
}

void SenseAndControlViewModel::OnKorvocodeStatusChanged(Halyx::IHalyx&,
                                                        Halyx::KorvocodeStatusChangedEventArgs& args)
{
    // Only null is checked, not the interface type, unlike in the connection handlers above.
    if (args.mInterface == nullptr) {
        return;
    }
    const char* flags = nullptr;
    // Each handled status maps to a ready piece of argument text. Status 4, for example, sends the
    // UUID followed by "codeUploaded:true, codeExecuting:false".
    switch (args.mStatus) {
    case 3:
        flags = "codeUploaded:true, codeExecuting:true";
        break;
    case 0:
    case 4:
    case 5:
        flags = "codeUploaded:true, codeExecuting:false";
        break;
    case 2:
        flags = "codeUploaded:false, codeExecuting:false";
        break;
    default:
        // 1 (a failed upload) and the device's other codes leave the page as it is.
        return;
    }
    RaiseViewModelEvent(QStringLiteral("BlocklyActuonStatusChanged"),
                        QStringLiteral("interfaceUUID:\"%1\", %2")
                            .arg(BracedId(args.mInterface->GetEUID()), QLatin1String(flags)));
}

// ---- sensor events ----

void SenseAndControlViewModel::OnSensorAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    Halyx::ISensor& sensor = *args.mSensor;
    // The answer is used twice: it decides the form of the new sensor's own name, and whether the
    // sensors it may be confused with need their names sent again.
    const bool qualified = ShouldQualifySensorName(&sensor);
    RaiseViewModelEvent(QStringLiteral("BlocklySensorAdded"), DescribeSensor(sensor, qualified));
    // The configuration flags of an Actuon are sent again whenever a sensor on it is added,
    // removed or updated, so the page does not keep old flags.
    if (Halyx::IInterface* interface = sensor.GetInterface(); IsActuon(interface)) {
        RaiseActuonChanged(*interface);
    }
    if (qualified) {
        RaiseSensorsRenamed(sensor);
    }
}

void SenseAndControlViewModel::OnSensorRemoved(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    Halyx::ISensor& sensor = *args.mSensor;
    // The departing sensor is described with its plain name, without asking whether others of its
    // kind exist.
    RaiseViewModelEvent(QStringLiteral("BlocklySensorRemoved"), DescribeSensor(sensor, false));
    if (Halyx::IInterface* interface = sensor.GetInterface(); IsActuon(interface)) {
        RaiseActuonChanged(*interface);
    }
}

void SenseAndControlViewModel::OnSensorUpdated(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    // Only sensors on an Actuon matter here: the update goes out as new flags for the interface,
    // not as an event about the sensor.
    Halyx::IInterface* interface = args.mSensor != nullptr ? args.mSensor->GetInterface() : nullptr;
    if (IsActuon(interface)) {
        RaiseActuonChanged(*interface);
    }
}

void SenseAndControlViewModel::OnSensorRenamed(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor != nullptr) {
        RaiseViewModelEvent(QStringLiteral("BlocklySensorRenamed"),
                            DescribeSensor(*args.mSensor, ShouldQualifySensorName(args.mSensor)));
    }
}

void SenseAndControlViewModel::OnSensorTurnedOn(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    Halyx::ISensor& sensor = *args.mSensor;
    // Sensors that can be zeroed are announced in a list of their own, apart from their
    // measurements, and OnSensorTurnedOff takes them out in the same way.
    if (sensor.SupportsZeroOnStart()) {
        RaiseViewModelEvent(QStringLiteral("BlocklyZeroedSensorAdded"), DescribeSensor(sensor, false));
    }
    for (ZData::IDataSource* source : SourcesOf(sensor)) {
        // Its source was passed over while the sensor was off: follow its renames from now on.
        SubscribeDataSource(*source);
        RaiseViewModelEvent(QStringLiteral("BlocklyMeasurementAdded"), DescribeMeasurement(source));
    }
}

void SenseAndControlViewModel::OnSensorTurnedOff(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
{
    if (args.mSensor == nullptr) {
        return;
    }
    Halyx::ISensor& sensor = *args.mSensor;
    if (sensor.SupportsZeroOnStart()) {
        RaiseViewModelEvent(QStringLiteral("BlocklyZeroedSensorRemoved"), DescribeSensor(sensor, false));
    }
    for (ZData::IDataSource* source : SourcesOf(sensor)) {
        // A measurement that something else still uses stays on offer.
        if (source->GetUsageCount() <= 1) {
            // Reached with a usage count of 0 or 1. From 2 upwards the measurement keeps its
            // handlers as well as its place on the page, so its renames are still passed on.
            UnsubscribeDataSource(*source);
            RaiseViewModelEvent(QStringLiteral("BlocklyMeasurementRemoved"),
                                DescribeRemovedMeasurement(source, false));
        }
    }
}

// ---- output events ----

void SenseAndControlViewModel::OnOutputAdded(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
{
    // Outputs are compared only with others of the same output type. An output blocks do not drive
    // ends the handler before anything is sent.
    OutputsOfKind same;
    if (!ListOutputsOfKind(output, same)) {
        return;
    }
    const bool several = OutputsOnSeveralInterfaces(same.outputs, same.owners);
    RaiseViewModelEvent(QStringLiteral("BlocklyOutputAdded"),
                        DescribeOutput(output, args.mInterface, true, several && output.HasInterfaceLabel()));
    // The others are sent again with their interface in the name, even those that had it already.
    // The new output is left out because its added event carried the right name.
    if (several) {
        RaiseOutputsRenamed(same.outputs, same.owners, &output, true);
    }
}

void SenseAndControlViewModel::OnOutputRenamed(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
{
    OutputsOfKind same;
    if (ListOutputsOfKind(output, same)) {
        // Both conditions must hold for a qualified name: outputs of the kind sit on several
        // interfaces, and this output has an interface label to show.
        const bool qualified =
            OutputsOnSeveralInterfaces(same.outputs, same.owners) && output.HasInterfaceLabel();
        RaiseViewModelEvent(QStringLiteral("BlocklyOutputRenamed"),
                            DescribeOutput(output, args.mInterface, true, qualified));
    }
}

void SenseAndControlViewModel::OnOutputRemoved(Halyx::IOutput& output, Halyx::OutputChangedEventArgs& args)
{
    OutputsOfKind others;
    // Passing the output as the leaving one makes the list describe the state after the removal,
    // whatever the root reports at this moment.
    if (!ListOutputsOfKind(output, others, &output)) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("BlocklyOutputRemoved"),
                        DescribeOutput(output, args.mInterface, false, false));
    // Left on one interface, the remaining outputs lose the interface in their names.
    if (!others.outputs.isEmpty() && !OutputsOnSeveralInterfaces(others.outputs, others.owners)) {
        // With outputs on interfaces A, A and B, removing the one on B leaves two on A, and both
        // are sent again with plain names. Removing one from A leaves A and B, and nothing more is
        // sent. The former state is not checked, so outputs that already had plain names can be
        // repeated.
        RaiseOutputsRenamed(others.outputs, others.owners, &output, false);
    }
}

// ---- accessory events ----

void SenseAndControlViewModel::OnAccessoryAdded(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
{
    RaiseAccessoryEvent(QStringLiteral("BlocklyAccessoryAdded"), args);
}

void SenseAndControlViewModel::OnAccessoryRenamed(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
{
    RaiseAccessoryEvent(QStringLiteral("BlocklyAccessoryRenamed"), args);
}

void SenseAndControlViewModel::OnAccessoryRemoved(Halyx::IHalyx&, Halyx::AccessoryChangedEventArgs& args)
{
    // The same two kinds pass here as in RaiseAccessoryEvent, so the page hears of a removal only
    // for kinds whose arrival it could have been told about.
    if (args.mInterface == nullptr || (args.mAccessoryType != 2 && args.mAccessoryType != 5)) {
        return;
    }
    RaiseViewModelEvent(QStringLiteral("BlocklyAccessoryRemoved"),
                        QStringLiteral("accessoryUUID:\"%1\"").arg(BracedId(args.mInterface->GetEUID())));
}

void SenseAndControlViewModel::RaiseAccessoryEvent(const QString& eventName,
                                                   const Halyx::AccessoryChangedEventArgs& args)
{
    if (args.mInterface == nullptr || (args.mAccessoryType != 2 && args.mAccessoryType != 5)) {
        return;
    }
    // The label combines the name of the accessory type with that of the device it sits on.
    const QString name = ComposeChannelLabel(AccessoryTypeName(args.mAccessoryType),
                                             args.mInterface->GetDeviceLabel(), false, true);
    // The accessoryUUID is the EUID of the interface, not of the accessory itself. The page sends
    // it back as accessoryEUID, and FindAccessoryAsset looks up an interface with it. Filling all
    // places in one arg call also keeps a "%1" inside a name from being taken for a placeholder.
    RaiseViewModelEvent(
        eventName,
        QStringLiteral("accessoryUUID:\"%1\", accessoryName:\"%2\", accessoryType:\"%3\"")
            .arg(BracedId(args.mInterface->GetEUID()), JsEscape(name), QString::number(args.mAccessoryType)));
}

// ---- import events ----

void SenseAndControlViewModel::OnImportError(ZHardwareMatcher&, const ZHardwareMatcherErrorEventArgs& args)
{
    // Code 0 is the only error passed to the page; any other ends here without an event.
    if (args.Code != 0) {
        return;
    }
    const ZHWResourceInfo* info = ZHWResourceInfo::GetInstance();
    // Without the resource info the event still goes out, with an empty name.
    const QString name = info != nullptr ? info->GetInterfaceTypeName(args.InterfaceType) : QString();
    RaiseViewModelEvent(
        QStringLiteral("BlocklyImportError"),
        QStringLiteral("ErrorCode:%1, Name:\"%2\"").arg(QString::number(args.Code), JsEscape(name)));
}

void SenseAndControlViewModel::OnImportRename(ZHardwareMatcher&, const ZHardwareMatcherRenameEventArgs& args)
{
    // The lists are parallel: entry i of one belongs to entry i of the other. Function 33 clears
    // both before an import, and RaiseImportRename sends them at its end.
    mImportOldNames.append(args.OldName);
    mImportNewNames.append(args.NewName);
}

// ---- page notifications ----

void SenseAndControlViewModel::RaiseInterfaceAdded(Halyx::IInterface& interface, const QString& addedName,
                                                   const QString& renamedName)
{
    // When a second interface of a type arrives, it is announced with a qualified name and the
    // first is renamed to match. For a third, both earlier ones are sent again although their
    // names are already qualified.
    const QVector<Halyx::IInterface*> others = GetInterfacesOfType(interface.GetType(), &interface);
    RaiseViewModelEvent(addedName, DescribeInterface(interface, !others.isEmpty()));
    for (Halyx::IInterface* other : others) {
        RaiseViewModelEvent(renamedName, DescribeInterface(*other, true));
    }
}

void SenseAndControlViewModel::RaiseInterfaceRemoved(Halyx::IInterface& interface, const QString& removedName,
                                                     const QString& renamedName)
{
    RaiseViewModelEvent(removedName, DescribeInterface(interface, false));
    // Going from three to two leaves both with qualified names and sends nothing more. Going from
    // two to one renames the one left, and after the last there is nobody to rename.
    const QVector<Halyx::IInterface*> others = GetInterfacesOfType(interface.GetType(), &interface);
    // The last one of its kind is named by its type alone again.
    if (others.size() == 1) {
        RaiseViewModelEvent(renamedName, DescribeInterface(*others.first(), false));
    }
}

void SenseAndControlViewModel::RaiseActuonChanged(Halyx::IInterface& interface)
{
    // The flags are worked out afresh for each event, so callers raise this after the change they
    // report.
    RaiseViewModelEvent(
        QStringLiteral("BlocklyActuonChanged"),
        QStringLiteral("interfaceUUID:\"%1\",configFlags:%2")
            .arg(BracedId(interface.GetEUID()), QString::number(GetActuonConfigFlags(interface))));
}

void SenseAndControlViewModel::RaiseActuonStatus(Halyx::IInterface& interface)
{
    bool executing = false;
    int32_t number = 0;
    bool uploaded = false;
    // When the status cannot be read, no event is sent and the page keeps what it showed. The
    // number is filled by the call but not passed on.
    if (!interface.ReadKorvocodeStatus(executing, number, uploaded)) {
        return;
    }
    // The two states go out as 1 or 0 here, while OnKorvocodeStatusChanged sends the same event
    // with true or false, so a listener meets both forms.
    RaiseViewModelEvent(QStringLiteral("BlocklyActuonStatusChanged"),
                        QStringLiteral("interfaceUUID:\"%1\", codeUploaded:%2, codeExecuting:%3")
                            .arg(BracedId(interface.GetEUID()), QString::number(uploaded ? 1 : 0),
                                 QString::number(executing ? 1 : 0)));
}

bool SenseAndControlViewModel::RaiseSensorsRenamed(Halyx::ISensor& sensor)
{
    const Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        return true;
    }
    const int32_t id = sensor.GetSensorID();
    // GetSensorID gives the kind of sensor, not the single device. Sensors of the paired kind
    // count as well, because their names can clash with this one's.
    const int32_t partner = ZDatasheetDatabase::GetPairedSensorId(id);
    for (Halyx::ISensor* other : root->GetSensors()) {
        if (other == nullptr || other == &sensor) {
            continue;
        }
        const int32_t otherId = other->GetSensorID();
        if (otherId == id || otherId == partner) {
            // Each sensor is asked anew whether its name needs qualifying, instead of taking over
            // the answer for the sensor that caused this.
            RaiseViewModelEvent(QStringLiteral("BlocklySensorRenamed"),
                                DescribeSensor(*other, ShouldQualifySensorName(other)));
        }
    }
    return true;
}

void SenseAndControlViewModel::RaiseOutputsRenamed(const QVector<Halyx::IOutput*>& outputs,
                                                   const QVector<Halyx::IInterface*>& owners,
                                                   const Halyx::IOutput* leaveOut, bool qualify)
{
    // Null outputs and the one to leave out are skipped. An output beyond the end of the owners
    // list is still sent, with a null owner.
    for (int i = 0; i < outputs.size(); ++i) {
        Halyx::IOutput* output = outputs[i];
        if (output == nullptr || output == leaveOut) {
            continue;
        }
        Halyx::IInterface* owner = i < owners.size() ? owners[i] : nullptr;
        RaiseViewModelEvent(QStringLiteral("BlocklyOutputRenamed"),
                            DescribeOutput(*output, owner, true, qualify && output->HasInterfaceLabel()));
    }
}

void SenseAndControlViewModel::RaiseDataSetListUpdated(ZData::IDataMeasurement& measurement, bool deleted)
{
    // Only typed-in measurements offer their runs to blocks.
    if (!IsUserEntered(measurement)) {
        return;
    }
    // DescribeDataSets sets the count along with the list. A count of 0 after an addition,
    // undeletion or rename sends nothing; a count of 0 after a deletion sends the empty list.
    int32_t count = 0;
    const QString list = DescribeDataSets(measurement, count);
    // A measurement whose last run went still tells the page its list is empty now.
    if (count != 0 || deleted) {
        RaiseViewModelEvent(QStringLiteral("BlocklyDataSetListUpdated"),
                            QStringLiteral("MeasurementEUID:\"%1\", DataSetList:%2")
                                .arg(BracedId(measurement.GetEUID()), list));
    }
}

void SenseAndControlViewModel::RaiseImportRename()
{
    // An import without renames sends no event at all.
    if (mImportOldNames.isEmpty()) {
        return;
    }
    // The lists are not cleared here but at the next function 33, so renames gathered by it are
    // still there after any number of prompts through function 34.
    RaiseViewModelEvent(QStringLiteral("BlocklyImportRename"),
                        QStringLiteral("OldNames:%1, NewNames:%2")
                            .arg(FormatQuotedList(mImportOldNames), FormatQuotedList(mImportNewNames)));
}
