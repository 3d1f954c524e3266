#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class ZCrashReportDatabase;

// Sends the reports that were marked for upload, one after another, as a multipart form post: the
// annotations as fields, then the report and its attachment as files. A report that was sent is
// marked uploaded; one that failed keeps its mark and goes with the next request. Lives on the
// application thread.
class ZCrashReportUploader : public QObject
{
    Q_OBJECT
public:
    using Annotations = QList<QPair<QString, QString>>;

    ZCrashReportUploader(QString databaseFolder, QUrl address, Annotations annotations,
                         QObject* parent = nullptr);

    // Starts sending what is marked, unless a send is already under way.
    void UploadRequested();
    bool IsUploading() const { return mReply != nullptr; }
    const QString& DatabaseFolder() const { return mDatabaseFolder; }
    const QUrl& Address() const { return mAddress; }

private slots:
    void slotUploadFinished();

private:
    void SendNext();

    QString mDatabaseFolder;
    QUrl mAddress;
    Annotations mAnnotations;
    QNetworkAccessManager* mNetworkAccess; // Qt child
    QNetworkReply* mReply = nullptr;       // the post under way
    QString mSendingUuid;
    QList<QString> mQueue;
    bool mAskedAgain = false; // a request came in while a send was under way
};
