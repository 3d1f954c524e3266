#pragma once

#include "handlers/transfer/FileTransferAdapter.h"

#include <atomic>
#include <string>

class IHostNames;

// Told when a transfer of the manager has ended.
class FileTransferManagerDelegate
{
public:
    virtual ~FileTransferManagerDelegate() = default;
    virtual void OnDownloadCompleted(bool success, const std::string& path) {}
    virtual void OnUploadCompleted(bool success, const std::string& response) {}
};

// Passes each transfer to the transfer adapter and the adapter's end notices on to its own delegate;
// also answers the computer's network address.
class FileTransferManager : public FileTransferAdapterDelegate
{
public:
    static FileTransferManager* GetInstance();

    bool Download(const std::string& address, const std::string& filePath);
    bool UploadFile(const std::string& filePath);
    bool UploadFileTo(const std::string& filePath, const std::string& destination, bool secure);
    double GetProgress() const;
    // The first IPv4 address of the computer's name, dotted; the name when it resolves to none; "none"
    // without a name.
    std::string GetIPAddress();

    void OnDownloadCompleted(bool success, const std::string& path) override;
    void OnUploadCompleted(bool success, const std::string& response) override;

    // The resolver to ask; null restores the system's.
    static void SetHostNames(IHostNames* names);

    std::atomic<FileTransferManagerDelegate*> mDelegate{nullptr}; // not owned

private:
    FileTransferManager() = default;
};
