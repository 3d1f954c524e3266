// "QRVHandler"'s "open" and "getFirstPageImage" through the dispatcher on a started engine: the shapes
// of their replies, one reply for every request, and a file that cannot be read leaves the session's
// workbook folder as it was.
#include "WorkbookSessionRequests.h"

#include "experimentfile/QRVHandler.h"
#include "experimentfile/qrvhandler/QrvFirstPageFile.h"
#include "files/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace qrv_open_requests_test {

class QRVOpenRequestsTest : public WorkbookSessionFixture
{
protected:
    QRVOpenRequestsTest() : WorkbookSessionFixture("qrvopen") {}

    JsonValue Qrv(const char* method, const JsonValue& params)
    {
        return Ask("QRVHandler", method, params, mSession.c_str());
    }
    std::string WriteFile(const std::string& name, const QByteArray& bytes)
    {
        const std::string path = Work(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()));
        EXPECT_TRUE(RawCompartmentWriter::WriteFile(QString::fromStdString(path), bytes));
        return path;
    }
};

TEST_F(QRVOpenRequestsTest, TheHandlerWorksInTheSessionsWorkbookFolder)
{
    EXPECT_EQ(QRVHandler(mSession).workingFolderPath, mManager->GetWorkbookFolder());
}

TEST_F(QRVOpenRequestsTest, OpenOfAFileThatCannotBeReadAnswersItsErrorAndKeepsTheWorkbook)
{
    const std::string marker = Config("kept.json");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mManager->GetConfigFolder())));
    ASSERT_TRUE(FileManager::write(marker, "{}"));
    const std::string missing = Work("missing.qrv");
    const std::string garbage = WriteFile("garbage.qrv", "not a compartment file");
    struct Case
    {
        const char* what;
        JsonValue params;
        JsonValue result;
    };
    const Case cases[] = {
        {"a missing file",
         {{"filePath", missing}, {"appVersion", "5.1"}},
         {{"error", "QRVHandler::open: error opening file " + missing + ", error code 2"}}},
        {"no compartment file",
         {{"filePath", garbage}, {"appVersion", "5.1"}},
         {{"error",
           "QRVHandler::open: error initilizing compartment for file " + garbage + ", compartment error 1"}}},
        {"no application version", {{"filePath", garbage}}, JsonValue()},
        {"a path that is no text", {{"filePath", 7}, {"appVersion", "5.1"}}, JsonValue()},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(Qrv("open", item.params), item.result);
        EXPECT_TRUE(FileManager::exists(marker));
    }
    // Nothing is left beside the workbook folder.
    const QDir korvo(QFileInfo(QString::fromStdString(mManager->GetWorkbookFolder())).path());
    for (const QString& name : korvo.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        EXPECT_FALSE(name.startsWith("qrv-")) << name.toStdString();
    }
}

TEST_F(QRVOpenRequestsTest, FirstPageImageAnswersTheBarePictureUrlErrorOrNull)
{
    using QrvFirstPageFile::FirstPageFile;
    const std::string third = WriteFile("third.qrv", FirstPageFile({false, false, true}));
    const std::string none = WriteFile("none.qrv", FirstPageFile({false}));
    const std::string garbage = WriteFile("garbage.qrv", "no");

    const JsonValue url = Qrv("getFirstPageImage", {{"filePath", third}});
    ASSERT_TRUE(url.is_string()) << url.dump();
    const QString local = QUrl(QString::fromStdString(url.get<std::string>())).toLocalFile();
    EXPECT_EQ(QFileInfo(local).path(), QDir::cleanPath(QString::fromStdString(mManager->GetImagesFolder())));
    QFile picture(local);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), QrvFirstPageFile::kPng + "2");

    EXPECT_EQ(Qrv("getFirstPageImage", {{"filePath", none}}), JsonValue());
    EXPECT_EQ(Qrv("getFirstPageImage", {{"filePath", garbage}}),
              "QRVHandler::getFirstPageImage: error opening file " + garbage + ", compartment error 1");
    EXPECT_EQ(Qrv("getFirstPageImage", JsonValue::object()), JsonValue());
}

} // namespace qrv_open_requests_test
