// A first-generation experiment file of arbitrary bytes through the whole "open": the experiment
// description, run files, pages, journal and captured images built in a scratch folder and swapped in
// as the session's workbook folder. Checks: nothing is written outside the workbook folder (and the
// image cache, emptied after each input), no scratch folder is left beside it, and the handler holds
// no compartment afterwards.
#include "FuzzBytes.h"
#include "ScratchHome.h"

#include "experimentfile/QRVHandler.h"
#include "experimentfile/compartment/ZImage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

struct Folders
{
    QString root;
    QString input;
    QString korvo;
    QString workbook;
    QString cache;
};

const Folders& Scratch()
{
    static const Folders folders = [] {
        Folders made;
        made.root = QString::fromUtf8(MakeScratchHome());
        made.input = made.root + "/input/file.qrv";
        made.korvo = made.root + "/session/korvo";
        made.workbook = made.korvo + "/workbook";
        made.cache = QDir::cleanPath(ZImage::CacheFolder());
        Check(QDir().mkpath(made.root + "/input") && QDir().mkpath(made.korvo));
        return made;
    }();
    return folders;
}

bool IsInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + "/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Folders& folders = Scratch();
    {
        QFile input(folders.input);
        Check(input.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(input.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
              static_cast<qint64>(size));
    }
    {
        QRVHandler handler;
        handler.workingFolderPath = folders.workbook.toStdString();
        handler.mBuildFolder = handler.workingFolderPath;
        JsonValue outcome = JsonValue::object();
        handler.open(folders.input.toStdString(), "5.1", outcome);
        Check(handler.mRootCompartment == nullptr);
        Check(handler.mBuildFolder == handler.workingFolderPath);
        Check(outcome.is_object());
        // A failed open answers only its error.
        Check(!outcome.contains("error") ||
              (!outcome.contains("workbookPages") && !outcome.contains("workbookJsonPages")));
    }
    for (const QString& name : QDir(folders.korvo).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        Check(name == QLatin1String("workbook"));
    }
    // Every file lies in the workbook folder, the image cache, or is the input itself.
    QDirIterator files(folders.root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = QDir::cleanPath(files.next());
        Check(path == folders.input || IsInside(path, folders.workbook) || IsInside(path, folders.cache));
    }
    QDir(folders.cache).removeRecursively();
    return 0;
}
