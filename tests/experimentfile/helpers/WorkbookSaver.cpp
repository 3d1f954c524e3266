// Saves one session's workbook to one file over and over, its content alternating between two prepared
// folders, so a test can kill it in the middle of a save:
// workbook_saver <root of the standard folders> <target file> <folder A> <folder B> [saves, 0 forever]
// Each prepared folder holds an "EPUB" tree; before every save it becomes the workbook folder's content.
// Prints "saving <folder name>" before a save and "saved <folder name>" once the save returned true.
#include "experimentfile/WorkbookManager.h"
#include "files/FileAdapter.h"
#include "files/FileManager.h"
#include "platform/folders/ZRootedKnownFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: workbook_saver <root> <target> <folder A> <folder B> [saves]\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const char* folder : {"documents", "data", "config", "cache", "home", "program", "work"}) {
        QDir(root).mkpath(QString::fromLatin1(folder));
    }
    FileAdapter::GetInstance()->SetKnownFolders(std::make_shared<ZRootedKnownFolders>(root));
    const std::string target = argv[2];
    const std::string variants[] = {argv[3], argv[4]};
    const long saves = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 0;

    WorkbookManager* manager = GetWorkbookManagerForSession(QStringLiteral("saver"));
    if (manager == nullptr) {
        return 3;
    }
    for (long done = 0; saves <= 0 || done < saves; ++done) {
        const std::string& variant = variants[done % 2];
        const std::string name = QFileInfo(QString::fromStdString(variant)).fileName().toStdString();
        manager->clearWorkingFolder();
        if (!FileManager::copy(variant + "/EPUB", manager->GetWorkbookFolder() + "/EPUB")) {
            std::fprintf(stderr, "could not copy %s\n", variant.c_str());
            return 4;
        }
        std::printf("saving %s\n", name.c_str());
        std::fflush(stdout);
        if (!manager->saveExperiment(target, false, "1")) {
            std::fprintf(stderr, "save of %s failed\n", name.c_str());
            return 5;
        }
        std::printf("saved %s\n", name.c_str());
        std::fflush(stdout);
    }
    return 0;
}
