/*
 * Answers the numbered requests of the block editor page. HandleRequest reads the function number,
 * passes each group of numbers to its handler and moves the filled reply into the response.
 * Handlers look objects up by id in the hardware root or the repository for each request, and
 * mostly report a missing one as a false result. Some requests rely on earlier ones: function 30
 * prepares the export that 31 writes, 33 starts an import that 34 continues until no name clash is
 * left, and stopping a script depends on the flag set when it was started.
 */
#include "coding/SenseAndControlViewModel.h"

#include "coding/LuaBridgeFunctions.h"
#include "coding/LuaThread.h"
#include "core/ids/SharedEnums.h"
#include "core/requests/RequestParams.h"
#include "core/values/ZStoredValue.h"
#include "data/api/IDataMeasurement.h"
#include "data/api/IDataRead.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/api/ISensorMeasurement.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IHardwareAccessory.h"
#include "hardware/api/IInterface.h"
#include "hardware/api/IOutput.h"
#include "hardware/api/ISensor.h"
#include "platform/clipboard/IClipboard.h"

#include <QDebug>
#include <QFileInfo>
#include <QRect>
#include <QStringList>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr int32_t kAnyNameKind = 2;
constexpr int32_t kNumericDataType = 1;
constexpr int32_t kRovanCartType = 1029;
constexpr int32_t kWaveformParameter = 0;
// The order counts: FindAccessoryAsset tries kind 2 before kind 5. The accessory events sent to
// the page are limited to the same two kinds.
constexpr int32_t kAccessoryKinds[] = {2, 5};

QString Text(const JsonValue& params, const char* key)
{
    return QString::fromStdString(RequestParams::Text(params, key));
}

// A text parameter that counts only when present as a string.
const JsonValue* OptionalText(const JsonValue& params, const char* key)
{
    // Gives null for a missing key as well as for a value of another type, and callers treat both
    // as not given.
    return RequestParams::Optional(params, key, &JsonValue::is_string);
}

// The value must already be a string. This holds because callers pass only what OptionalText
// returned, after checking it for null.
QString ToQString(const JsonValue& text)
{
    return QString::fromStdString(text.get<std::string>());
}

// A required number as a 64-bit integer: the fraction cut off, out-of-range values clamped.
int64_t Int64(const JsonValue& params, const char* key)
{
    const double value = RequestParams::Number(params, key);
    // NaN has to be caught first: it fails both comparisons below, and converting it to an integer
    // is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // A double cannot hold this number exactly; it becomes 9223372036854775808, one more than the
    // largest int64_t. The test must therefore be "at or above", since a value equal to the limit
    // no longer fits.
    constexpr double kLimit = 9223372036854775807.0;
    if (value >= kLimit) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -kLimit) {
        return std::numeric_limits<int64_t>::min();
    }
    // What is left fits, and the fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(value);
}

QUuid ToUuid(const QString& text)
{
    // Text that is not a UUID gives the null id rather than an error.
    return QUuid::fromString(text);
}

// Raises or lowers the count; false without an asset.
bool ChangeUsage(Halyx::IHardwareAsset* asset, bool increment)
{
    // The return value becomes the "result" of the usage requests: it tells whether there was
    // something to count, not what the count is now.
    if (asset == nullptr) {
        return false;
    }
    increment ? asset->IncrementUsageCount() : asset->DecrementUsageCount();
    return true;
}

Halyx::IInterface* FindInterface(const QUuid& id)
{
    // Null covers both a missing root and an id without an interface, so callers need a single
    // check.
    Halyx::IHalyx* root = Halyx::GetHalyx();
    return root != nullptr ? root->FindInterfaceByUuid(id) : nullptr;
}

// The accessory that blocks drive on the interface: the first of kind 2, else the first of kind 5.
Halyx::IHardwareAsset* FindAccessoryAsset(const QUuid& interfaceId)
{
    Halyx::IInterface* interface = FindInterface(interfaceId);
    if (interface == nullptr) {
        return nullptr;
    }
    for (const int32_t kind : kAccessoryKinds) {
        const QVector<Halyx::IHardwareAccessory*> accessories = interface->GetAccessories(kind);
        if (!accessories.isEmpty()) {
            // The first kind with any accessories decides. If its first entry is null the answer
            // is null, and kind 5 is not tried after kind 2.
            return accessories.first() != nullptr ? accessories.first()->GetHardwareAsset() : nullptr;
        }
    }
    return nullptr;
}

// The latest value of a measurement in the asked unit; false when it has none to give.
bool ReadLatestValue(const QUuid& id, UnitType unit, ZStoredValue& value)
{
    // The cast turns a missing repository, an unknown id and a source that holds no measured data
    // into the same null. After the check below, the repository is known to exist too.
    ZData::IRepository* repository = ZData::GetRepository();
    auto* measurement = repository != nullptr
                            ? dynamic_cast<ZData::IDataMeasurement*>(repository->GetDataSetSource(id))
                            : nullptr;
    if (measurement == nullptr) {
        return false;
    }
    // Only sensor measurements depend on the state of hardware; typed-in and calculated ones go
    // straight on to their latest data.
    if (measurement->GetDataSourceType() == DataMeasSourceType::SensorMeasurement) {
        ZData::ISensorMeasurement* sensor = repository->GetSensorMeasurement(id);
        if (sensor == nullptr || !sensor->IsReadyToRecord()) {
            return false;
        }
    }
    ZData::IDataRead* read = measurement->GetLatestDataRead(1);
    if (read == nullptr) {
        return false;
    }
    // An empty data set still has the value the hardware stream delivered last.
    if (read->GetLastValue(value) != 0) {
        // A non-zero answer from GetLastValue means it gave no value, so the live one is used
        // instead.
        read->GetLiveValue(value);
    }
    // Converting comes after both ways of getting the value, in place, from the measurement's base
    // unit to the one asked for.
    LuaBridge::ConvertToUnit(value, measurement->GetBaseUnit(), unit);
    return true;
}

} // namespace

void SenseAndControlViewModel::HandleRequest(const JsonValue& params, JSONRPCResponse& response)
{
    const JsonValue* number = ViewModelMember(params, "Function");
    // Without a numeric "Function" the response is left exactly as it came in, not even set to an
    // empty object.
    if (number == nullptr || !number->is_number()) {
        return;
    }
    // JSON numbers arrive as doubles, so the fraction is cut before the switch: 39.7 is handled as
    // 39.
    const int32_t function = RequestParams::TruncateToInt(number->get<double>());
    // Starting from an object makes functions that report nothing, such as 26 or 37, answer {}
    // rather than null.
    JsonValue reply = JsonValue::object();
    switch (function) {
    case 0:
        GetHardwareDescription(reply);
        break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        HandleVariableRequest(function, params, reply);
        break;
    case 7: {
        // The call fills the reply itself, so its outcome is kept aside and added afterwards.
        const bool listed = GetCodeAddIns(reply);
        reply["result"] = listed;
        break;
    }
    case 24: {
        const JsonValue* lua = OptionalText(params, "Lua");
        // Both a missing script and an empty one answer false; the second is turned down by
        // RunScript.
        reply["started"] = lua != nullptr && RunScript(lua->get<std::string>());
        break;
    }
    case 25:
        StopScript(reply);
        break;
    case 26:
        // Without the text the stored program stays as it was, and function 27 goes on returning
        // it.
        if (const JsonValue* xml = OptionalText(params, "BlocklyXML")) {
            mBlocklyXml = ToQString(*xml);
        }
        break;
    case 27:
        reply["BlocklyXML"] = mBlocklyXml.toStdString();
        break;
    case 28:
        if (const JsonValue* xml = OptionalText(params, "BlocklyXML")) {
            CopyTextToClipboard(ToQString(*xml));
        }
        break;
    case 29: {
        QString text;
        // A clipboard that cannot be read is only logged; the reply carries "BlocklyXML" in either
        // case.
        if (!GetClipboard().GetText(text)) {
            qWarning() << "SenseAndControlViewModel: the clipboard is not available; nothing was pasted";
        }
        reply["BlocklyXML"] = text.toStdString();
        break;
    }
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
        HandleProgramFileRequest(function, params, reply);
        break;
    case 36:
        mLuaThread->SetIgnoreHardwareErrors(RequestParams::Bool(params, "IgnoreHardwareErrors"));
        reply["result"] = true;
        break;
    case 37:
        // The flag is kept here for the page, which reads it back with function 38.
        mExecutionEnabled = RequestParams::Bool(params, "enabled");
        break;
    case 38:
        reply["enabled"] = mExecutionEnabled;
        break;
    case 39:
        HandleLiveValueRequest(function, params, reply);
        break;
    case 40:
    case 41:
    case 42:
    case 43:
        HandleOutputRequest(function, params, reply);
        break;
    case 44:
    case 45:
    case 46:
        HandleLiveValueRequest(function, params, reply);
        break;
    case 61: {
        const QString name = Text(params, "fileName");
        // An empty name is refused before the name check runs. Accepted names are appended without
        // looking for duplicates, so a name sent twice is listed twice.
        const bool accepted = !name.isEmpty() && IsAcceptedImageName(name, "the page");
        if (accepted) {
            mImageFiles.push_back(name);
        }
        reply["result"] = accepted;
        break;
    }
    case 63:
        GetImages(reply);
        break;
    case 66:
    case 67: {
        const QString name = Text(params, "name");
        // The id travels as a double, so whole numbers are exact only up to 9007199254740992 (2 to
        // the power of 53).
        const int64_t id = Int64(params, "id");
        // A sprite name is only a label the page shows; it never names a file, but it is saved.
        const bool accepted = IsAcceptedSpriteName(name);
        if (accepted) {
            (function == 66 ? mSprites : mGroupSprites).emplace_back(name, id);
        }
        reply["result"] = accepted;
        break;
    }
    case 68:
        GetSprites(reply);
        break;
    default:
        // Ranges are tested after the cases above, and neither overlaps them. A new function
        // inside 8 to 23 or 47 to 60 would need its own case here to bypass these handlers.
        if (function >= 47 && function <= 60) {
            HandleDeviceCommand(function, params, reply);
        } else if (function >= 8 && function <= 23) {
            HandleUsageCountRequest(function, params, reply);
        }
        // Functions 62, 64, 65 and every number outside 0 to 68 answer an empty object.
        break;
    }
    // The reply is given away by the move, so nothing after this line may read it.
    response.result = std::move(reply);
}

void SenseAndControlViewModel::HandleVariableRequest(int32_t function, const JsonValue& params,
                                                     JsonValue& reply)
{
    ZData::IRepository* repository = ZData::GetRepository();
    switch (function) {
    case 1:
    case 3: {
        const QString name = Text(params, "name");
        // A name already taken creates nothing. The reply repeats the name and the type asked for,
        // which lets the page ask again without remembering them. Without a repository the check
        // is skipped.
        if (repository != nullptr && repository->IsNameInUse(name, kAnyNameKind)) {
            reply = {{"result", false}, {"numeric", function == 3}, {"Name", name.toStdString()}};
            return;
        }
        function == 3 ? CreateNumericMeasurement(name) : CreateTextMeasurement(name);
        // True says that the name was accepted; the create calls above report nothing back.
        reply["result"] = true;
        return;
    }
    case 2: {
        const QString id = Text(params, "measurementEUID");
        WriteTextValue(id, Text(params, "value"));
        reply["result"] = true;
        return;
    }
    case 4: {
        const QString id = Text(params, "measurementEUID");
        const double value = RequestParams::Number(params, "value");
        WriteNumericValue(id, value, RequestParams::Number(params, "time"));
        reply["result"] = true;
        return;
    }
    case 5: {
        const QString id = Text(params, "euid");
        const QString name = Text(params, "name");
        if (repository != nullptr && repository->IsNameInUse(name, kAnyNameKind)) {
            // The source is looked up only to tell the page whether the refused rename was for a
            // numeric measurement. An unknown id counts as not numeric.
            const ZData::IDataSource* source = repository->GetDataSource(ToUuid(id));
            reply = {{"result", false},
                     {"numeric", source != nullptr && source->GetDataType() == kNumericDataType},
                     {"MeasurementEUID", id.toStdString()},
                     {"Name", name.toStdString()}};
            return;
        }
        reply["result"] = RenameMeasurement(id, name);
        return;
    }
    case 6:
        reply["result"] = DeleteMeasurement(Text(params, "euid"));
        return;
    default:
        return;
    }
}

void SenseAndControlViewModel::HandleUsageCountRequest(int32_t function, const JsonValue& params,
                                                       JsonValue& reply)
{
    // Even numbers raise the count, odd numbers lower it.
    const bool increment = function % 2 == 0;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    bool changed = false;
    // The cases come in pairs, the even number first: 8 raises what 9 lowers. A new pair has to
    // start on an even number for the rule above to fit it.
    switch (function) {
    case 8:
    case 9: {
        ZData::IRepository* repository = ZData::GetRepository();
        ZData::IDataSource* source =
            repository != nullptr ? repository->GetDataSource(RequestParams::Uuid(params, "measurementEUID"))
                                  : nullptr;
        if (source != nullptr) {
            // Measurements carry the count themselves instead of on a hardware asset.
            // OnSensorTurnedOff reads the same count to decide whether a measurement may leave the
            // page.
            increment ? source->IncrementUsageCount() : source->DecrementUsageCount();
            changed = true;
        }
        break;
    }
    case 10:
    case 11: {
        Halyx::ISensor* sensor =
            root != nullptr ? root->FindSensorByUuid(RequestParams::Uuid(params, "sensorEUID")) : nullptr;
        changed = ChangeUsage(sensor != nullptr ? sensor->GetHardwareAsset() : nullptr, increment);
        break;
    }
    case 12:
    case 13: {
        Halyx::IOutput* output =
            root != nullptr ? root->FindOutputByUuid(RequestParams::Uuid(params, "outputEUID")) : nullptr;
        changed = ChangeUsage(output != nullptr ? output->GetHardwareAsset() : nullptr, increment);
        break;
    }
    case 14:
    case 15:
        // The parameter is called accessoryEUID but holds the id of the interface, as sent in the
        // accessory events.
        changed = ChangeUsage(FindAccessoryAsset(RequestParams::Uuid(params, "accessoryEUID")), increment);
        break;
    case 16:
    case 17:
        // The cast passes null through, so an unknown interface and one that is no hardware asset
        // both end as a false result.
        changed = ChangeUsage(
            dynamic_cast<Halyx::IHardwareAsset*>(FindInterface(RequestParams::Uuid(params, "interfaceEUID"))),
            increment);
        break;
    case 18:
    case 19: {
        const QString interfaceId = Text(params, "interfaceEUID");
        // Both calls are made before their answers are joined. Written directly as one "or"
        // expression, a success for the first sensor would skip the second and leave its count
        // wrong.
        const bool first = ChangeUsage(FindPairedSensorAsset(interfaceId, 0), increment);
        const bool second = ChangeUsage(FindPairedSensorAsset(interfaceId, 1), increment);
        changed = first || second;
        break;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
        const QString interfaceId = Text(params, "interfaceEUID");
        // For functions 20 and 21, ports 0 and 1 give channel 0 and ports 2 and 3 give channel 1.
        // For 22 and 23 the port is the channel, so port 3 stays 3.
        const int32_t port = RequestParams::Int(params, "portIndex");
        // Functions 20 and 21 count two ports to a channel.
        const int32_t channel = function <= 21 ? port / 2 : port;
        changed = ChangeUsage(FindChannelAsset(interfaceId, channel), increment);
        break;
    }
    default:
        break;
    }
    reply["result"] = changed;
}

void SenseAndControlViewModel::HandleProgramFileRequest(int32_t function, const JsonValue& params,
                                                        JsonValue& reply)
{
    // Only functions 33 and 34 break out of the switch and reach the shared ending below; every
    // other case returns with its own reply.
    switch (function) {
    case 30: {
        const JsonValue* xml = OptionalText(params, "BlocklyXML");
        if (xml == nullptr) {
            reply["result"] = false;
            return;
        }
        // The program is kept as a member because function 31 sends only a file name and writes
        // this text.
        mExportXml = ToQString(*xml);
        // Clears the findings of an earlier export, which would otherwise be reported for this
        // program too.
        mExportHelper.Reset();
        mExportHelper.PrepareExport(mExportXml);
        if (mExportHelper.HasInvalidMeasurements()) {
            QStringList names;
            if (mExportHelper.GetInvalidMeasurementNames(names)) {
                JsonValue list = JsonValue::array();
                for (const QString& name : names) {
                    list.push_back(name.toStdString());
                }
                reply["hasErrors"] = true;
                reply["errorArgs"] = {{"ErrorCode", 0}, {"Names", list}};
            }
        } else {
            reply["hasErrors"] = false;
        }
        // The result is true even when invalid measurements were found. They are reported through
        // "hasErrors" and "errorArgs", with code 0 and the list of names.
        reply["result"] = true;
        return;
    }
    case 31:
        // A failure is logged by the helper; the page's reply is empty either way.
        if (const JsonValue* file = OptionalText(params, "FileName")) {
            // Relies on function 30 having run before, for both the stored text and the state of
            // the helper.
            mExportHelper.WriteExportFile(ToQString(*file), mExportXml);
        }
        return;
    case 32: {
        const JsonValue* file = OptionalText(params, "FileName");
        // Both names are needed, otherwise the reply stays empty. Checking for the key first means
        // it is read only when present.
        if (file == nullptr || !params.contains("OriginalFileName")) {
            return;
        }
        const QString original = Text(params, "OriginalFileName");
        QString version;
        // The version is read from FileName, while the name shown to the user comes from
        // OriginalFileName, since the two may differ. Only a newer file adds the three fields for
        // the prompt.
        const bool newer = BlocklyXMLExportImportHelper::ReadFileCodeVersion(ToQString(*file), version);
        if (newer) {
            reply["fileCodeVersion"] = version.toStdString();
            // Drops the folder: "/work/lab.xml" becomes "lab.xml".
            reply["fileNameOnly"] = QFileInfo(original).fileName().toStdString();
            reply["appName"] = "Lumora";
        }
        reply["requiresPrompt"] = newer;
        reply["fullFileName"] = *file;
        return;
    }
    case 33: {
        // Each must be there with its kind, in this order.
        const bool fromCodeLibrary = RequestParams::Bool(params, "fromCodeLibrary");
        const int32_t left = RequestParams::Int(params, "left");
        const int32_t top = RequestParams::Int(params, "top");
        const int32_t width = RequestParams::Int(params, "width");
        const int32_t height = RequestParams::Int(params, "height");
        const QString file = Text(params, "FileName");
        const QString workspace = Text(params, "BlocklyXML");
        const QString variables = Text(params, "VariableInfo");
        // All parameters have been read by now, before any state of an earlier import is cleared.
        // The names in the workspace must then be known before the file is imported, because
        // clashes are judged against them.
        mImportHelper.Reset();
        mImportOldNames.clear();
        mImportNewNames.clear();
        mImportHelper.CollectWorkspaceNames(workspace);
        mImportHelper.AddWorkspaceVariables(variables);
        mImportHelper.ImportFile(file, fromCodeLibrary, QRect(left, top, width, height));
        break;
    }
    case 34: {
        const bool rename = RequestParams::Bool(params, "Rename");
        const QString id = Text(params, "VariableId");
        // The new name is read only when the user chose to rename; otherwise the request need not
        // contain it.
        const QString name = rename ? Text(params, "VariableName") : QString();
        mImportHelper.ResolveVariablePrompt(rename, id, name);
        break;
    }
    case 35:
        // Fills the reply itself and returns, so no variable prompt can take its place.
        ReportBlockReferences(reply);
        return;
    default:
        return;
    }
    // Functions 33 and 34: ask about the next colliding variable, or hand the program to the page.
    QString id;
    QString oldName;
    QString newName;
    // One clash is put to the page per reply. With two clashes, function 33 answers with the
    // first, the page's function 34 brings the second, and another 34 brings the finished program.
    if (mImportHelper.NextVariablePrompt(id, oldName, newName)) {
        reply = {{"BlocklyXML", ""},
                 {"resolveIds", false},
                 {"promptVarRename", true},
                 {"oldVarName", oldName.toStdString()},
                 {"newVarName", newName.toStdString()},
                 {"newVarId", id.toStdString()}};
        return;
    }
    // "resolveIds" is true when the program has blocks still to be matched or blocks that are
    // invalid; either is enough.
    reply = {{"BlocklyXML", mImportHelper.GetImportedText().toStdString()},
             {"resolveIds", mImportHelper.HasBlocksToResolve() || mImportHelper.HasInvalidBlocks()},
             {"promptVarRename", false}};
    // Raised only once no prompt is left, so the page gets the renames a single time, with the
    // finished program.
    RaiseImportRename();
}

void SenseAndControlViewModel::HandleLiveValueRequest(int32_t function, const JsonValue& params,
                                                      JsonValue& reply)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    switch (function) {
    case 39: {
        const QUuid id = RequestParams::Uuid(params, "measurementEUID");
        const UnitType unit = RequestParams::Int(params, "unitType");
        ZStoredValue value;
        const bool read = ReadLatestValue(id, unit, value);
        reply["cmdResult"] = read;
        // A failed read answers 0.0, so only "cmdResult" tells it apart from a measured zero. A
        // read that succeeded without a usable number gives NaN.
        reply["ReturnValue"] = read ? GetValueOrNaN(value) : 0.0;
        return;
    }
    case 44: {
        Halyx::ISensor* sensor =
            root != nullptr ? root->FindSensorByUuid(RequestParams::Uuid(params, "sensorEUID")) : nullptr;
        // The checks run from left to right, so the zero command goes only to a sensor that exists
        // and is connected, and its own answer becomes the result.
        reply["cmdResult"] = sensor != nullptr && sensor->IsConnected() && sensor->Zero();
        return;
    }
    case 45:
    case 46: {
        // Functions 45 and 46 send the same reset command. It comes last in the chain, after the
        // checks for existence, connection and type.
        Halyx::IInterface* interface = FindInterface(RequestParams::Uuid(params, "interfaceEUID"));
        reply["cmdResult"] = interface != nullptr && interface->IsConnected() &&
                             interface->GetType() == kRovanCartType && interface->SendAccessoryResetCommand();
        return;
    }
    default:
        return;
    }
}

void SenseAndControlViewModel::HandleOutputRequest(int32_t function, const JsonValue& params,
                                                   JsonValue& reply)
{
    const QString id = Text(params, "outputEUID");
    double value = 0.0;
    int32_t waveform = 0;
    bool enabled = false;
    // The type of the parameter depends on the function: a whole number for 42, a flag for 43 and
    // a number for 40 and 41. It is read before the output is looked up.
    if (function == 42) {
        waveform = RequestParams::Int(params, "value");
    } else if (function == 43) {
        enabled = RequestParams::Bool(params, "enabled");
    } else {
        value = RequestParams::Number(params, "value");
    }
    Halyx::IOutput* output = CheckOutput(id);
    if (output == nullptr) {
        reply["cmdResult"] = false;
        return;
    }
    // Stays true when there is nothing to do, so asking for a state the output already has counts
    // as success.
    bool result = true;
    switch (function) {
    case 40:
    case 41: {
        // What switching on answers is not reported; the value's setter answers for the request.
        if (!output->IsEnabled()) {
            // Switching on comes before the value is set, and happens even if the value turns out
            // to be right already.
            output->SetEnabled(true);
        }
        const double current = function == 40 ? output->GetAmplitude() : output->GetFrequency();
        // The comparison is exact, without a tolerance. An amplitude of 2.5 asked for again sends
        // no command, while NaN on either side never equals and always calls the setter.
        if (!(current == value)) {
            result = function == 40 ? output->SetAmplitude(value) : output->SetFrequency(value);
        }
        break;
    }
    case 42: {
        double current = 0.0;
        // A waveform that cannot be read counts as different, so it is set rather than assumed to
        // be right.
        if (!output->GetParameterValue(kWaveformParameter, current) || current != waveform) {
            result = output->SetWaveType(waveform);
        }
        break;
    }
    case 43:
        // The command is sent only when the state really changes.
        if (enabled != output->IsEnabled()) {
            result = output->SetEnabled(enabled);
        }
        break;
    default:
        break;
    }
    reply["cmdResult"] = result;
}

bool SenseAndControlViewModel::RunScript(std::string script)
{
    if (script.empty()) {
        return false;
    }
    if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
        // Outputs are made ready before the thread starts, since the script may drive them from
        // its first line.
        LuaBridge::PrepareOutputs(*root);
    }
    // StopScript acts only when this flag is set, so it is set before the script gets going.
    mProgramRunning = true;
    // The text is moved into the thread, so the parameter must not be used after this.
    mLuaThread->Run(std::move(script));
    return true;
}

void SenseAndControlViewModel::StopScript(JsonValue& reply)
{
    // These defaults are the whole answer when nothing is running: status OK and an empty text.
    int32_t status = LuaThread::kStatusOk;
    std::string error;
    if (mProgramRunning) {
        // The script is broken off before the outputs are reset; in the other order it could still
        // change them after the reset.
        mLuaThread->Break();
        if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
            LuaBridge::ResetOutputs(*root);
        }
        // Status and error text are fetched after the break, so they include what stopping the
        // script led to.
        status = mLuaThread->GetStatus();
        error = mLuaThread->GetLastError();
    }
    // With the flag cleared, a second stop request answers with the defaults and leaves the
    // outputs alone.
    mProgramRunning = false;
    reply["LastError"] = status;
    reply["LastErrorStr"] = error;
}
