#include "files/FileAdapter.h"

#include "files/FilePathTools.h"
#include "files/content/ZDesktopUrlOpener.h"
#include "files/dialogs/ZQtFileDialogProvider.h"
#include "platform/folders/ZStandardKnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>

#include <cerrno>

using FilePathTools::ToQtPath;
using FilePathTools::ToUtf8;

namespace {
// The longest file URL the page accepts.
constexpr int kMaxUrlLength = 2083;

QString AbsoluteFolder(const QString& base, const QString& appended)
{
    if (base.isEmpty()) {
        return QString();
    }
    return QDir::cleanPath(QFileInfo(base + appended).absoluteFilePath());
}
// The base with the sub-path appended; empty, with the message printed, when the base is unavailable.
std::string FolderBelow(const QString& base, const char* appended, const char* missing)
{
    if (base.isEmpty()) {
        FilePrintf("%s", missing);
        return std::string();
    }
    return ToUtf8(base + appended);
}
} // namespace

FileAdapter* FileAdapter::GetInstance()
{
    // Made on first use (a function-local static is safe against two first callers).
    static FileAdapter instance;
    return &instance;
}

FileAdapter::FileAdapter()
    : mFolders(std::make_shared<ZStandardKnownFolders>()),
      mDialogs(std::make_shared<ZQtFileDialogProvider>()), mOpener(std::make_shared<ZDesktopUrlOpener>())
{
}

void FileAdapter::SetKnownFolders(std::shared_ptr<IKnownFolders> folders)
{
    QMutexLocker locker(&mServicesLock);
    mFolders = std::move(folders);
}

void FileAdapter::SetDialogProvider(std::shared_ptr<IFileDialogProvider> provider)
{
    QMutexLocker locker(&mServicesLock);
    mDialogs = std::move(provider);
}

void FileAdapter::SetUrlOpener(std::shared_ptr<IUrlOpener> opener)
{
    QMutexLocker locker(&mServicesLock);
    mOpener = std::move(opener);
}

void FileAdapter::SetFreeSpaceQuery(FreeSpaceQuery query)
{
    QMutexLocker locker(&mServicesLock);
    mFreeSpace = std::move(query);
}

std::shared_ptr<IKnownFolders> FileAdapter::Folders() const
{
    QMutexLocker locker(&mServicesLock);
    return mFolders;
}

std::shared_ptr<IFileDialogProvider> FileAdapter::Dialogs() const
{
    QMutexLocker locker(&mServicesLock);
    return mDialogs;
}

std::shared_ptr<IUrlOpener> FileAdapter::Opener() const
{
    QMutexLocker locker(&mServicesLock);
    return mOpener;
}

QString FileAdapter::KnownFolder(QString (IKnownFolders::*which)() const) const
{
    // Without known folders (a test may leave none) every folder is unavailable.
    const std::shared_ptr<IKnownFolders> folders = Folders();
    return folders ? ((*folders).*which)() : QString();
}

std::string FileAdapter::getRootFilePath()
{
    return ToUtf8(KnownFolder(&IKnownFolders::ProgramFolder));
}

std::string FileAdapter::getHtmlFilePath()
{
    return ToUtf8(AbsoluteFolder(KnownFolder(&IKnownFolders::ProgramFolder), "/data/www"));
}

std::string FileAdapter::getResourcePath()
{
    return ToUtf8(AbsoluteFolder(KnownFolder(&IKnownFolders::ProgramFolder), "/data/BundleResources"));
}

std::string FileAdapter::getDocumentsPath()
{
    const QString documents = KnownFolder(&IKnownFolders::DocumentsFolder);
    if (documents.isEmpty()) {
        FilePrintf("ERROR: FileAdapter unable to get documents Path\n");
    }
    return ToUtf8(documents);
}

std::string FileAdapter::getSupportPath()
{
    return FolderBelow(KnownFolder(&IKnownFolders::CommonDataFolder), "/KORVO scientific",
                       "ERROR: FileAdapter unable to get support Path");
}

std::string FileAdapter::getExperimentsPath()
{
    // Without the support folder there is no experiments folder: a bare sub-path would land
    // wherever the process happens to run.
    const std::string support = getSupportPath();
    return support.empty() ? std::string() : support + "/Lumora/TAVIK Data/Experiments";
}

std::string FileAdapter::getTempPath()
{
    const QString work = KnownFolder(&IKnownFolders::WorkDataFolder);
    return work.isEmpty() ? std::string() : ToUtf8(work + "/KORVO Radedudoro/Lumora");
}

std::string FileAdapter::getLocalAppPath()
{
    return FolderBelow(KnownFolder(&IKnownFolders::LocalAppDataFolder), "/Korvo Radedudoro/Lumora",
                       "ERROR: FileAdapter unable to get user support Path");
}

bool FileAdapter::exists(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    return !qtPath.isEmpty() && QFileInfo::exists(qtPath);
}

bool FileAdapter::createDirectory(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    if (!FilePathTools::IsAbsolute(qtPath)) {
        FilePrintf("FileAdapter refused to create the relative folder %s\n", path.c_str());
        return false;
    }
    QDir().mkpath(qtPath);
    return QFileInfo(qtPath).isDir();
}

bool FileAdapter::createDirectoryForFilePath(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    if (!FilePathTools::IsAbsolute(qtPath)) {
        FilePrintf("FileAdapter refused to create folders for the relative path %s\n", path.c_str());
        return false;
    }
    bool ok = true;
    for (int at = qtPath.indexOf(QLatin1Char('/'), 1); at > 0;
         at = qtPath.indexOf(QLatin1Char('/'), at + 1)) {
        const QString prefix = qtPath.left(at);
        if (QFileInfo(prefix).isDir()) {
            continue;
        }
        errno = 0;
        if (!QDir().mkdir(prefix) && !QFileInfo(prefix).isDir()) {
            FilePrintf("+++ Inside createDirectoryForFilePath(), got error %d when creating path %s\r\n",
                       errno, prefix.toUtf8().constData());
            ok = false;
        }
    }
    return ok;
}

std::string FileAdapter::getFileName(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    // A trailing separator stays with the last name.
    const int cut = qtPath.lastIndexOf(QLatin1Char('/'), qtPath.size() - 2);
    return ToUtf8(cut < 0 ? qtPath : qtPath.mid(cut + 1));
}

std::string FileAdapter::getParentFolder(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    const int cut = qtPath.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) {
        return std::string();
    }
    return ToUtf8(cut == 0 ? QStringLiteral("/") : qtPath.left(cut));
}

std::string FileAdapter::getFileExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

std::string FileAdapter::getFileUrl(const std::string& path)
{
    const QString qtPath = ToQtPath(path);
    if (qtPath.isEmpty()) {
        return std::string();
    }
    const QString url = QUrl::fromLocalFile(qtPath).toString(QUrl::FullyEncoded);
    return url.size() > kMaxUrlLength ? std::string() : ToUtf8(url);
}

char FileAdapter::getPathSeparator()
{
    return '/';
}

bool FileAdapter::IsProtectedPath(const QString& path) const
{
    // "." is the process's working folder itself.
    if (!FilePathTools::IsAbsolute(path)) {
        return true;
    }
    const QString guarded[] = {
        KnownFolder(&IKnownFolders::HomeFolder), KnownFolder(&IKnownFolders::DocumentsFolder),
        KnownFolder(&IKnownFolders::CommonDataFolder), KnownFolder(&IKnownFolders::LocalAppDataFolder),
        KnownFolder(&IKnownFolders::WorkDataFolder)};
    // A folder that holds one of them (the root among them) would take it along.
    for (const QString& folder : guarded) {
        if (!folder.isEmpty() && FilePathTools::IsSameOrInside(folder, path)) {
            return true;
        }
    }
    if (FilePathTools::ResolvedPath(path) == QLatin1String("/")) {
        return true;
    }
    return false;
}
