#include "files/FileHandler.h"

#include "core/requests/JSONRPCResponse.h"
#include "core/requests/RequestParams.h"
#include "files/FileManager.h"
#include "files/FilePathTools.h"
#include "files/ZSettingsInfoFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace {

using RequestParams::Number;
using RequestParams::Object;
using RequestParams::Optional;
using RequestParams::RequireInt;
using RequestParams::Text;

JsonValue TextObject(const std::string& text)
{
    return JsonValue{{"text", text}};
}

// A copy or move replaces what stands at its destination. Nothing is touched when the source is
// missing, the destination lies in the source or the source in the destination. What stood at the destination
// is set aside first and put back when the copy or move fails, so a failure never costs it. A file copied
// over a file is not set aside: the copy replaces it only once it is complete.
enum class Transfer
{
    Copy,
    Move
};

bool Run(const std::string& source, const std::string& destination, Transfer transfer)
{
    return transfer == Transfer::Copy ? FileManager::copy(source, destination)
                                      : FileManager::move(source, destination);
}

bool TransferTo(const std::string& source, const std::string& destination, Transfer transfer)
{
    if (!FileManager::exists(source)) {
        return false;
    }
    const QString from = FilePathTools::ToQtPath(source);
    const QString to = FilePathTools::ToQtPath(destination);
    if (FilePathTools::IsSameOrInside(to, from) || FilePathTools::IsSameOrInside(from, to)) {
        return false;
    }
    const std::string parent = FileManager::getParentFolder(destination);
    if (!FileManager::exists(parent)) {
        return FileManager::createDirectory(parent) && Run(source, destination, transfer);
    }
    const QFileInfo target(to);
    const bool fileOverFile = QFileInfo(from).isFile() && target.isFile();
    if (!(target.exists() || target.isSymLink()) || (transfer == Transfer::Copy && fileOverFile)) {
        return Run(source, destination, transfer);
    }
    // Set aside by a move of our own, which refuses the folders that may never be moved.
    QTemporaryDir aside(FilePathTools::ToQtPath(parent) + "/.replacing-XXXXXX");
    const std::string kept = FilePathTools::ToUtf8(aside.path() + "/kept");
    if (!aside.isValid() || !FileManager::move(destination, kept)) {
        return false;
    }
    if (Run(source, destination, transfer)) {
        return true; // what was set aside goes with the temporary folder
    }
    const QFileInfo partial(to);
    const bool cleared = !(partial.exists() || partial.isSymLink()) || FileManager::remove(destination);
    if (!cleared || !FileManager::move(kept, destination)) {
        aside.setAutoRemove(false);
        qWarning().noquote() << "FileHandler: the replaced destination is kept at" << aside.path();
    }
    return false;
}

std::string ApplicationVersion()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr ? application->property("ApplicationVersion").toString().toStdString()
                                  : std::string();
}

JsonValue GetProperty(const JsonValue& params)
{
    JsonValue result{{"success", false}};
    const JsonValue* name = Optional(params, "propertyName", &JsonValue::is_string);
    if (Optional(params, "isGlobalScope", &JsonValue::is_boolean) == nullptr || name == nullptr) {
        return result;
    }
    JsonValue settings;
    if (ZSettingsInfoFile::Read(settings) != ZSettingsInfoFile::State::Read) {
        return result;
    }
    const auto found = settings.find(name->get<std::string>());
    if (found != settings.end()) {
        result["propertyValue"] = *found;
        result["success"] = true;
    }
    return result;
}

JsonValue SetProperty(const JsonValue& params)
{
    const JsonValue* name = Optional(params, "propertyName", &JsonValue::is_string);
    const auto value = params.find("propertyValue");
    if (Optional(params, "isGlobalScope", &JsonValue::is_boolean) == nullptr || name == nullptr ||
        value == params.end() || !(value->is_string() || value->is_boolean() || value->is_number())) {
        return false;
    }
    const std::string key = name->get<std::string>();
    return ZSettingsInfoFile::Update([&key, &value](JsonValue& object) {
               object[key] = *value;
               return true;
           }) == ZSettingsInfoFile::Outcome::Written;
}

using Method = std::function<JsonValue(const JSONRPCRequest& request, const JsonValue& params)>;

const std::unordered_map<std::string, Method>& SyncMethods()
{
    static const std::unordered_map<std::string, Method> methods = {
        {"getApplicationDocumentsPathForUser",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::getDocumentsPath(Text(p, "username"));
         }},
        {"getApplicationPaths",
         [](const JSONRPCRequest& request, const JsonValue&) {
             JsonValue paths;
             FileManager::getApplicationPaths(request.sessionId, paths);
             paths["version"] = ApplicationVersion();
             FileManager::removeOldQCExperiments();
             return paths;
         }},
        {"getFolderContents",
         [](const JSONRPCRequest&, const JsonValue& p) {
             JsonValue entries = JsonValue::array();
             FileManager::getFolderContents(Text(p, "folderPath"), entries);
             return entries;
         }},
        {"readTextFile",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const JsonValue* path = Optional(p, "filePath", &JsonValue::is_string);
             return TextObject(path != nullptr ? FileManager::readTextFile(path->get<std::string>()) : "");
         }},
        {"readLanguageFile",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const JsonValue* given = Optional(p, "filePath", &JsonValue::is_string);
             if (given == nullptr) {
                 return TextObject("");
             }
             const std::string path = given->get<std::string>();
             if (FileManager::exists(path)) {
                 return TextObject(FileManager::readTextFile(path));
             }
             // The default language file beside the one asked for.
             const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
             return TextObject(FileManager::readTextFile((folder + "/Tavik_enu.json").toStdString()));
         }},
        {"readBase64", [](const JSONRPCRequest&,
                          const JsonValue& p) { return FileManager::readBase64(Text(p, "filePath")); }},
        {"writeBase64",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::writeBase64(Text(p, "destinationFilePath"), Text(p, "contents"));
         }},
        {"emailFile",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const bool both = Optional(p, "filePath", &JsonValue::is_string) != nullptr &&
                               Optional(p, "emailAddresses", &JsonValue::is_string) != nullptr;
             return both ? JsonValue(true) : JsonValue();
         }},
        {"saveScreenshotToDisk",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::saveScreenshotToDisk(Text(p, "image"), Text(p, "filePath"));
         }},
        {"copy",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const std::string source = Text(p, "sourceFilePath");
             const std::string destination = Text(p, "destinationFilePath");
             return TransferTo(source, destination, Transfer::Copy);
         }},
        {"move",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const std::string source = Text(p, "sourceFilePath");
             const std::string destination = Text(p, "destinationFilePath");
             return TransferTo(source, destination, Transfer::Move);
         }},
        {"zipFile",
         [](const JSONRPCRequest& request, const JsonValue& p) {
             const std::string archive = Text(p, "destinationFilePath");
             return FileManager::zipFile(request.sessionId, Text(p, "contents"), archive);
         }},
        {"unzipFile",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::unzipFile("system", Text(p, "sourceFilePath"),
                                           Text(p, "destinationFilePath"));
         }},
        {"getZipProgress", [](const JSONRPCRequest& request,
                              const JsonValue&) { return FileManager::getZipProgress(request.sessionId); }},
        {"write",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::write(Text(p, "destinationFilePath"), Text(p, "contents"));
         }},
        {"append",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::append(Text(p, "destinationFilePath"), Text(p, "contents"));
         }},
        {"appendBase64",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::appendBase64(Text(p, "destinationFilePath"), Text(p, "contents"));
         }},
        {"remove",
         [](const JSONRPCRequest&, const JsonValue& p) { return FileManager::remove(Text(p, "filePath")); }},
        {"exists",
         [](const JSONRPCRequest&, const JsonValue& p) { return FileManager::exists(Text(p, "filePath")); }},
        {"createDirectory",
         [](const JSONRPCRequest&, const JsonValue& p) {
             // An existing folder is emptied: deleted and made again.
             const std::string path = Text(p, "filePath");
             if (FileManager::exists(path) && !FileManager::remove(path)) {
                 return false;
             }
             return FileManager::createDirectory(path);
         }},
        {"emailAttachment",
         [](const JSONRPCRequest&, const JsonValue& p) {
             const std::string path = Text(p, "filePath");
             RequireInt(p, "type");
             return FileManager::emailAttachment(path);
         }},
        {"printDocument", [](const JSONRPCRequest&,
                             const JsonValue& p) { return FileManager::printDocument(Text(p, "contents")); }},
        {"checkExternalFilePath",
         [](const JSONRPCRequest&, const JsonValue&) { return FileManager::checkExternalFilePath(); }},
        {"clearExternalFilePath",
         [](const JSONRPCRequest&, const JsonValue&) { return FileManager::clearExternalFilePath(); }},
        {"readImageDataBase64",
         [](const JSONRPCRequest&, const JsonValue& p) {
             return FileManager::readImageDataBase64(Text(p, "imagePath"));
         }},
        {"getPropertyInSettingsFile",
         [](const JSONRPCRequest&, const JsonValue& p) { return GetProperty(p); }},
        {"setPropertyInSettingsFile",
         [](const JSONRPCRequest&, const JsonValue& p) { return SetProperty(p); }},
        {"openUrl",
         [](const JSONRPCRequest&, const JsonValue& p) {
             if (const JsonValue* url = Optional(p, "Url", &JsonValue::is_string)) {
                 FileManager::openUrl(url->get<std::string>());
             }
             return true;
         }},
        {"share", [](const JSONRPCRequest&, const JsonValue&) { return true; }},
    };
    return methods;
}

} // namespace

FileHandler& FileHandler::GetInstance()
{
    // Made by the first request; a function-local static is safe against two first requests.
    static FileHandler instance;
    return instance;
}

void FileHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    if (!request.params.is_object()) {
        throw std::runtime_error("FileHandler: params must be an object");
    }
    const JsonValue& params = request.params;
    FileHandler& handler = GetInstance();
    JSONRPCResponse response = JSONRPCResponse::ReplyTo(request.requestId);

    const std::string& method = request.method;
    if (method == "copyContentURIToFilePath") {
        handler.RunLater(Later::CopyFromContentUri, request, completion, params);
    } else if (method == "copyFilePathToContentURI") {
        handler.RunLater(Later::CopyToContentUri, request, completion, params);
    } else if (method == "openFileChooser") {
        handler.RunLater(Later::ChooseFile, request, completion, params);
    } else {
        const auto found = SyncMethods().find(method);
        if (found != SyncMethods().end()) {
            response.result = found->second(request, params);
        }
    }
    // Empty after an asynchronous method: its reply has gone through the pending completion.
    JSONRPCResponse::SendResponse(response, completion);
}

void FileHandler::RunLater(Later kind, const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs>& completion,
                           const JsonValue& params)
{
    // Parameters are read before the lock is taken, so a bad request never leaves it held.
    std::string first;
    std::string second;
    double x = 0.0;
    double y = 0.0;
    switch (kind) {
    case Later::CopyFromContentUri:
        first = Text(params, "sourceURI");
        second = Text(params, "destinationPath");
        break;
    case Later::CopyToContentUri:
        first = Text(params, "destinationURI");
        second = Text(params, "sourcePath");
        break;
    case Later::ChooseFile: {
        first = Text(params, "type");
        const JsonValue& position = Object(params, "position");
        x = Number(position, "x");
        y = Number(position, "y");
        break;
    }
    }

    mRequestLock.acquire();
    std::uint64_t ticket = 0;
    {
        QMutexLocker locker(&mPendingLock);
        mPending = true;
        mPendingCompletion = completion;
        mPendingRequestId = request.requestId;
        ticket = ++mPendingTicket;
    }
    completion.Reset();

    FileManager* manager = FileManager::GetInstance();
    manager->mDelegate = this;
    switch (kind) {
    case Later::CopyFromContentUri:
        manager->copyContentURIToFilePath(first, second);
        break;
    case Later::CopyToContentUri:
        manager->copyFilePathToContentURI(first, second);
        break;
    case Later::ChooseFile:
        FileManager::openFilePicker(first, x, y);
        break;
    }

    // Each operation answers through the delegate before it returns; should one not, the request
    // still gets an answer and the next one is not kept waiting. Once answered, the next request
    // may already be pending: the ticket keeps this fallback off it.
    if (AnswerPending(JsonValue(), ticket)) {
        qWarning().noquote() << "FileHandler: no answer from the file manager for" << request.method.c_str();
    }
}

bool FileHandler::AnswerPending(JsonValue result, std::uint64_t ticket)
{
    std::string requestId;
    ZCallbackOut1<HandlerArgs> completion;
    {
        QMutexLocker locker(&mPendingLock);
        if (!mPending || (ticket != 0 && ticket != mPendingTicket)) {
            return false; // nothing is pending, or another request is: a stray delegate call
        }
        mPending = false;
        requestId = mPendingRequestId;
        completion = mPendingCompletion;
        mPendingCompletion.Reset();
        mPendingRequestId.clear();
    }
    JSONRPCResponse response = JSONRPCResponse::ReplyTo(requestId);
    response.result = std::move(result);
    JSONRPCResponse::SendResponse(response, completion);
    mRequestLock.release();
    return true;
}

void FileHandler::OnFilePicked(const std::string& path)
{
    AnswerPending(JsonValue{{"filePath", path}});
}

void FileHandler::OnExperimentFileReady(const std::string& path, bool isBundledExperiment, int errorCode)
{
    AnswerPending(JsonValue{
        {"filePath", path}, {"isBundledExperiment", isBundledExperiment}, {"errorCode", errorCode}});
}

void FileHandler::OnCopiedToContentUri(int errorCode)
{
    AnswerPending(JsonValue{{"errorCode", errorCode}});
}

void FileHandler::OnCopiedFromContentUri(const std::string& path, int errorCode)
{
    AnswerPending(JsonValue{{"errorCode", errorCode}, {"filePath", path}});
}

void FileHandler::OnFolderContents(const std::vector<FolderRecord>& entries)
{
    JsonValue list = JsonValue::array();
    for (const FolderRecord& entry : entries) {
        JsonValue item = JsonValue::object();
        for (const char* key : {"filename", "filePath", "type"}) {
            const auto value = entry.find(key);
            item[key] = value == entry.end() ? std::string() : value->second;
        }
        list.push_back(std::move(item));
    }
    AnswerPending(std::move(list));
}

void FileHandler::OnEmailResponse(const std::string& jsonText)
{
    JsonValue parsed;
    const JsonReadError error = ReadJson(jsonText, parsed);
    if (error.Failed()) {
        qWarning().noquote() << "AndroidService::sendEmailResponse: error parsing jsonResponse"
                             << QString::fromStdString(FormatJsonError(error, jsonText));
        // The request is still answered, so it does not stay in flight for good.
        AnswerPending(JsonValue());
        return;
    }
    AnswerPending(std::move(parsed));
}
