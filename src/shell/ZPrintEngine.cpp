#include "shell/ZPrintEngine.h"

#include "files/FileAdapter.h"
#include "shell/PrintPageView.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 kMeasureRetryMs = 1000;

const QString kBodyStart = QStringLiteral("<body>");
const QString kBodyEnd = QStringLiteral("</body>");
const QString kPageMarker = QStringLiteral("<div class=\"page\">");

class QtPrintDialogProvider : public IPrintDialogProvider
{
public:
    bool Exec(QPrinter& printer, QWidget* parent, const QString& title) override
    {
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowTitle(title);
        return dialog.exec() == QDialog::Accepted;
    }
};

// Relative addresses in a journal page resolve against the session folders' parent.
QString PrintBaseFolder()
{
    return QString::fromStdString(FileAdapter::GetInstance()->getTempPath());
}

} // namespace

std::unique_ptr<IPrintDialogProvider> CreatePrintDialogProvider()
{
    return std::make_unique<QtPrintDialogProvider>();
}

ZPrintEngine::ZPrintEngine(std::unique_ptr<IPrintDialogProvider> dialogs)
    : QWidget(nullptr), mDialogs(std::move(dialogs))
{
    connect(this, &ZPrintEngine::printFinished, this, &ZPrintEngine::onPrintWidgetFinished,
            Qt::QueuedConnection);
}

ZPrintEngine::~ZPrintEngine()
{
    EndJob(false);
}

double ZPrintEngine::PrintScale(const QSize& view, const QSize& page)
{
    if (view.width() <= 0 || view.height() <= 0) {
        return 1.0;
    }
    return std::min(static_cast<double>(page.width()) / view.width(),
                    static_cast<double>(page.height()) / view.height());
}

void ZPrintEngine::EndJob(bool complete)
{
    const bool running = mPrinter != nullptr || mPainter != nullptr || mPageView != nullptr;
    if (mPageView != nullptr) {
        mPageView->hide();
        delete mPageView;
        mPageView = nullptr;
    }
    // The painter ends before its printer goes; a job stopped early prints nothing more.
    if (mPainter != nullptr) {
        if (!complete) {
            mPrinter->abort();
        }
        mPainter->end();
        delete mPainter;
        mPainter = nullptr;
    }
    delete mPrinter;
    mPrinter = nullptr;
    if (running) {
        emit jobEnded(complete);
    }
}

void ZPrintEngine::PrintReport(const QString& journalHtml)
{
    if (IsPrinting()) {
        qWarning() << "ZPrintEngine::PrintReport: a journal is still printing";
        return;
    }
    EndJob(false);
    mJournal = journalHtml;
    mHead.clear();
    mTail.clear();

    // A journal that cannot be split is refused before a printer is asked for, so that no blank
    // page comes out of it.
    const int start = mJournal.indexOf(kBodyStart, 0, Qt::CaseInsensitive);
    const int bodyEnd =
        start < 0 ? -1 : mJournal.indexOf(kBodyEnd, start + kBodyStart.size(), Qt::CaseSensitive);
    if (start < 0 || bodyEnd < 0) {
        qDebug() << "Badly Formed HTML in"
                 << "ZPrintEngine::PrintReport";
        return;
    }

    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setColorMode(QPrinter::Color);
    printer->setPageOrientation(QPageLayout::Portrait);
    if (!mDialogs->Exec(*printer, this, tr("Print Journal"))) {
        return;
    }
    mPrinter = printer.release();
    mPainter = new QPainter(mPrinter);

    mPosition = start + kBodyStart.size();
    mHead = mJournal.left(mPosition);
    mBodyEnd = bodyEnd;
    mTail = mJournal.mid(mBodyEnd);
    PrintNextPage();
}

void ZPrintEngine::PrintNextPage()
{
    int pageEnd = mJournal.indexOf(kPageMarker, mPosition + kPageMarker.size(), Qt::CaseSensitive);
    if (pageEnd < 0 || pageEnd > mBodyEnd) {
        pageEnd = mBodyEnd;
    }
    const QString pageHtml = mHead + mJournal.mid(mPosition, pageEnd - mPosition) + mTail;
    mPageView = CreatePageView(pageHtml);
    mPosition = pageEnd;
}

PrintPageView* ZPrintEngine::CreatePageView(const QString& pageHtml)
{
    const QUrl base = QUrl::fromLocalFile(PrintBaseFolder());
    auto* view = new PrintPageView;
    view->move(10, 0);
    QWebEngineSettings* settings = view->settings();
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    // The program ends with its main window, whatever page is printing.
    view->setAttribute(Qt::WA_QuitOnClose, false);
    view->setHtml(pageHtml, base);
    connect(view->page(), &QWebEnginePage::loadFinished, this, &ZPrintEngine::onPrintWidgetLoadFinished,
            Qt::QueuedConnection);
    connect(view, &PrintPageView::resizeSignal, this, &ZPrintEngine::onPrintWidgetResized,
            Qt::QueuedConnection);
    connect(view, &PrintPageView::redrawSignal, this, &ZPrintEngine::onPrintWidgetRedrawn,
            Qt::QueuedConnection);
    view->show();
    return view;
}

QSize ZPrintEngine::MeasureDocument(PrintPageView* view)
{
    // The answers may come after we gave up; they then land in state that outlives this call.
    struct Measure
    {
        int width = 0;
        int height = 0;
        int answers = 0;
        QEventLoop* loop = nullptr;
    };
    QDeadlineTimer deadline(mMeasureTimeLimitMs);
    bool logged = false;
    // A document that is not laid out yet reports 0: ask again until it has a size or time is up.
    while (mPageView == view && !deadline.hasExpired()) {
        auto measure = std::make_shared<Measure>();
        const auto answer = [measure](int Measure::*field) {
            return [measure, field](const QVariant& value) {
                measure.get()->*field = value.toInt();
                if (++measure->answers == 2 && measure->loop != nullptr) {
                    measure->loop->quit();
                }
            };
        };
        view->page()->runJavaScript(QStringLiteral("document.documentElement.scrollWidth;"),
                                    answer(&Measure::width));
        view->page()->runJavaScript(QStringLiteral("document.documentElement.scrollHeight;"),
                                    answer(&Measure::height));
        QEventLoop loop;
        measure->loop = &loop;
        if (measure->answers < 2) {
            // A question that got lost (the page was still settling) is asked again after a while.
            const qint64 wait = qMin<qint64>(kMeasureRetryMs, qMax<qint64>(1, deadline.remainingTime()));
            QTimer::singleShot(static_cast<int>(wait), &loop, &QEventLoop::quit);
            loop.exec();
        }
        measure->loop = nullptr;
        if (measure->width > 0 && measure->height > 0) {
            return QSize(measure->width, measure->height);
        }
        if (!logged) {
            qDebug() << "waiting for resize";
            logged = true;
        }
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return QSize();
}

void ZPrintEngine::onPrintWidgetLoadFinished(bool ok)
{
    PrintPageView* view = mPageView;
    if (view == nullptr || sender() != view->page()) {
        return;
    }
    if (!ok) {
        qDebug() << "Print widget load failed - unable to print";
        EndJob(false);
        return;
    }
    qDebug().noquote() << QStringLiteral("Original journal print widget width is %1, height is %2")
                              .arg(view->width())
                              .arg(view->height());

    const QSize size = MeasureDocument(view);
    // The job may have been ended while we waited.
    if (mPageView != view) {
        return;
    }
    if (size.isEmpty()) {
        qWarning() << "Print widget has no size - unable to print";
        EndJob(false);
        return;
    }
    view->loaded = true;
    qDebug().noquote() << QStringLiteral("resizing journal print widget to width= %1, height= %2")
                              .arg(size.width())
                              .arg(size.height());
    if (view->size() == size) {
        // Already that size: no resize event will come, so take the step it would have started.
        view->resized = true;
        QMetaObject::invokeMethod(this, "onPrintWidgetResized", Qt::QueuedConnection, Q_ARG(QSize, size));
    } else {
        view->resize(size);
    }
}

void ZPrintEngine::onPrintWidgetResized(QSize)
{
    if (mPageView == nullptr || !mPageView->resized) {
        return;
    }
    mPageView->update();
    mPageView->redrawn = true;
    QTimer::singleShot(500, this, &ZPrintEngine::onPrintWidgetRedrawn);
}

void ZPrintEngine::onPrintWidgetRedrawn()
{
    if (mPageView == nullptr || !mPageView->redrawn || mPainter == nullptr) {
        return;
    }
    const int w = mPageView->width();
    const int h = mPageView->height();
    const QPageLayout layout = mPrinter->pageLayout();
    const QRect page = layout.paintRectPixels(mPrinter->resolution());
    const QRect paper = layout.fullRectPixels(mPrinter->resolution());
    const int pw = page.width();
    const int ph = page.height();
    const double s = PrintScale(QSize(w, h), QSize(pw, ph));
    qDebug().noquote() << QStringLiteral("JournalView (%1x%2), Print Scaling is %3 ").arg(w).arg(h).arg(s);

    mPainter->save();
    mPainter->translate(paper.x() + pw / 2, paper.y() + ph / 2);
    mPainter->scale(s, s);
    mPainter->translate(-(w / 2), -(h / 2));
    mPageView->render(mPainter, QPoint(0, 0), QRegion(),
                      QWidget::DrawWindowBackground | QWidget::DrawChildren);
    mPainter->restore();
    onPrintWidgetFinished();
}

void ZPrintEngine::onPrintWidgetFinished()
{
    if (mPageView != nullptr) {
        mPageView->hide();
        delete mPageView;
        mPageView = nullptr;
    }
    if (mPainter == nullptr) {
        return;
    }
    const int next = mJournal.indexOf(kPageMarker, mPosition, Qt::CaseSensitive);
    if (next >= 0 && next < mBodyEnd) {
        mPrinter->newPage();
        PrintNextPage();
        return;
    }
    EndJob(true);
}
