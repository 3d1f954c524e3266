/*
 * Turns an experiment file into a package folder of JSON indexes and pictures, or pulls just one
 * picture off its first page. open points mBuildFolder at a scratch folder while BuildPackage
 * runs, so the extract methods, which write through BuildPath, fill that folder without knowing
 * it. The URLs they record are made from WorkbookPath instead, since the files are to be found
 * there after the swap. mRootCompartment holds the file being read and is shared by both entry
 * points; each creates it, lends it to the wrappers and resets it at the end. Failures reach the
 * caller as outcome["error"].
 */
#include "experimentfile/QRVHandler.h"

#include "experimentfile/WorkbookJsonFiles.h"
#include "experimentfile/WorkbookManager.h"
#include "experimentfile/compartment/Compartment.h"
#include "experimentfile/compartment/ZImage.h"
#include "experimentfile/qrvhandler/QRVOpenLimits.h"
#include "files/FileManager.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// open cuts this prefix off the scratch folder's name to get the random suffix, so the folder must
// be created with this same constant.
const char kScratchPrefix[] = "qrv-opening-";
const char kAsidePrefix[] = "qrv-closing-";

// Lets unique_ptr close the handle on each return; unique_ptr skips the deleter for a null
// pointer, so fclose is not reached after a failed fopen.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A larger file is refused before anything of it is read; false with the method's error text.
bool WithinFileCap(const QFileInfo& info, const char* method, const std::string& filePath, std::string& error)
{
    // A file of exactly the cap passes. QFileInfo gives size 0 for a missing file, so that case
    // passes too and is left to the caller's own open to report.
    if (info.size() <= QRVOpenLimits::kMaxFileBytes) {
        return true;
    }
    error = std::string("QRVHandler::") + method + ": file " + filePath + " is larger than " +
            std::to_string(QRVOpenLimits::kMaxFileBytes) + " bytes";
    return false;
}

// Checks that the file can be read as a compartment file: a regular file within its cap that opens.
// The container then reads it in place, a record at a time, with no copy of it in memory or in a
// temporary file. False with the error text when it cannot be read.
bool CheckFile(const std::string& filePath, std::string& error)
{
    const QString path = QString::fromStdString(filePath);
    const QFileInfo info(path);
    // A pipe or a device would block the worker or never end.
    if (info.exists() && !info.isFile()) {
        // Tested before fopen, as opening a pipe can itself block. A path that does not exist goes
        // on to fopen, so that its error text carries an error code.
        error = "QRVHandler::open: error opening file " + filePath + ", not a regular file";
        return false;
    }
    std::fputs("Tried to open file !!!! \r\n", stdout);
    // Cleared so that a value left by an earlier call is not reported as the reason of this
    // failure.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "rb"));
    // Saved at once: the output calls below may change errno before the error text is built.
    const int openError = errno;
    std::fputs("Tried to open file !!!! \r\n", stdout);
    std::fflush(stdout);
    if (!file) {
        error =
            "QRVHandler::open: error opening file " + filePath + ", error code " + std::to_string(openError);
        return false;
    }
    return WithinFileCap(info, "open", filePath, error);
}

// Moves a cached picture into the package under its cache name (made by the cache, always a plain name
// with an extension); the name, whether or not the move succeeded.
std::string MoveImage(const ZImage& image, const std::string& folder, const std::string& name)
{
    const std::string source = Utf8(image.Path().Text());
    const std::string target = folder + "/" + name;
    if (!FileManager::move(source, target)) {
        qWarning().noquote() << "QRVHandler: a picture could not be moved to"
                             << QString::fromStdString(target);
        // After a failed move the cached file is dropped, so the returned path then names nothing
        // on disk.
        FileManager::remove(source);
    }
    return target;
}

std::string CacheName(const ZImage& image)
{
    return Utf8(QFileInfo(image.Path().Text()).fileName());
}

// The part after the last dot, without the dot: "a.b.png" gives "png". The caller adds the dot
// itself.
std::string CacheExtension(const ZImage& image)
{
    return Utf8(QFileInfo(image.Path().Text()).suffix());
}

// A text that could not be read becomes an empty string, so the JSON key it fills is present
// either way.
std::string ReadText(int status, const ZString& text)
{
    return status == 0 ? Utf8(text.Text()) : std::string();
}

// An index file of the package; a failed write leaves the package incomplete, so the open fails.
void WriteIndex(const std::string& path, const JsonValue& index, const char* failure)
{
    // The exception leaves the extract loops at once and is caught in open, which puts this text
    // into its error and drops the scratch folder.
    if (!WriteJsonFile(path, index)) {
        qWarning().noquote() << failure;
        throw std::runtime_error(failure);
    }
}

// Reads the file into the handler's build folder; the error text, empty when all went well.
std::string BuildPackage(QRVHandler& handler, const std::string& filePath, JsonValue& outcome)
{
    if (!FileManager::createDirectory(handler.BuildPath("/EPUB"))) {
        return "QRVHandler::open: the folder " + handler.BuildPath("/EPUB") + " could not be made";
    }
    // Stays with the handler on each return below; open resets it once the build is over.
    handler.mRootCompartment = std::make_unique<Compartment>();
    std::string error;
    if (!CheckFile(filePath, error)) {
        return error;
    }
    const int status = handler.mRootCompartment->OpenFile(QString::fromStdString(filePath), false);
    if (status != 0) {
        return "QRVHandler::open: error initilizing compartment for file " + filePath +
               ", compartment error " + std::to_string(status);
    }
    TAVIKExperimentCompartment experiment(handler.mRootCompartment.get());
    // The handler's unique_ptr remains the sole owner; were the wrapper an owner too, the
    // compartment would be deleted twice.
    experiment.SetOwnsCompartment(false);
    handler.publishExperimentJson(experiment);
    TAVIKWorkspaceCompartment workspace(nullptr);
    // An experiment without a workspace still opens: the empty text means success, with no pages,
    // journal or captured images extracted.
    if (experiment.GetWorkspace(workspace) != 0) {
        return std::string();
    }
    // A page that cannot be read would be answered blank: the file is refused.
    if (!handler.extractWorkbookPages(workspace, outcome)) {
        // The same refusal covers a workbook past the limits on pages, items or annotation copies;
        // the log tells which case it was.
        return "QRVHandler::open: the pages of the workbook cannot all be read in file " + filePath;
    }
    TAVIKWorkbookCompartment workbook(nullptr);
    // With no workbook the page step has already stored empty page lists, and the open succeeds
    // without a journal or captured images.
    if (workspace.GetWorkbook(workbook) == 0) {
        handler.extractJournals(workbook);
        handler.extractCapturedImages(workbook);
    }
    return std::string();
}

} // namespace

void QRVHandler::open(const std::string& filePath, const std::string& appVersion, JsonValue& outcome)
{
    (void)appVersion;
    // An outcome that is already an object keeps its other keys; anything else is replaced so that
    // keys can be set.
    if (!outcome.is_object()) {
        outcome = JsonValue::object();
    }
    // The package is built in a scratch folder beside the workbook folder and swapped in only when it
    // is complete: a file that fails leaves the workbook folder as it was.
    const std::string parent = FileManager::getParentFolder(workingFolderPath);
    if (parent.empty() || !FileManager::createDirectory(parent)) {
        outcome["error"] = "QRVHandler::open: the folder " + parent + " could not be made";
        return;
    }
    // Qt replaces the XXXXXX with random characters and deletes the folder when scratch goes out
    // of scope, so a failed open cleans up after itself.
    QTemporaryDir scratch(QString::fromStdString(parent + "/" + kScratchPrefix + "XXXXXX"));
    if (!scratch.isValid()) {
        outcome["error"] = "QRVHandler::open: no scratch folder could be made in " + parent;
        return;
    }
    const std::string buildFolder = Utf8(scratch.path());
    const std::string previousBuildFolder = mBuildFolder;
    mBuildFolder = buildFolder;
    std::string error;
    try {
        error = BuildPackage(*this, filePath, outcome);
    } catch (const std::exception& failure) {
        error = std::string("QRVHandler::open: ") + failure.what() + " in file " + filePath;
    } catch (...) {
        error = "QRVHandler::open: the file could not be read: " + filePath;
    }
    // Reached after success and failure alike, because the catches above let no exception through;
    // otherwise later BuildPath calls would still point into the scratch folder.
    mRootCompartment.reset();
    mBuildFolder = previousBuildFolder;
    if (error.empty()) {
        // sizeof counts the terminating zero, hence the minus 1: 13 - 1 = 12 characters are cut,
        // and "qrv-opening-Ab12Cd" leaves "Ab12Cd" for the aside name "qrv-closing-Ab12Cd".
        const std::string suffix =
            Utf8(QFileInfo(scratch.path()).fileName()).substr(sizeof(kScratchPrefix) - 1);
        // Held for the swap alone, not for the long read before it, so other users of the workbook
        // folder wait only briefly.
        QMutexLocker swapping(&WorkbookManager::WorkbookFolderLock());
        if (ReplaceFolder(buildFolder, workingFolderPath, parent + "/" + kAsidePrefix + suffix)) {
            // The package now belongs to the workbook folder, so scratch must not delete anything
            // on its way out. When the swap fails, removal stays on and the built package goes.
            scratch.setAutoRemove(false);
        } else {
            error = "QRVHandler::open: the opened file could not replace the workbook folder " +
                    workingFolderPath;
        }
    }
    if (!error.empty()) {
        qDebug().noquote() << QString::fromStdString(error);
        // The page step stores its lists even when it refuses the file, and a later step may fail
        // after it. The caller must not get pages whose package was thrown away.
        outcome.erase("workbookPages");
        outcome.erase("workbookJsonPages");
        outcome["error"] = error;
    }
}

// Writes straight to wherever BuildPath points at the time, without a scratch folder or a swap. A
// file whose first page yields no picture is no error: outcome then gets neither imagePath nor
// error.
void QRVHandler::getFirstPageImage(const std::string& filePath, JsonValue& outcome)
{
    if (!outcome.is_object()) {
        outcome = JsonValue::object();
    }
    const QString path = QString::fromStdString(filePath);
    const QFileInfo info(path);
    std::string tooLarge;
    if (!WithinFileCap(info, "getFirstPageImage", filePath, tooLarge)) {
        qDebug().noquote() << QString::fromStdString(tooLarge);
        outcome["error"] = tooLarge;
        return;
    }
    mRootCompartment = std::make_unique<Compartment>();
    // A pipe or a device would block the worker.
    const int status =
        info.isFile() ? mRootCompartment->OpenFile(path, false) : static_cast<int>(Compartment::StatusStream);
    // A missing path ends here too: isFile is false for it, so the status is StatusStream without
    // OpenFile being called.
    if (status != 0) {
        outcome["error"] = "QRVHandler::getFirstPageImage: error opening file " + filePath +
                           ", compartment error " + std::to_string(status);
        mRootCompartment.reset();
        return;
    }
    try {
        TAVIKExperimentCompartment experiment(mRootCompartment.get());
        experiment.SetOwnsCompartment(false);
        TAVIKWorkspaceCompartment workspace(nullptr);
        TAVIKWorkbookCompartment workbook(nullptr);
        TAVIKWorkbookPageCompartment page(nullptr);
        quint32 pages = 0;
        quint32 items = 0;
        std::unique_ptr<ZImage> picture;
        // Each getter fills the wrapper the next one reads from, so the order matters. A failure
        // at any step just leaves picture empty.
        if (experiment.GetWorkspace(workspace) == 0 && workspace.GetWorkbook(workbook) == 0 &&
            workbook.GetPageCount(pages) == 0 && pages > 0 && workbook.GetPage(page) == 0 &&
            page.GetItemCount(items) == 0) {
            for (quint32 j = 1; j <= items; ++j) {
                TAVIKWorkbookItemCompartment item(nullptr);
                TAVIKDisplayCompartment display(nullptr);
                TAVIKImageDisplayCompartment imageDisplay(nullptr);
                if (page.GetItem(item, static_cast<int>(j)) == 0 && item.GetDisplay(display) == 0 &&
                    display.GetImageDisplay(imageDisplay) == 0) {
                    // The first item with an image display ends the search even if its picture
                    // cannot be had. With a graph as item 1 and images as items 2 and 3, only item
                    // 2 is tried.
                    imageDisplay.GetPicture(picture);
                    break;
                }
            }
        }
        if (picture) {
            const std::string name = CacheName(*picture);
            FileManager::createDirectory(BuildPath("/EPUB/images"));
            MoveImage(*picture, BuildPath("/EPUB/images"), name);
            outcome["imagePath"] = FileManager::getFileUrl(WorkbookPath("/EPUB/images/" + name));
        }
    } catch (const std::exception& failure) {
        outcome["error"] =
            std::string("QRVHandler::getFirstPageImage: ") + failure.what() + " in file " + filePath;
    }
    // The wrappers live inside the try block, so they are gone before the compartment they borrow
    // is destroyed.
    mRootCompartment.reset();
}

void QRVHandler::logPictureNotKept(int status, const QString& what)
{
    // An absent picture is no loss.
    if (Compartment::IsDamage(status)) {
        qWarning().noquote() << "QRVHandler:" << what
                             << "could not be kept (its record cannot be read or the disk is full); the file "
                                "opens without it";
    }
}

void QRVHandler::extractCapturedImages(TAVIKWorkbookCompartment& workbook)
{
    TAVIKCapturedImageManagerCompartment list(nullptr);
    quint32 count = 0;
    // Without a readable list no folder or index is written, whereas a list of zero images still
    // gets a toc.json with currentGUID 0 and an empty toc.
    if (workbook.GetCapturedImages(list) != 0 || list.GetImageCount(count) != 0) {
        return;
    }
    const std::string folder = BuildPath("/EPUB/capturedImages");
    // A guid of the file may be the largest int32; the next one is still one more.
    qint64 currentGuid = 0;
    JsonValue toc = JsonValue::array();
    for (quint32 k = 1; k <= count; ++k) {
        TAVIKCapturedImageCompartment captured(nullptr);
        if (list.GetImage(captured, static_cast<int>(k)) != 0) {
            qWarning().noquote() << "QRVHandler: captured image" << k << "of" << count
                                 << "cannot be read; it is left out";
            continue;
        }
        JsonValue entry = JsonValue::object();
        qint32 guid = 0;
        if (captured.GetImageId(guid) == 0) {
            entry["guid"] = guid;
            // Keeps currentGuid one above the largest guid seen, whatever the order: 4, 9, 2 give
            // 5, 10, 10. Negative guids leave it alone, as it starts at 0.
            if (guid >= currentGuid) {
                currentGuid = qint64{guid} + 1;
            }
        }
        ZString name;
        if (captured.GetName(name) == 0) {
            entry["descriptiveName"] = Utf8(name.Text());
        }
        std::unique_ptr<ZImage> picture;
        const int pictureStatus = captured.GetImage(picture);
        if (pictureStatus == 0 && picture) {
            const std::string fileName = CacheName(*picture);
            FileManager::createDirectory(folder);
            MoveImage(*picture, folder, fileName);
            entry["imagePath"] = FileManager::getFileUrl(WorkbookPath("/EPUB/capturedImages/" + fileName));
        } else {
            // The name is added to the log text only when there is one, to help tell the images
            // apart.
            const QString named = name.Text().isEmpty() ? QString() : " (\"" + name.Text() + "\")";
            logPictureNotKept(pictureStatus,
                              QStringLiteral("the picture of captured image %1%2").arg(k).arg(named));
        }
        // An image without a picture keeps its entry, with whichever of guid and name could be
        // read.
        toc.push_back(std::move(entry));
    }
    // Needed again here, since the loop makes the folder only when it has a picture to move.
    FileManager::createDirectory(folder);
    WriteIndex(folder + "/toc.json", {{"currentGUID", currentGuid}, {"toc", std::move(toc)}},
               "QRVHandler::extractCapturedImages write to file failed");
}

void QRVHandler::extractJournals(TAVIKWorkbookCompartment& workbook)
{
    const std::string journalFolder = BuildPath("/EPUB/journal/");
    FileManager::createDirectory(journalFolder);
    TAVIKJournalCompartment journal(nullptr);
    quint32 count = 0;
    // The index names the count as stored; the walk stops at the entries the file holds.
    quint16 storedCount = 0;
    if (workbook.GetJournal(journal) != 0 || journal.GetEntryCount(count) != 0 ||
        journal.GetCompartment()->ReadInt16(0, storedCount) != 0) {
        // A missing or unreadable journal is treated as an empty one, and journal.json is still
        // written below. Both counts are cleared because either may have been filled before the
        // failure.
        count = 0;
        storedCount = 0;
    }
    JsonValue tableOfContents = JsonValue::array();
    for (quint32 i = 0; i < count; ++i) {
        TAVIKJournalEntryCompartment entry(nullptr);
        // Records are numbered from 1, folders and index entries from 0: record 1 goes to
        // journal/0/0.json.
        if (journal.GetEntry(entry, static_cast<int>(i) + 1) != 0) {
            qWarning().noquote() << "QRVHandler: journal entry" << i + 1 << "of" << count
                                 << "cannot be read; it is left out";
            // Skipping leaves a gap instead of renumbering: with the second of three entries
            // unreadable, tableOfContents is [0, 2] and there is no folder 1.
            continue;
        }
        const std::string index = std::to_string(i);
        const std::string entryFolder = journalFolder + index;
        FileManager::createDirectory(entryFolder);
        std::printf("+++++++++ ENTRY FOLDER IS IS : %s\r\n", entryFolder.c_str());
        std::printf("+++++++++ ENTRY PATH IS IS : %s\r\n", (entryFolder + "/" + index + ".json").c_str());
        std::fflush(stdout);
        ZString title;
        ZString date;
        ZString notes;
        // Each text has its own status, so one that cannot be read does not cost the entry the
        // other two.
        const int titleStatus = entry.GetTitle(title);
        const int dateStatus = entry.GetDate(date);
        const int notesStatus = entry.GetNotes(notes);
        WriteIndex(entryFolder + "/" + index + ".json",
                   {{"date", ReadText(dateStatus, date)},
                    {"notes", ReadText(notesStatus, notes)},
                    {"title", ReadText(titleStatus, title)}},
                   "QRVHandler::extractJournals write to file failed");
        std::unique_ptr<ZImage> snapshot;
        const int snapshotStatus = entry.GetSnapshot(snapshot);
        if (snapshotStatus == 0 && snapshot) {
            // Named after the entry instead of its cache file, so entry 0 with a png snapshot gets
            // 0.png beside 0.json.
            MoveImage(*snapshot, entryFolder, index + "." + CacheExtension(*snapshot));
        } else {
            logPictureNotKept(snapshotStatus, QStringLiteral("the snapshot of journal entry %1").arg(i + 1));
        }
        tableOfContents.push_back(i);
    }
    // Written last, so it lists just the entries whose own JSON was written. With a stored count
    // of 5 and 3 entries held, nextJournalId is 5 and tableOfContents is [0, 1, 2].
    WriteIndex(journalFolder + "journal.json",
               {{"nextJournalId", storedCount}, {"tableOfContents", std::move(tableOfContents)}},
               "QRVHandler::extractJournals write to file failed");
}
