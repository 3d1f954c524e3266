#pragma once

#include "core/requests/RequestFrame.h"
#include "files/FileManagerDelegate.h"

#include <QMutex>
#include <QSemaphore>

#include <cstdint>
#include <string>

// The request object "FileHandler": answers the page's file requests through the file manager.
// Requests whose answer comes later (the file dialog, copies to and from content addresses) are
// answered from the delegate operations, one such request at a time.
class FileHandler : public FileManagerDelegate
{
public:
    // The request function registered for "FileHandler"; runs on a pooled worker.
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
    static void CopyContentUriToFilePath(RequestContext& context);
    static void CopyFilePathToContentUri(RequestContext& context);
    static void OpenFileChooser(RequestContext& context);

    void OnFilePicked(const std::string& path) override;
    void OnExperimentFileReady(const std::string& path, bool isBundledExperiment, int errorCode) override;
    void OnCopiedToContentUri(int errorCode) override;
    void OnCopiedFromContentUri(const std::string& path, int errorCode) override;
    void OnFolderContents(const std::vector<FolderRecord>& entries) override;
    void OnEmailResponse(const std::string& jsonText) override;

private:
    FileHandler() = default;
    static FileHandler& GetInstance();

    enum class Later
    {
        CopyFromContentUri,
        CopyToContentUri,
        ChooseFile
    };
    // Saves the request's completion as the pending one, runs the operation whose delegate call
    // answers it, and makes sure the pending state is idle again afterwards.
    void RunLater(Later kind, const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs>& completion,
                  const JsonValue& params);
    // Answers the pending request; with a ticket, only when that request is still the pending one.
    // False when nothing was answered.
    bool AnswerPending(JsonValue result, std::uint64_t ticket = 0);

    // Held from the start of an asynchronous method until its reply has been sent; a semaphore, so
    // whichever thread sends the reply can release it.
    QSemaphore mRequestLock{1};
    QMutex mPendingLock; // guards the four fields below
    bool mPending = false;
    ZCallbackOut1<HandlerArgs> mPendingCompletion;
    std::string mPendingRequestId;
    // Numbers each pending request: once answered, the next one may be pending before the first
    // operation has returned, and that one's fallback answer must not take it.
    std::uint64_t mPendingTicket = 0;
};
