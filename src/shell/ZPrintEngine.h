#pragma once

#include "shell/IPrintDialogProvider.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class PrintPageView;
class QPainter;
class QPrinter;

// Prints the page's journal: splits the HTML at the page markers, renders each page in a hidden
// web view at its full document size and paints it, scaled to fit and centred, onto one printer
// page. Loading, measuring and drawing are asynchronous; one job runs at a time.
class ZPrintEngine : public QWidget
{
    Q_OBJECT
public:
    explicit ZPrintEngine(std::unique_ptr<IPrintDialogProvider> dialogs = CreatePrintDialogProvider());
    ~ZPrintEngine() override;

    void PrintReport(const QString& journalHtml);
    bool IsPrinting() const { return mPrinter != nullptr && mPainter != nullptr; }
    void SetMeasureTimeLimit(int milliseconds) { mMeasureTimeLimitMs = milliseconds; }

    // The largest scale at which a view of that size fits the page.
    static double PrintScale(const QSize& view, const QSize& page);

    static constexpr int kDefaultMeasureTimeLimitMs = 30000;

signals:
    void printFinished();
    // Emitted when a job ends, printed in full or stopped early; for whoever waits for it.
    void jobEnded(bool complete);

private slots:
    void onPrintWidgetLoadFinished(bool ok);
    void onPrintWidgetResized(QSize newSize);
    void onPrintWidgetRedrawn();
    void onPrintWidgetFinished();

private:
    void PrintNextPage();
    PrintPageView* CreatePageView(const QString& pageHtml);
    // The page's document size, waited for with a time limit; empty when it has none.
    QSize MeasureDocument(PrintPageView* view);
    void EndJob(bool complete);

    std::unique_ptr<IPrintDialogProvider> mDialogs;
    QPrinter* mPrinter = nullptr;       // owned while a job runs
    QPainter* mPainter = nullptr;       // owned while a job runs
    PrintPageView* mPageView = nullptr; // owned, null between pages
    QString mJournal;
    QString mHead;
    QString mTail;
    int mPosition = 0;
    int mBodyEnd = 0;
    int mMeasureTimeLimitMs = kDefaultMeasureTimeLimitMs;
};
