// A small program that the shell tests start as a separate process: it plays one instance of the
// program for the single-instance tests (under its own lock name or the program's), writes an
// application log for the log tests, or starts the engine in the user's locale of its environment and
// writes what it formats.
#include "core/ThreadTestTools.h"
#include "core/format/ZNumberFormatter.h"
#include "core/format/ZTimeFormatter.h"
#include "core/json/Json.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/page/JavascriptText.h"
#include "core/strings/ZLocalizedStrings.h"
#include "core/threads/ZCallback.h"
#include "shell/ApplicationLog.h"
#include "shell/DataEngineController.h"
#include "shell/SingleInstanceGuard.h"
#include "support/CommaDecimalLocale.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

void Say(const char* text)
{
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

// id: the lock and socket name; the program's own name stands in for a running program.
int RunInstance(int argc, char** argv, const QString& id)
{
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    SingleInstanceGuard guard(id, folder);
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
    // A second start leaves its one line and nothing else.
    if (argc > 3 && std::strcmp(argv[3], "second") == 0) {
        QCoreApplication app(argc, argv);
        return AppendSecondStartLine(QStringLiteral("Lumora is already running, exiting...")) ? 0 : 1;
    }
    OpenApplicationLog();
    if (!IsApplicationLogOpen()) {
        return ApplicationLogOpenError();
    }
    WriteStartBanner(argc, argv);
    // "flood <lines> <characters> <threads>": that many numbered lines of that length from each thread
    // at once, then one password.
    if (argc > 6 && std::strcmp(argv[3], "flood") == 0) {
        const int lines = std::atoi(argv[4]);
        const int length = std::atoi(argv[5]);
        std::vector<std::thread> threads;
        for (int t = 0; t < std::atoi(argv[6]); ++t) {
            threads.emplace_back([=] {
                for (int i = 0; i < lines; ++i) {
                    const QString number = QStringLiteral("line %1-%2 ").arg(t).arg(i);
                    qDebug().noquote()
                        << number + QString(std::max(0, length - number.size()), QLatin1Char('x'));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        qDebug().noquote() << "--proxy-server=lab:pw-value-1@proxy:8080";
    }
    qDebug().noquote() << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xe6\x97\xa5");
    qDebug().noquote() << "100% of %s and %d";
    std::printf("direct print\n");
    WriteShutdownBanner();
    CloseApplicationLog();
    return 0;
}

void SayValue(const char* name, const QString& value)
{
    // On a line of its own: the engine prints some notices without a line end.
    std::fprintf(stdout, "\n%s=%s\n", name, value.toUtf8().constData());
    std::fflush(stdout);
}

// Starts the engine from the program folder given, as the main window does, with the C library's
// numbers in a decimal comma; writes one "name=text" line per formatted value.
int RunEngine(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // After the application object, whose setlocale would undo it.
    CommaDecimalLocale comma;
    if (!comma.IsActive()) {
        SayValue("error", comma.Error());
        return 3;
    }
    char cText[16];
    std::snprintf(cText, sizeof cText, "%.1f", 1.5);
    SayValue("c-library", QString::fromLatin1(cText));

    DataEngineController::SetApplicationFolder(QString::fromLocal8Bit(argv[2]));
    DataEngineController::CreateInstance();
    if (!WaitFor([] { return DataEngineController::IsEngineStarted(); }, 30000)) {
        SayValue("error", QStringLiteral("the engine did not start"));
        return 4;
    }
    std::atomic<bool> done{false};
    DataEngineController::PostWork(ZCallback(new ProbeWork([&done] {
        ZNumberFormatter number(1234.5, ZNumberFormatter::kFixedDecimals, 2);
        SayValue("user-number", number.Format(1234.5));
        SayValue("user-time", ZTimeFormatter(0, 3).FormatElapsed(65250));
        const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
        SayValue("argument-separator", locale.GetFunctionArgumentSeparator());
        int primary = 0;
        int sub = 0;
        ZLocalizedStrings::GetSystemUiLanguage(primary, sub);
        SayValue("ui-language", QStringLiteral("%1 %2").arg(primary).arg(sub));
        SayValue("page-number", JsNumber(1234.5));
        std::string json;
        WriteJson(JsonValue::array({1234.5, 0.25}), json);
        SayValue("json", QString::fromStdString(json));
        done = true;
    })));
    const bool finished = WaitFor([&done] { return done.load(); }, 30000);
    DataEngineController::DestroyInstance();
    return finished ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "engine") == 0) {
        return RunEngine(argc, argv);
    }
    if (argc >= 3 && std::strcmp(argv[1], "instance") == 0) {
        return RunInstance(argc, argv, QStringLiteral("LumoraProbe"));
    }
    if (argc >= 3 && std::strcmp(argv[1], "program") == 0) {
        return RunInstance(argc, argv, QStringLiteral("Lumora"));
    }
    if (argc >= 3 && std::strcmp(argv[1], "log") == 0) {
        return RunLog(argc, argv);
    }
    std::fprintf(
        stderr,
        "usage: lumora_shell_probe instance|program <folder> [message [timeout]] | log <path> [second] | "
        "engine <program folder>\n");
    return 64;
}
