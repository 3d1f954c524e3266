#include "files/FileAdapter.h"

#include "files/FilePathTools.h"
#include "files/dialogs/IFileDialogProvider.h"
#include "files/dialogs/ZDialogTexts.h"

#include <QFileInfo>

using FilePathTools::ToQtPath;
using FilePathTools::ToUtf8;

namespace {
// Numbers of the dialogs' localized texts.
enum DialogTextNumber
{
    kDataSaveTitle = 20432,
    kDataFileName = 30530,
    kWorkbookFileName = 31002,
    kJournalText = 31003,
    kImagesText = 31004,
    kTextFilesText = 31006,
    kVideoText = 31007,
    kPathTooLongMessage = 31095,
    kPathTooLongTitle = 31096,
    kBlocksSaveText = 42114,
    kBlocksOpenTitle = 42115
};

// The longest path (in UTF-16 units, terminator included) the system's save dialogs take.
constexpr int kPathBuffer = 260;

struct SaveKind
{
    QString defaultExtension;
    QString fileName;
    QString title;
    QList<ZFileDialogFilter> filters;
    QStringList accepted; // empty: any extension that is typed
    int buffer = kPathBuffer;
    bool reportsLength = false;
};

ZFileDialogFilter Filter(const QString& description, const QString& patterns)
{
    return {description, patterns.split(';', Qt::SkipEmptyParts)};
}

bool SaveKindOf(const QString& type, SaveKind& kind)
{
    // Journal and image saves: their own texts and shorter path buffers, whose overflow is reported.
    const auto imageKind = [](int text, int buffer) {
        return SaveKind{"png",
                        DialogText(text),
                        {},
                        {Filter(DialogText(text) + "(*.png,*.jpg, *.jpeg)", "*.png;*.jpg;*.jpeg;")},
                        {".png", ".jpeg", ".jpg"},
                        buffer,
                        true};
    };
    if (type == "SAVE") {
        kind = {"qrvlab", DialogText(kWorkbookFileName), {}, {Filter("TAVIKlab", "*.qrvlab;")}, {".qrvlab"}};
    } else if (type == "SAVE_JOURNAL") {
        kind = imageKind(kJournalText, 130);
    } else if (type == "SAVE_IMAGES") {
        kind = imageKind(kImagesText, 236);
    } else if (type == "SAVE_DATA") {
        kind = {"csv",
                DialogText(kDataFileName),
                DialogText(kDataSaveTitle),
                {Filter("CSV(*.csv)", "*.csv;"), Filter(DialogText(kTextFilesText) + "(*.txt)", "*.txt;")},
                {".txt", ".csv"}};
    } else if (type == "SAVE_GPS") {
        kind = {"kml",
                DialogText(kDataFileName),
                DialogText(kDataSaveTitle),
                {Filter("KML(*.KML)", "*.kml;"), Filter("GPX(*.gpx)", "*.gpx;"),
                 Filter("CSV(*.csv)", "*.csv;"), Filter(DialogText(kTextFilesText) + "(*.txt)", "*.txt;")},
                {".txt", ".csv", ".kml", ".gpx"}};
    } else if (type == "SAVE_CSV") {
        kind = {"csv",
                "?bulk_import_template?",
                DialogText(kDataSaveTitle),
                {Filter("CSV File", "*.csv;")},
                {".csv"}};
    } else if (type == "SAVE_BLOCKS") {
        kind = {"kcbx",
                DialogText(kBlocksSaveText),
                DialogText(kBlocksSaveText),
                {Filter("KCBX", "*.kcbx;")},
                {}};
    } else {
        return false;
    }
    return true;
}

QList<ZFileDialogFilter> OpenFilters(const QString& type)
{
    if (type == "IMAGE") {
        return {Filter(DialogText(kImagesText), "*.PNG;*.JPG;*.JPEG;*.GIF")};
    }
    if (type == "VIDEO") {
        return {Filter(DialogText(kVideoText), "*.MOV;*.AVI;*.M4V;*.MP4;*.MPEG;*.MPG;*.MPE")};
    }
    if (type == "IMAGEVIDEO") {
        return {Filter(DialogText(kImagesText) + "(*.png,*.jpg,*.jpeg,*.gif)", "*.png;*.jpg;*.jpeg;*.gif;"),
                Filter(DialogText(kVideoText) + "(*.mp4)", "*.mp4;")};
    }
    if (type == "OPEN_LAB") {
        return {Filter("TAVIKlab", "*.QRV;*.QRV2;*.QRVLAB;*.ZIP")};
    }
    if (type == "OPEN_BLOCKS") {
        return {Filter("KCBX", "*.KCBX")};
    }
    if (type == "OPEN_CSV") {
        return {Filter("(CSV)", "*.CSV")};
    }
    return {};
}

// The extension of the path's file name, dot included, in lower case; empty when it has none.
QString LowerExtension(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}
} // namespace

void FileAdapter::Deliver(const std::string& path)
{
    if (FileAdapterDelegate* delegate = mDelegate.load()) {
        delegate->OnFilePicked(path);
    }
}

void FileAdapter::openFilePicker(const std::string& type, double, double)
{
    FilePrintf("\n\nFileAdapter::openFilePicker\n\n");
    if (type.find("SAVE") != std::string::npos) {
        PickSave(type);
    } else {
        PickOpen(type);
    }
}

void FileAdapter::PickSave(const std::string& type)
{
    FilePrintf("\n\nFileAdapter::openFilePicker Calling Save!\n\n");
    SaveKind kind;
    const bool known = SaveKindOf(QString::fromStdString(type), kind);
    if (type == "SAVE") {
        FilePrintf("\n\nFileAdapter::openFilePicker Calling Save! 1\n\n");
    }
    FilePrintf("\n\nFileAdapter::openFilePicker Calling Save! 2\n\n");
    // A save type without a row of its own gets no dialog.
    QString chosen;
    if (known) {
        const std::string documents = getDocumentsPath();
        ZFileDialogOptions options;
        options.save = true;
        options.title = kind.title;
        options.initialFolder =
            documents.empty() ? QString() : ToQtPath(documents) + "/My TAVIK Data/Saved Work";
        options.fileName = kind.fileName;
        options.filters = kind.filters;
        chosen = Dialogs()->Show(options);
    }
    // The journal and image dialogs take shorter paths and say by how much a path is too long.
    const int needed = chosen.size() + 1;
    if (!chosen.isEmpty() && kind.reportsLength && needed > kind.buffer) {
        Dialogs()->ShowError(DialogText(kPathTooLongTitle),
                             DialogText(kPathTooLongMessage).arg(needed - kind.buffer));
        chosen.clear();
    }
    if (chosen.isEmpty()) {
        FilePrintf("\n\nFileAdapter::openFilePicker GetSaveFileName null 3\n\n");
        Deliver(std::string());
        return;
    }
    FilePrintf("\n\nFileAdapter::openFilePicker Calling Save! 3\n\n");
    const QString extension = LowerExtension(chosen);
    const bool accepted = kind.accepted.isEmpty() ? !extension.isEmpty() : kind.accepted.contains(extension);
    if (!accepted) {
        chosen += "." + kind.defaultExtension;
    }
    Deliver(ToUtf8(chosen));
}

void FileAdapter::PickOpen(const std::string& type)
{
    const QString picker = QString::fromStdString(type);
    ZFileDialogOptions options;
    options.title = picker == "OPEN_BLOCKS" ? DialogText(kBlocksOpenTitle) : QString();
    options.filters = OpenFilters(picker);
    const QString chosen = Dialogs()->Show(options);
    FilePrintf("filename = %s\n", chosen.toUtf8().constData());
    FilePrintf("error = %i\n", 0);
    FilePrintf("+++ image file name buffer is : %s\n", chosen.toUtf8().constData());
    if (picker == "IMAGE") {
        Deliver(ToUtf8(chosen));
        return;
    }
    // Nothing chosen: nothing is copied and the work folder keeps its earlier copies.
    if (chosen.isEmpty()) {
        Deliver(std::string());
        return;
    }
    const std::string temp = getTempPath();
    if (temp.empty()) {
        Deliver(std::string());
        return;
    }
    const QString work = ToQtPath(temp) + "/tempMedia/";
    const QFileInfo file(chosen);
    const bool ownName = picker == "OPEN_LAB" || picker == "OPEN_BLOCKS";
    const QString suffix =
        file.fileName().contains('.') ? file.fileName().mid(file.fileName().lastIndexOf('.')) : "";
    const QString target = work + (ownName ? file.fileName() : "temp" + suffix);
    bool copied = true;
    // A file chosen from the work folder itself is already where it belongs.
    if (FilePathTools::ResolvedPath(chosen) != FilePathTools::ResolvedPath(target)) {
        remove(ToUtf8(target));
        FilePrintf("+++The original path was  : %s\r\n", target.toUtf8().constData());
        if (!QFileInfo::exists(target)) {
            FilePrintf("++++ DIRECTORY TO CREATE IS  : %s\r\n", work.toUtf8().constData());
            createDirectoryForFilePath(ToUtf8(target));
        }
        copied = copy(ToUtf8(chosen), ToUtf8(target));
        FilePrintf("+++ is copied is : %i\r\n", copied ? 1 : 0);
    }
    if (!copied) {
        Deliver(std::string());
        return;
    }
    if (picker == "OPEN_LAB") {
        write(ToUtf8(work + "originalName.txt"), ToUtf8(chosen));
    }
    Deliver(ToUtf8(target));
}
