/*
 * Turns requests for downloads and uploads into blocking calls of the transfer manager and answers
 * each with one JSON result. RunTransfer parks the request's completion and id in the pending
 * fields and calls the manager; the end notice comes back through OnDownloadCompleted or
 * OnUploadCompleted, and AnswerPending takes the parked request out and replies. A fallback uses
 * the same route once the manager returns, so whichever comes first gives the answer. The transfer
 * lock is held throughout, which lets a single pending slot serve one request after another.
 */
#include "handlers/transfer/FileTransferHandler.h"

#include "core/requests/RequestParams.h"
#include "files/FilePathTools.h"

#include <QDebug>
#include <QMutexLocker>

namespace {

using RequestParams::Bool;
using RequestParams::Text;

JsonValue Completion(const char* key, bool success, const std::string& path)
{
    return JsonValue{{key, success}, {"filePath", path}};
}

// The two getters fill the context's result directly and take no transfer lock, so progress can be
// read while another worker is inside a transfer.
const RequestMethodEntry kMethods[] = {
    {"download",
     [](RequestContext& c) {
         FileTransferHandler::GetInstance().RunTransfer(FileTransferHandler::Kind::Download, c);
     }},
    {"getProgress",
     [](RequestContext& c) { c.response.result = FileTransferManager::GetInstance()->GetProgress(); }},
    {"upload",
     [](RequestContext& c) {
         FileTransferHandler::GetInstance().RunTransfer(FileTransferHandler::Kind::Upload, c);
     }},
    {"uploadTo",
     [](RequestContext& c) {
         FileTransferHandler::GetInstance().RunTransfer(FileTransferHandler::Kind::UploadTo, c);
     }},
    {"getIPAddress",
     [](RequestContext& c) { c.response.result = FileTransferManager::GetInstance()->GetIPAddress(); }},
};

} // namespace

FileTransferHandler& FileTransferHandler::GetInstance()
{
    static FileTransferHandler instance;
    return instance;
}

const RequestMethodTable& FileTransferHandler::Methods()
{
    static const RequestMethodTable table{
        "FileTransferHandler", kMethods, std::size(kMethods), nullptr, false, false};
    return table;
}

void FileTransferHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}

void FileTransferHandler::RunTransfer(Kind kind, RequestContext& c)
{
    // Parameters are read before anything is held, so a refused request leaves the handler idle.
    const std::string first = Text(c.params, kind == Kind::Download ? "url" : "filePath");
    // A plain upload has no second parameter: the string stays empty and is not passed on.
    const std::string second =
        kind == Kind::Download ? Text(c.params, "filePath")
                               : (kind == Kind::UploadTo ? Text(c.params, "destinationUrl") : std::string());
    const bool secure = kind == Kind::UploadTo && Bool(c.params, "useSecure");

    QMutexLocker transfer(&mTransferLock);
    {
        // Lock order is transfer lock, then pending lock. This one is released before the manager
        // runs, because the end notice arrives on this same thread and AnswerPending locks it
        // again; a QMutex is not recursive, so holding it would deadlock.
        QMutexLocker locker(&mPendingLock);
        mPending = true;
        mPendingCompletion = c.completion;
        mPendingRequestId = c.request.requestId;
    }
    // From here the parked copy is the one to answer through; the context keeps no second way to
    // complete the request.
    c.completion.Reset();
    FilePrintf(kind == Kind::Download ? "++ Called Download in FileTransferHandler\n"
                                      : "++ Called uploadFile in FileTransferHandler\n");
    FileTransferManager* manager = FileTransferManager::GetInstance();
    // Set before the call, since the notice comes while the manager's method is still running.
    manager->mDelegate = this;
    // Whatever way the manager ends, the request is answered: a failure when no notice came.
    struct Fallback
    {
        FileTransferHandler& handler;
        JsonValue result;
        ~Fallback()
        {
            // True only when no notice has taken the request, so the warning is not logged after a
            // normal end.
            if (handler.AnswerPending(result)) {
                qWarning().noquote() << "FileTransferHandler: the transfer ended without an answer";
            }
        }
    };
    switch (kind) {
    case Kind::Download: {
        // Built before the call and destroyed at the end of this case, still under the transfer
        // lock, so the next transfer cannot park its request before this one is answered.
        Fallback fallback{*this, Completion("isDownloaded", false, second)};
        manager->Download(first, second);
        break;
    }
    case Kind::Upload: {
        Fallback fallback{*this, Completion("isUploaded", false, std::string())};
        manager->UploadFile(first);
        break;
    }
    case Kind::UploadTo: {
        Fallback fallback{*this, Completion("isUploaded", false, std::string())};
        manager->UploadFileTo(first, second, secure);
        break;
    }
    }
}

bool FileTransferHandler::AnswerPending(const JsonValue& result)
{
    ZCallbackOut1<HandlerArgs> completion;
    std::string requestId;
    {
        QMutexLocker locker(&mPendingLock);
        if (!mPending) {
            return false; // a stray notice: nothing is waiting for it
        }
        // Cleared in the same locked section that tested it, so of two callers only one gets the
        // completion and the other returns false.
        mPending = false;
        completion = mPendingCompletion;
        mPendingCompletion.Reset();
        requestId.swap(mPendingRequestId);
    }
    // Sent after the pending lock is released, so the completion does not run with it held.
    JSONRPCResponse response = JSONRPCResponse::ReplyTo(requestId);
    response.result = result;
    JSONRPCResponse::SendResponse(response, completion);
    return true;
}

void FileTransferHandler::OnDownloadCompleted(bool success, const std::string& path)
{
    FilePrintf("isDownloaded = %i\n", success ? 1 : 0);
    FilePrintf("filePath = %s\n", path.c_str());
    AnswerPending(Completion("isDownloaded", success, path));
}

void FileTransferHandler::OnUploadCompleted(bool success, const std::string& response)
{
    FilePrintf("++ onUploadCompleted called in FileTransferHandler");
    FilePrintf("isUploaded = %i\n", success ? 1 : 0);
    FilePrintf("filePath = %s\n", response.c_str());
    // The response text travels under the "filePath" key, as in {"isUploaded": true, "filePath":
    // response}.
    AnswerPending(Completion("isUploaded", success, response));
}
