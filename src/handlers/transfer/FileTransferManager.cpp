/*
 * Relays transfers down to the adapter and their end notices up to the manager's own delegate, and
 * looks up the computer's IPv4 address. Each transfer call first makes the manager the adapter's
 * delegate, so a notice raised during the call passes through here to whatever mDelegate holds at
 * that moment. The address lookup is independent of transfers and asks either an injected resolver
 * or the system's.
 */
#include "handlers/transfer/FileTransferManager.h"

#include "files/FilePathTools.h"
#include "platform/network/IHostNames.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <memory>

namespace {

// Guards sInjectedNames and is held for a whole lookup, so once SetHostNames returns, no lookup is
// still using the previous resolver.
QMutex sNamesLock;
IHostNames* sInjectedNames = nullptr; // not owned

IHostNames& SystemNames()
{
    // Created on first use, so it is not built as long as an injected resolver answers.
    static const std::unique_ptr<IHostNames> names = CreateSystemHostNames();
    return *names;
}

} // namespace

FileTransferManager* FileTransferManager::GetInstance()
{
    static FileTransferManager instance;
    return &instance;
}

bool FileTransferManager::Download(const std::string& address, const std::string& filePath)
{
    FilePrintf("++ Called Download in FileTransferManager\n");
    FileTransferAdapter* adapter = FileTransferAdapter::GetInstance();
    adapter->mDelegate = this;
    return adapter->Download(address, filePath);
}

bool FileTransferManager::UploadFile(const std::string& filePath)
{
    FilePrintf("++ Called uploadFile in FileTransferManager\n");
    FileTransferAdapter* adapter = FileTransferAdapter::GetInstance();
    adapter->mDelegate = this;
    return adapter->UploadFile(filePath);
}

bool FileTransferManager::UploadFileTo(const std::string& filePath, const std::string& destination,
                                       bool secure)
{
    FilePrintf("++ Called uploadFile in FileTransferManager\n");
    FileTransferAdapter* adapter = FileTransferAdapter::GetInstance();
    adapter->mDelegate = this;
    return adapter->UploadFileTo(filePath, destination, secure);
}

double FileTransferManager::GetProgress() const
{
    return FileTransferAdapter::GetInstance()->GetProgress();
}

std::string FileTransferManager::GetIPAddress()
{
    QMutexLocker locker(&sNamesLock);
    IHostNames& names = sInjectedNames != nullptr ? *sInjectedNames : SystemNames();
    std::string name;
    if (!names.HostName(name)) {
        FilePrintf("gethostname szBuffer = %s\n", name.c_str());
        return "none";
    }
    std::array<std::uint8_t, 4> address{};
    if (!names.FirstIPv4Address(name, address)) {
        FilePrintf("\nno gethostbyname() szBuffer = %s\n", name.c_str());
        return name;
    }
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
           "." + std::to_string(address[3]);
}

void FileTransferManager::OnDownloadCompleted(bool success, const std::string& path)
{
    // Loaded once into a local, so the null test and the call see the same pointer even if another
    // thread changes mDelegate in between.
    if (FileTransferManagerDelegate* delegate = mDelegate.load()) {
        delegate->OnDownloadCompleted(success, path);
    }
}

void FileTransferManager::OnUploadCompleted(bool success, const std::string& response)
{
    if (FileTransferManagerDelegate* delegate = mDelegate.load()) {
        delegate->OnUploadCompleted(success, response);
    }
}

void FileTransferManager::SetHostNames(IHostNames* names)
{
    QMutexLocker locker(&sNamesLock);
    sInjectedNames = names;
}
