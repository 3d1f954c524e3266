// Opens arbitrary bytes as a stored experiment file through the workbook's open on a started engine
// without hardware, as the page's "open" request does: the archive is unpacked with its entries' caps,
// its version file and main.xml checked and loaded. Whatever the input, the open answers without a
// crash; a refused file leaves the open workbook as it was, and an opened one holds its main.xml.
#include "FuzzBytes.h"
#include "StartedWorkbook.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

WorkbookManager* sManager = nullptr;
QString sArchive;
const QByteArray kMarker = "the open workbook's own page";

QString Marker()
{
    return QString::fromStdString(sManager->GetConfigFolder() + "/marker-page.json");
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    sManager = StartWorkbookSession(argc, argv);
    sArchive = QString::fromUtf8(MakeScratchHome()) + QStringLiteral("/input.lmx");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        QFile file(sArchive);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
              static_cast<qint64>(size));
    }
    bool opened = false;
    Check(RunOnEngine([&] {
        Check(sManager->clearWorkingFolder());
        QFile marker(Marker());
        Check(marker.open(QIODevice::WriteOnly) && marker.write(kMarker) == kMarker.size());
        marker.close();
        opened = sManager->openExperiment(sArchive.toStdString(), "5.1");
    }));
    const QString mainXml = QString::fromStdString(sManager->GetConfigFolder() + "/main.xml");
    if (opened) {
        Check(QFile::exists(mainXml));
    } else {
        Check(ReadAll(Marker()) == kMarker);
    }
    for (const char* scratch : {"/korvo/opening", "/korvo/closing"}) {
        Check(!QDir(QString::fromStdString(sManager->GetSessionFolder() + scratch)).exists());
    }
    return 0;
}
