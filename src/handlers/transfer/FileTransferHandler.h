#pragma once

#include "core/requests/RequestFrame.h"
#include "handlers/transfer/FileTransferManager.h"

#include <QMutex>

#include <string>

// The request object "FileTransferHandler": downloads and uploads through the transfer manager, one
// transfer at a time, each answered once from the manager's end notice (or with a failure when none
// comes); the progress and the network address are answered at once.
class FileTransferHandler : public FileTransferManagerDelegate
{
public:
    static FileTransferHandler& GetInstance();
    // The request function registered for "FileTransferHandler"; runs on pooled workers.
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    enum class Kind
    {
        Download,
        Upload,
        UploadTo
    };
    // Reads the parameters, waits for the transfer lock and runs the transfer on this thread.
    void RunTransfer(Kind kind, RequestContext& context);

    void OnDownloadCompleted(bool success, const std::string& path) override;
    void OnUploadCompleted(bool success, const std::string& response) override;

private:
    FileTransferHandler() = default;
    // Answers the pending request with the result; false when none is pending.
    bool AnswerPending(const JsonValue& result);

    // Held from the start of a transfer until it has been answered and the manager has returned.
    QMutex mTransferLock;
    QMutex mPendingLock; // guards the three fields below
    bool mPending = false;
    ZCallbackOut1<HandlerArgs> mPendingCompletion;
    std::string mPendingRequestId;
};
