#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Told when a transfer of the adapter has ended.
class FileTransferAdapterDelegate
{
public:
    virtual ~FileTransferAdapterDelegate() = default;
    virtual void OnDownloadCompleted(bool success, const std::string& path) {}
    virtual void OnUploadCompleted(bool success, const std::string& response) {}
};

// Where a transfer goes: host, port (0 for the scheme's own), path with query, and whether over TLS.
struct TransferAddress
{
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    bool secure = false;
    bool valid = true; // false for a port that is no number in range
};

// Runs downloads and uploads over HTTP synchronously on the calling thread, through the installed
// transport, and tells its delegate of every end. A download is written only at a path the file
// services may write, counts only with a 2xx status and a declared length that fits the free space,
// and leaves the file as it was unless every declared byte arrived.
class FileTransferAdapter
{
public:
    static FileTransferAdapter* GetInstance();

    bool Download(const std::string& address, const std::string& filePath);
    // To the file-store service of the settings, not over TLS.
    bool UploadFile(const std::string& filePath);
    // Always true: the outcome reaches the delegate, once.
    bool UploadFileTo(const std::string& filePath, const std::string& destination, bool secure);
    // 0 while a download runs, 1 once all of it arrived; kept until the next download.
    double GetProgress() const { return mProgress.load(); }

    // "http://" or "https://" anywhere before the host; ":port" after it; the path from the first '/'.
    static TransferAddress SplitDownloadAddress(const std::string& address);
    // A leading scheme is dropped and does not decide TLS; ':port' before the first '/' or '\\'. An empty
    // destination goes to the file-store service of the settings, as does a bare name (with no path).
    static TransferAddress SplitUploadDestination(const std::string& destination, bool secure);

    std::atomic<FileTransferAdapterDelegate*> mDelegate{nullptr}; // not owned

private:
    FileTransferAdapter() = default;
    void TellDownload(bool success, const std::string& path);
    void TellUpload(bool success, const std::string& response);
    bool Fetch(const std::string& address, const std::string& filePath);
    // told: the delegate has been told already.
    bool Send(const std::string& filePath, const std::string& destination, bool secure, std::string& response,
              bool& told);

    std::atomic<double> mProgress{0.0};
};
