// Converts arbitrary bytes as a second-generation package on a started engine without hardware, as
// the page's "completeQRV2Conversion" request does: the input's parts (split at zero bytes) become
// experiment.json, toc.json, the page file "page1.json" and the run file "run_M2_R0.csv" in a session's
// workbook folder; the workbook manager converts them with the registered converter, writes main.xml
// and loads it through every section reader of the engine. Checks: a failed conversion leaves every
// file of the workbook folder as it was; a converted one holds a main.xml with the seven sections in
// their order and a current version file, keeps experiment.json and toc.json, saves again and loads
// what it saved.
#include "FuzzBytes.h"
#include "StartedWorkbook.h"

#include "core/json/Json.h"
#include "experimentfile/IExperimentFileImport.h"
#include "support/FileTrees.h"

#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

WorkbookManager* sManager = nullptr;

const char* const kFiles[] = {"experiment.json", "toc.json", "page1.json", "run_M2_R0.csv"};

QByteArray ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    sManager = StartWorkbookSession(argc, argv);
    // The engine's start registers the converter of these packages.
    Check(static_cast<bool>(GetExperimentFileImportMaker()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = ZeroSeparatedParts(data, size, 4);
    const std::string config = sManager->GetConfigFolder() + "/";
    const std::string workbook = sManager->GetWorkbookFolder();
    std::map<QString, QByteArray> before;
    bool converted = false;
    Check(RunOnEngine([&] {
        Check(sManager->clearWorkingFolder());
        for (size_t i = 0; i < parts.size(); ++i) {
            QFile file(QString::fromStdString(config + kFiles[i]));
            Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            Check(file.write(parts[i].data(), static_cast<qint64>(parts[i].size())) ==
                  static_cast<qint64>(parts[i].size()));
        }
        before = FilesBelow(workbook);
        converted = sManager->completeQRV2Conversion("/fuzz/package.qrv", "5.1");
    }));
    const std::string session = sManager->GetSessionFolder();
    Check(!QFileInfo::exists(QString::fromStdString(session + "/korvo/opening")));
    Check(!QFileInfo::exists(QString::fromStdString(session + "/korvo/closing")));
    if (!converted) {
        Check(FilesBelow(workbook) == before);
        return 0;
    }
    Check(MainXmlSections(sManager->GetConfigFolder()) ==
          QStringLiteral("Header,NameFactory,Hardware,DataRepository,CalculationManager,"
                         "ExperimentControl,Workbook"));
    JsonValue version;
    Check(!ReadJson(ReadAll(config + "versionInfo.json").toStdString(), version).Failed());
    Check(version.is_object() && version.value("fileVersion", JsonValue()) == WorkbookManager::kFileVersion);
    for (const char* kept : {"experiment.json", "toc.json"}) {
        Check(ReadAll(config + kept) == before.at(QStringLiteral("EPUB/config/") + kept));
    }
    bool saved = false;
    bool reloaded = false;
    Check(RunOnEngine([&] {
        saved = sManager->updateExperimentXml();
        reloaded = sManager->reloadExperimentXml(false);
    }));
    Check(saved && reloaded);
    return 0;
}
