#include "files/FileHandler.h"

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

#include <stdexcept>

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

const RequestMethodEntry kMethods[] = {
    {"copyContentURIToFilePath", &FileHandler::CopyContentUriToFilePath},
    {"copyFilePathToContentURI", &FileHandler::CopyFilePathToContentUri},
    {"openFileChooser", &FileHandler::OpenFileChooser},
    {"getApplicationDocumentsPathForUser",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::getDocumentsPath(Text(p, "username"));
     }},
    {"getApplicationPaths",
     [](RequestContext& c) {
         const JSONRPCRequest& request = c.request;
         JsonValue paths;
         FileManager::getApplicationPaths(request.sessionId, paths);
         paths["version"] = ApplicationVersion();
         FileManager::removeOldQCExperiments();
         c.response.result = paths;
     }},
    {"getFolderContents",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         JsonValue entries = JsonValue::array();
         FileManager::getFolderContents(Text(p, "folderPath"), entries);
         c.response.result = entries;
     }},
    {"readTextFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const JsonValue* path = Optional(p, "filePath", &JsonValue::is_string);
         c.response.result =
             TextObject(path != nullptr ? FileManager::readTextFile(path->get<std::string>()) : "");
     }},
    {"readLanguageFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const JsonValue* given = Optional(p, "filePath", &JsonValue::is_string);
         if (given == nullptr) {
             c.response.result = TextObject("");
             return;
         }
         const std::string path = given->get<std::string>();
         if (FileManager::exists(path)) {
             c.response.result = TextObject(FileManager::readTextFile(path));
             return;
         }
         // The default language file beside the one asked for.
         const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
         c.response.result =
             TextObject(FileManager::readTextFile((folder + "/Tavik_enu.json").toStdString()));
     }},
    {"readBase64",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::readBase64(Text(p, "filePath"));
     }},
    {"writeBase64",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::writeBase64(Text(p, "destinationFilePath"), Text(p, "contents"));
     }},
    {"emailFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const bool both = Optional(p, "filePath", &JsonValue::is_string) != nullptr &&
                           Optional(p, "emailAddresses", &JsonValue::is_string) != nullptr;
         c.response.result = both ? JsonValue(true) : JsonValue();
     }},
    {"saveScreenshotToDisk",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::saveScreenshotToDisk(Text(p, "image"), Text(p, "filePath"));
     }},
    {"copy",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const std::string source = Text(p, "sourceFilePath");
         const std::string destination = Text(p, "destinationFilePath");
         c.response.result = TransferTo(source, destination, Transfer::Copy);
     }},
    {"move",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const std::string source = Text(p, "sourceFilePath");
         const std::string destination = Text(p, "destinationFilePath");
         c.response.result = TransferTo(source, destination, Transfer::Move);
     }},
    {"zipFile",
     [](RequestContext& c) {
         const JSONRPCRequest& request = c.request;
         const JsonValue& p = c.params;
         const std::string archive = Text(p, "destinationFilePath");
         c.response.result = FileManager::zipFile(request.sessionId, Text(p, "contents"), archive);
     }},
    {"unzipFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result =
             FileManager::unzipFile("system", Text(p, "sourceFilePath"), Text(p, "destinationFilePath"));
     }},
    {"getZipProgress",
     [](RequestContext& c) {
         const JSONRPCRequest& request = c.request;
         c.response.result = FileManager::getZipProgress(request.sessionId);
     }},
    {"write",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::write(Text(p, "destinationFilePath"), Text(p, "contents"));
     }},
    {"append",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::append(Text(p, "destinationFilePath"), Text(p, "contents"));
     }},
    {"appendBase64",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::appendBase64(Text(p, "destinationFilePath"), Text(p, "contents"));
     }},
    {"remove",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::remove(Text(p, "filePath"));
     }},
    {"exists",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::exists(Text(p, "filePath"));
     }},
    {"createDirectory",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         // An existing folder is emptied: deleted and made again.
         const std::string path = Text(p, "filePath");
         if (FileManager::exists(path) && !FileManager::remove(path)) {
             c.response.result = false;
             return;
         }
         c.response.result = FileManager::createDirectory(path);
     }},
    {"emailAttachment",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         const std::string path = Text(p, "filePath");
         RequireInt(p, "type");
         c.response.result = FileManager::emailAttachment(path);
     }},
    {"printDocument",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::printDocument(Text(p, "contents"));
     }},
    {"checkExternalFilePath",
     [](RequestContext& c) { c.response.result = FileManager::checkExternalFilePath(); }},
    {"clearExternalFilePath",
     [](RequestContext& c) { c.response.result = FileManager::clearExternalFilePath(); }},
    {"readImageDataBase64",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = FileManager::readImageDataBase64(Text(p, "imagePath"));
     }},
    {"getPropertyInSettingsFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = GetProperty(p);
     }},
    {"setPropertyInSettingsFile",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         c.response.result = SetProperty(p);
     }},
    {"openUrl",
     [](RequestContext& c) {
         const JsonValue& p = c.params;
         if (const JsonValue* url = Optional(p, "Url", &JsonValue::is_string)) {
             FileManager::openUrl(url->get<std::string>());
         }
         c.response.result = true;
     }},
    {"share", [](RequestContext& c) { c.response.result = true; }},
};

} // namespace

FileHandler& FileHandler::GetInstance()
{
    // Made by the first request; a function-local static is safe against two first requests.
    static FileHandler instance;
    return instance;
}

const RequestMethodTable& FileHandler::Methods()
{
    static const RequestMethodTable table{"FileHandler", kMethods, std::size(kMethods)};
    return table;
}

void FileHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}

// The asynchronous methods answer through the pending completion, which takes the request's.
void FileHandler::CopyContentUriToFilePath(RequestContext& c)
{
    GetInstance().RunLater(Later::CopyFromContentUri, c.request, c.completion, c.params);
}

void FileHandler::CopyFilePathToContentUri(RequestContext& c)
{
    GetInstance().RunLater(Later::CopyToContentUri, c.request, c.completion, c.params);
}

void FileHandler::OpenFileChooser(RequestContext& c)
{
    GetInstance().RunLater(Later::ChooseFile, c.request, c.completion, c.params);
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
