// A workbook's table of contents, two page files and its version file made of arbitrary bytes (the
// parts are split at zero bytes; a fifth part picks the operations), then run through the version,
// page, scan and re-pointing operations of a session's workbook manager in a scratch home. Checks:
// nothing leaves the config folder's files; a version update twice writes the file once, with a
// current version, the save in its history and every display flag a boolean; the shared-session
// answer for the open workbook agrees with those flags; a page that reads back writes and reads the
// same again; re-pointing a measurement twice changes the pages once.
#include "FuzzBytes.h"
#include "ScratchHome.h"
#include "experimentfile/WorkbookManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const char* const kFlags[] = {"owns2.3Display",  "ownsFFTDisplay",  "ownsFanDisplay",
                              "ownsRARWDisplay", "ownsRLCHDisplay", "ownsMTTDisplay",
                              "ownsVSSDisplay",  "ownsGMCDisplay",  "ownsRDRPDisplay"};

const std::array<const char*, 14> kKinds = {
    "SIGGEN",        "SCOPE",        "FFT",           "VENTIQ",        "SCOPE3",       "FFT3",  "ROVANARROWS",
    "ROVANLAUNCHER", "MELTTEMPTOOL", "VIDEOSNAPSHOT", "GMCOUNTERTOOL", "ROVANDROPPER", "GRAPH", "METER"};

const std::array<const char*, 6> kPageNames = {"page1.json",       "page2.json",    "toc.json",
                                               "versionInfo.json", "../page1.json", "pageX.json"};

WorkbookManager* sManager = nullptr;
std::string sOutside;

QByteArray ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    QFile file(QString::fromStdString(path));
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void CheckVersionFile()
{
    WorkbookManager& m = *sManager;
    const std::string path = m.GetConfigFolder() + "/versionInfo.json";
    Check(m.updateVersionInfo("5.1"));
    const QByteArray once = ReadAll(path);
    JsonValue info;
    Check(m.readVersionInfo(info));
    const auto version = info.find("fileVersion");
    Check(version != info.end() && *version == WorkbookManager::kFileVersion);
    Check(info.value("appVersionSave", JsonValue()) == "5.1");
    const auto history = info.find("appVersionHistory");
    Check(history != info.end() && history->is_string() &&
          history->get_ref<const std::string&>().find("5.1;") != std::string::npos);
    bool anyOwned = false;
    for (const char* flag : kFlags) {
        bool owns = false;
        Check(WorkbookManager::getJsonFlag(info, flag, owns));
        anyOwned = anyOwned || owns;
    }
    Check(m.validateExperimentForSharedSession("") == !anyOwned);
    Check(m.updateVersionInfo("5.1"));
    Check(ReadAll(path) == once);
}

void PageRoundTrip(const std::string& name)
{
    WorkbookManager& m = *sManager;
    JsonValue page;
    if (!m.ReadPageJSON(name, page)) {
        return;
    }
    Check(m.WritePageJSON(name, page));
    JsonValue back;
    Check(m.ReadPageJSON(name, back) && back == page);
}

// Re-pointing from a measurement no page names any more after the first pass changes nothing.
void RepointTwice(bool toNull)
{
    WorkbookManager& m = *sManager;
    const QUuid from(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
    const QUuid to = toNull ? QUuid() : QUuid(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));
    m.replaceMeasurementReferences(from, to);
    const std::string config = m.GetConfigFolder() + "/";
    const QByteArray first[] = {ReadAll(config + "page1.json"), ReadAll(config + "page2.json")};
    m.replaceMeasurementReferences(from, to);
    Check(ReadAll(config + "page1.json") == first[0] && ReadAll(config + "page2.json") == first[1]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sManager = GetWorkbookManagerForSession(QStringLiteral("fuzz"));
    Check(sManager != nullptr);
    // A file beside the workbook folder that no page name may reach.
    sOutside = sManager->GetWorkbookFolder() + "/EPUB/page1.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WorkbookManager& m = *sManager;
    const std::string config = m.GetConfigFolder();
    QDir(QString::fromStdString(m.GetWorkbookFolder())).removeRecursively();
    Check(QDir().mkpath(QString::fromStdString(config)));
    Check(QDir().mkpath(QString::fromStdString(m.GetHtmlFolder())));
    WriteAll(sOutside, "{\"outside\":true}");

    const std::vector<std::string> parts = ZeroSeparatedParts(data, size, 5);
    const char* const files[] = {"toc.json", "page1.json", "page2.json", "versionInfo.json"};
    for (size_t i = 0; i < 4; ++i) {
        if (!parts[i].empty()) {
            WriteAll(config + "/" + files[i], parts[i]);
        }
    }
    Bytes ops(reinterpret_cast<const uint8_t*>(parts[4].data()), parts[4].size());

    CheckVersionFile();
    bool found[2] = {ops.Flag(), false};
    const char* asked[2] = {ops.Pick(kKinds), ops.Pick(kKinds)};
    m.findDisplayTypes(2, asked, found);
    JsonValue toc;
    m.ReadTableOfContents(toc);
    PageRoundTrip(ops.Pick(kPageNames));

    while (ops.More()) {
        switch (ops.Next() % 5) {
        case 0:
            m.addWorkbookPage(ops.Next() % 4, std::to_string(ops.Next() % 3), parts[ops.Next() % 4], "<p/>",
                              ops.Flag(), ops.Flag(), "5.2");
            break;
        case 1:
            m.deleteWorkbookPage(static_cast<int>(ops.Next() % 4) - 1);
            break;
        case 2:
            m.notifyHotSpotsAddedToPage(0, static_cast<int>(ops.Next() % 5) - 1, ops.Flag());
            break;
        case 3:
            RepointTwice(ops.Flag());
            break;
        default:
            PageRoundTrip(ops.Pick(kPageNames));
            break;
        }
    }
    CheckVersionFile();
    Check(ReadAll(sOutside) == "{\"outside\":true}");
    return 0;
}
