#include "handlers/transfer/FileTransferAdapter.h"

#include "core/settings/ZSettings.h"
#include "core/util/SaveFileCommit.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "files/FilePathTools.h"
#include "handlers/transfer/IHttpTransport.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <charconv>
#include <cmath>

namespace {

// Longer paths are refused, as the fixed buffers of the older transfer code did.
constexpr std::size_t kMaxRequestPath = 1023;
// An upload's answer is a short text (a key or an address).
constexpr qint64 kMaxUploadAnswer = 1 << 20;
constexpr std::uint16_t kPlainPort = 80;
constexpr std::uint16_t kSecurePort = 443;
const char kDownloadAgent[] = "WinHTTP Example/1.0";

struct FileStore
{
    std::string host;
    std::string accessKey;
    QByteArray userAgent;
};

// The outside file-store service belongs to the deployment: its host, access key and user agent are
// settings.
FileStore FileStoreSettings()
{
    ZSettings settings(QSettings::UserScope);
    FileStore store;
    store.host = settings.value(QStringLiteral("FileStore/Host"), QStringLiteral("filestore.lumora.invalid"))
                     .toString()
                     .toStdString();
    store.accessKey = settings.value(QStringLiteral("FileStore/AccessKey")).toString().toStdString();
    store.userAgent =
        settings.value(QStringLiteral("FileStore/UserAgent"), QStringLiteral("Lumora Upload/1.0"))
            .toString()
            .toUtf8();
    return store;
}

QUrl ToUrl(const TransferAddress& address)
{
    if (!address.valid || address.host.empty()) {
        return QUrl();
    }
    QUrl url;
    url.setScheme(address.secure ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QString::fromStdString(address.host), QUrl::StrictMode);
    if (address.port != 0) {
        url.setPort(address.port);
    }
    QString path = QString::fromStdString(address.path);
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    const int query = path.indexOf(QLatin1Char('?'));
    url.setPath(query < 0 ? path : path.left(query), QUrl::TolerantMode);
    if (query >= 0) {
        url.setQuery(path.mid(query + 1), QUrl::TolerantMode);
    }
    return url;
}

// The download's port: a number, its fraction cut off; 0 (the scheme's own) when there is none.
bool ReadDownloadPort(const std::string& text, std::uint16_t& port)
{
    double value = 0.0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec != std::errc() || !std::isfinite(value)) {
        port = 0;
        return read.ec == std::errc::invalid_argument;
    }
    if (value < 0.0 || value >= 65536.0) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The upload's port: decimal digits, leading blanks allowed, anything after them ignored.
bool ReadUploadPort(const std::string& text, std::uint16_t& port)
{
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    int value = 0;
    const auto read = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (read.ec != std::errc() || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

} // namespace

FileTransferAdapter* FileTransferAdapter::GetInstance()
{
    static FileTransferAdapter instance;
    return &instance;
}

TransferAddress FileTransferAdapter::SplitDownloadAddress(const std::string& address)
{
    TransferAddress out;
    std::size_t start = 0;
    const std::size_t plain = address.find("http://");
    const std::size_t secure = address.find("https://");
    if (plain != std::string::npos) {
        start = plain + 7;
    } else if (secure != std::string::npos) {
        start = secure + 8;
        out.secure = true;
    }
    const std::size_t slash = address.find('/', start);
    out.path = slash == std::string::npos ? std::string() : address.substr(slash);
    std::string host = address.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        out.valid = ReadDownloadPort(host.substr(colon + 1), out.port);
        host.resize(colon);
    }
    out.host = host;
    return out;
}

TransferAddress FileTransferAdapter::SplitUploadDestination(const std::string& destination, bool secure)
{
    const FileStore store = FileStoreSettings();
    TransferAddress out;
    out.secure = secure;
    out.host = store.host;
    out.path = "/api/store/S3?key=" + store.accessKey + "&filename=temp.qrvlab";
    if (destination.empty()) {
        out.port = kPlainPort;
        return out;
    }
    std::string rest = destination;
    for (const char* scheme : {"http://", "https://"}) {
        if (rest.rfind(scheme, 0) == 0) {
            rest.erase(0, std::char_traits<char>::length(scheme));
            break;
        }
    }
    const std::size_t separator = rest.find_first_of("/\\");
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos && separator != std::string::npos && colon > separator) {
        colon = std::string::npos; // a ':' inside the path names no port
    }
    out.port = secure ? kSecurePort : kPlainPort;
    if (colon == std::string::npos) {
        if (separator != std::string::npos) {
            out.host = rest.substr(0, separator);
            out.path = rest.substr(separator);
        } else {
            out.path.clear();
        }
        return out;
    }
    out.host = rest.substr(0, colon);
    const std::size_t portEnd = separator == std::string::npos ? rest.size() : separator;
    out.valid = ReadUploadPort(rest.substr(colon + 1, portEnd - colon - 1), out.port);
    out.path = separator == std::string::npos ? std::string() : rest.substr(separator);
    return out;
}

void FileTransferAdapter::TellDownload(bool success, const std::string& path)
{
    if (FileTransferAdapterDelegate* delegate = mDelegate.load()) {
        delegate->OnDownloadCompleted(success, path);
    }
}

void FileTransferAdapter::TellUpload(bool success, const std::string& response)
{
    if (FileTransferAdapterDelegate* delegate = mDelegate.load()) {
        delegate->OnUploadCompleted(success, response);
    }
}

bool FileTransferAdapter::Download(const std::string& address, const std::string& filePath)
{
    mProgress.store(0.0);
    FilePrintf("downloading file: %s\n", address.c_str());
    const bool ok = Fetch(address, filePath);
    mProgress.store(ok ? 1.0 : 0.0);
    TellDownload(ok, filePath);
    return ok;
}

bool FileTransferAdapter::Fetch(const std::string& address, const std::string& filePath)
{
    const QString refusal = FilePathTools::WriteTargetRefusal(filePath);
    if (!refusal.isEmpty()) {
        FilePrintf("FileTransferAdapter error opening to file %s: %s\n", filePath.c_str(),
                   refusal.toUtf8().constData());
        return false;
    }
    const QString target = FilePathTools::ToQtPath(filePath);
    const std::string folder = FileManager::getParentFolder(filePath);
    if (!FileManager::createDirectory(folder)) {
        FilePrintf("FileTransferAdapter error opening to file %s\n", filePath.c_str());
        return false;
    }
    const QUrl url = ToUrl(SplitDownloadAddress(address));
    IHttpTransport* transport = GetHttpTransport();
    if (!url.isValid() || transport == nullptr) {
        FilePrintf("Error %s has occurred.\n", transport == nullptr ? "no transport" : "invalid address");
        return false;
    }
    QSaveFile file(target);
    qint64 declared = -1;
    qint64 received = 0;
    HttpAnswerSink sink;
    sink.onHead = [&](const HttpAnswerHead& head) {
        if (head.status < 200 || head.status > 299 || !head.hasLength) {
            FilePrintf("FileTransferAdapter: status %d, %s declared length\n", head.status,
                       head.hasLength ? "with" : "without");
            return false;
        }
        if (!FileAdapter::GetInstance()->HasRoomFor(static_cast<quint64>(head.length),
                                                    FilePathTools::ToQtPath(folder), "download " + address)) {
            return false;
        }
        if (!file.open(QIODevice::WriteOnly)) {
            FilePrintf("FileTransferAdapter error opening to file %s\n", filePath.c_str());
            return false;
        }
        declared = head.length;
        return true;
    };
    sink.onData = [&](const QByteArray& bytes) {
        if (declared < 0 || bytes.size() > declared - received || file.write(bytes) != bytes.size()) {
            return false;
        }
        received += bytes.size();
        // Whole steps only: 0 until every byte is in, then 1.
        mProgress.store(declared > 0 ? static_cast<double>(received / declared) : 0.0);
        return true;
    };
    HttpExchange exchange;
    exchange.url = url;
    exchange.userAgent = kDownloadAgent;
    std::string error;
    if (!transport->Exchange(exchange, sink, error) || declared < 0 || received != declared) {
        FilePrintf("Error %s has occurred.\n", error.empty() ? "short answer" : error.c_str());
        file.cancelWriting();
        return false;
    }
    if (!CommitSaveFile(file)) {
        FilePrintf("FileTransferAdapter error opening to file %s\n", filePath.c_str());
        return false;
    }
    return true;
}

bool FileTransferAdapter::UploadFile(const std::string& filePath)
{
    FilePrintf("upload!");
    return UploadFileTo(filePath, std::string(), false);
}

bool FileTransferAdapter::UploadFileTo(const std::string& filePath, const std::string& destination,
                                       bool secure)
{
    std::string response;
    bool told = false;
    const bool ok = Send(filePath, destination, secure, response, told);
    if (!told) {
        TellUpload(ok, ok ? response : std::string());
    }
    return true;
}

bool FileTransferAdapter::Send(const std::string& filePath, const std::string& destination, bool secure,
                               std::string& response, bool& told)
{
    const TransferAddress where = SplitUploadDestination(destination, secure);
    const QUrl url = ToUrl(where);
    IHttpTransport* transport = GetHttpTransport();
    if (filePath.size() > FilePathTools::kMaxTargetPathBytes || where.path.size() > kMaxRequestPath ||
        !url.isValid() || transport == nullptr) {
        FilePrintf("FileTransferAdapter: upload not sent: %s\n",
                   transport == nullptr ? "no transport" : "invalid address or path");
        return false;
    }
    QFile file(FilePathTools::ToQtPath(filePath));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        // The notice goes first; the trace follows it.
        TellUpload(false, std::string());
        told = true;
        FilePrintf("can not open file:%s", filePath.c_str());
        return false;
    }
    HttpExchange exchange;
    exchange.method = "POST";
    exchange.url = url;
    exchange.userAgent = FileStoreSettings().userAgent;
    exchange.body = &file;
    exchange.bodySize = file.size();
    exchange.contentType = "application/octet-stream";
    QByteArray answer;
    HttpAnswerSink sink;
    sink.onHead = [](const HttpAnswerHead& head) {
        if (head.status < 200 || head.status > 299) {
            FilePrintf("FileTransferAdapter: upload answered with status %d\n", head.status);
            return false;
        }
        return true;
    };
    sink.onData = [&answer](const QByteArray& bytes) {
        if (bytes.size() > kMaxUploadAnswer - answer.size()) {
            return false;
        }
        // Each piece of the answer is shown as it arrives.
        FilePrintf("%.*s", static_cast<int>(bytes.size()), bytes.constData());
        answer += bytes;
        return true;
    };
    std::string error;
    if (!transport->Exchange(exchange, sink, error)) {
        FilePrintf("FileTransferAdapter: upload failed: %s\n", error.c_str());
        return false;
    }
    response.assign(answer.constData(), static_cast<std::size_t>(answer.size()));
    return true;
}
