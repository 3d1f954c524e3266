#include "files/dialogs/ZQtFileDialogProvider.h"

#include "support/QtPrinters.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Plays the user: the dialog runs its own event loop on the GUI thread, so a timer of that thread
// finds it there and closes it.
class DialogUser
{
public:
    explicit DialogUser(std::function<void(QFileDialog&)> act) : mAct(std::move(act))
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this]() {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog != nullptr && !mActed) {
                mActed = true;
                mThread = dialog->thread();
                mAct(*dialog);
            }
        });
        mTimer.start(5);
    }
    QThread* mThread = nullptr;

private:
    std::function<void(QFileDialog&)> mAct;
    QTimer mTimer;
    bool mActed = false;
};

// Runs the provider on a worker, as a request would, and waits for its answer.
QString ShowFromWorker(ZQtFileDialogProvider& provider, const ZFileDialogOptions& options)
{
    QString answer = "unset";
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> worker(QThread::create([&]() {
        answer = provider.Show(options);
        done = true;
    }));
    worker->start();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 20000));
    worker->wait();
    return answer;
}

TEST(QtFileDialogTest, DialogOfAWorkerRunsOnTheGuiThread)
{
    ZQtFileDialogProvider provider;
    ZFileDialogOptions options;
    options.save = true;
    options.title = "Save";
    options.initialFolder = QDir::tempPath();
    options.fileName = "lab.qrvlab";
    options.filters = {{"TAVIKlab", {"*.qrvlab"}}};
    const QString chosen = QDir::tempPath() + "/lumora-dialog-test-choice.qrvlab";
    QString title;
    QStringList filters;
    DialogUser user([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        filters = dialog.nameFilters();
        dialog.selectFile(chosen);
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(ShowFromWorker(provider, options), chosen);
    EXPECT_EQ(user.mThread, QApplication::instance()->thread());
    EXPECT_EQ(title, "Save");
    EXPECT_EQ(filters, QStringList{"TAVIKlab (*.qrvlab *.QRVLAB)"});
}

TEST(QtFileDialogTest, CancelledDialogAnswersEmpty)
{
    ZQtFileDialogProvider provider;
    DialogUser user([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(ShowFromWorker(provider, ZFileDialogOptions()), "");
}

} // namespace
