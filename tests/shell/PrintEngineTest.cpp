#include "shell/ZPrintEngine.h"
#include "support/LogCapture.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Answers the print dialog with a PDF file instead of a printer.
class PdfDialog : public IPrintDialogProvider
{
public:
    explicit PdfDialog(QString path, int* shown) : mPath(std::move(path)), mShown(shown) {}
    bool Exec(QPrinter& printer, QWidget*, const QString&) override
    {
        ++*mShown;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(mPath);
        printer.setResolution(96);
        return true;
    }

private:
    QString mPath;
    int* mShown;
};

class PrintEngineTest : public ::testing::Test
{
protected:
    PrintEngineTest()
        : pdf(dir.filePath(QStringLiteral("journal.pdf"))), engine(std::make_unique<PdfDialog>(pdf, &shown))
    {
        QObject::connect(&engine, &ZPrintEngine::jobEnded, [this](bool complete) {
            ended = true;
            this->complete = complete;
        });
    }

    bool Print(const QString& html)
    {
        engine.PrintReport(html);
        return WaitFor([&] { return ended; }, 60000);
    }

    int PdfPages() const
    {
        QFile file(pdf);
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        // Each page object of the PDF writer's output.
        return file.readAll().count("/Type /Page\n");
    }

    QTemporaryDir dir;
    QString pdf;
    int shown = 0;
    ZPrintEngine engine;
    bool ended = false;
    bool complete = false;
};

const QString kHead =
    QStringLiteral("<html><head><style>div.page{width:600px;height:300px}</style></head><body>");
const QString kTail = QStringLiteral("</body></html>");

TEST_F(PrintEngineTest, EachPageMarkerStartsAPrinterPage)
{
    LogCapture log;
    ASSERT_TRUE(Print(kHead +
                      QStringLiteral("<div class=\"page\">one</div><div class=\"page\">two</div>"
                                     "<div class=\"page\">three</div>") +
                      kTail));
    EXPECT_TRUE(complete) << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(PdfPages(), 3);
    EXPECT_EQ(log.Count(QStringLiteral("Print Scaling is")), 3);
}

TEST_F(PrintEngineTest, AJournalWithoutMarkersIsOnePage)
{
    ASSERT_TRUE(Print(kHead + QStringLiteral("<p>all of it</p><p>in one</p>") + kTail));
    EXPECT_TRUE(complete);
    EXPECT_EQ(PdfPages(), 1);
}

TEST_F(PrintEngineTest, BadlyFormedJournalPrintsNothing)
{
    struct Case
    {
        QString html;
    } const cases[] = {
        {QStringLiteral("<html><p>no body</p></html>")},
        {QStringLiteral("<html><BODY><p>x</p></BODY></html>")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        engine.PrintReport(c.html);
        EXPECT_TRUE(log.Contains(QStringLiteral("Badly Formed HTML in")));
        EXPECT_FALSE(engine.IsPrinting());
    }
    EXPECT_EQ(shown, 0) << "no printer is asked for";
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintEngineTest, APageThatCannotBeMeasuredInTimeStopsTheJob)
{
    LogCapture log;
    engine.SetMeasureTimeLimit(0);
    ASSERT_TRUE(Print(kHead + QStringLiteral("<p>never measured</p>") + kTail));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(engine.IsPrinting());
    EXPECT_TRUE(log.Contains(QStringLiteral("Print widget has no size - unable to print")));
}

TEST(PrintScale, LargestScaleThatFits)
{
    struct Case
    {
        QSize view;
        QSize page;
        double scale;
    } const cases[] = {
        {{2000, 500}, {1000, 1400}, 0.5},
        {{2000, 4200}, {1000, 1400}, 1.0 / 3.0},
        {{500, 700}, {1000, 1400}, 2.0},
        {{0, 700}, {1000, 1400}, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ZPrintEngine::PrintScale(c.view, c.page), c.scale);
    }
}

} // namespace
