// A small program that the shell tests start as a separate process: it plays one instance of the
// program for the single-instance tests, or writes an application log for the log tests.
#include "shell/ApplicationLog.h"
#include "shell/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void Say(const char* text)
{
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

int RunInstance(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    SingleInstanceGuard guard(QStringLiteral("LumoraProbe"), folder);
    if (guard.TryBecomePrimary()) {
        if (!guard.Listen()) {
            Say("not listening");
            return 4;
        }
        QObject::connect(&guard, &SingleInstanceGuard::messageReceived, &app, [&app](const QString& message) {
            std::fprintf(stdout, "received:%s\n", message.toUtf8().constData());
            std::fflush(stdout);
            if (message == QLatin1String("quit")) {
                app.quit();
            }
        });
        Say("primary");
        return app.exec();
    }
    Say("secondary");
    const QString message = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("Wake up!");
    const int timeout = argc > 4 ? std::atoi(argv[4]) : 5000;
    Say(guard.SendMessage(message, timeout) ? "delivered" : "undelivered");
    return 0;
}

int RunLog(int argc, char** argv)
{
    SetApplicationLogPathForTest(QByteArray(argv[2]));
    const bool append = argc > 3 && std::strcmp(argv[3], "append") == 0;
    OpenApplicationLog(append ? ApplicationLogStart::Append : ApplicationLogStart::Fresh);
    if (!IsApplicationLogOpen()) {
        return ApplicationLogOpenError();
    }
    WriteStartBanner(argc, argv);
    qDebug().noquote() << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe6\x97\xa5");
    qDebug().noquote() << "100% of %s and %d";
    std::printf("direct print\n");
    WriteShutdownBanner();
    CloseApplicationLog();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "instance") == 0) {
        return RunInstance(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "log") == 0) {
        return RunLog(argc, argv);
    }
    std::fprintf(stderr,
                 "usage: lumora_shell_probe instance <folder> [message [timeout]] | log <path> [append]\n");
    return 64;
}
