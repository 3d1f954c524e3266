#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <QtGlobal>

// Collects every message that goes through Qt's message handler while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList Lines() const;
    bool Contains(const QString& text) const;
    int Count(const QString& text) const;

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex mLock;
    QStringList mLines;
    QtMessageHandler mPrevious;
};
