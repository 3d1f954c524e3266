/*
 * Shows file dialogs and error boxes for callers on any thread. Both public methods pack their
 * work into a lambda and hand it to RunOnGuiThread, which runs it directly or queues it to the GUI
 * thread and blocks. The lambdas capture by reference, which holds only because the caller's frame
 * outlives the wait.
 */
#include "files/dialogs/ZQtFileDialogProvider.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <functional>

namespace {
// Runs the work on the GUI thread and waits for it; false when there is no GUI application.
bool RunOnGuiThread(const std::function<void()>& work)
{
    QApplication* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        return false;
    }
    // A blocking queued call to the own thread would deadlock, so the work runs directly here.
    if (QThread::currentThread() == application->thread()) {
        work();
        return true;
    }
    return QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

// Filter patterns in both cases: file names on this system are case-sensitive.
QString FilterText(const ZFileDialogFilter& filter)
{
    QStringList patterns;
    for (const QString& pattern : filter.patterns) {
        for (const QString& form : {pattern.toLower(), pattern.toUpper()}) {
            // A pattern without letters, such as "*", has two equal forms and is listed once.
            if (!patterns.contains(form)) {
                patterns << form;
            }
        }
    }
    // Patterns {"*.dfu"} with the description "Firmware" give "Firmware (*.dfu *.DFU)".
    return filter.description + " (" + patterns.join(' ') + ")";
}
} // namespace

QString ZQtFileDialogProvider::Show(const ZFileDialogOptions& options)
{
    QString chosen;
    RunOnGuiThread([&options, &chosen]() {
        QFileDialog dialog(nullptr, options.title, options.initialFolder);
        dialog.setAcceptMode(options.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(options.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        QStringList filters;
        for (const ZFileDialogFilter& filter : options.filters) {
            filters << FilterText(filter);
        }
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            dialog.selectNameFilter(filters.first());
        }
        if (!options.fileName.isEmpty()) {
            dialog.selectFile(options.fileName);
        }
        // A cancelled dialog leaves chosen empty, which is the caller's sign that no file was
        // picked.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().first();
        }
    });
    return chosen;
}

void ZQtFileDialogProvider::ShowError(const QString& title, const QString& text)
{
    RunOnGuiThread([&title, &text]() { QMessageBox::critical(nullptr, title, text); });
}
