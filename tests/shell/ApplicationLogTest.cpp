#include "ProcessTools.h"

#include "shell/ApplicationLog.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kProbe = QStringLiteral(LUMORA_SHELL_PROBE);

// Every text must be in the log (present) or none of them (absent).
void ExpectInLog(const QByteArray& log, std::initializer_list<const char*> texts, bool present = true)
{
    for (const char* text : texts) {
        EXPECT_EQ(log.contains(text), present) << text;
    }
}

// Runs the probe that opens the log at the path, writes its banners and a few lines, and ends.
int WriteLog(const QString& path, const QProcessEnvironment& env,
             const QString& mode = QStringLiteral("fresh"))
{
    ChildProcess probe(kProbe, {QStringLiteral("log"), path, mode}, env);
    EXPECT_TRUE(probe.WaitForExit());
    return probe.ExitCode();
}

TEST(ApplicationLog, BannersFrameTheRunAndMessagesAreLatin1Lines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LumoraLog.Txt"));
    ASSERT_EQ(WriteLog(path, QProcessEnvironment::systemEnvironment()), 0);
    const QByteArray log = ReadAll(path);

    EXPECT_EQ(log.count("------------------------------------------------\n"), 3);
    ExpectInLog(log, {"Lumora version:  \"0.", "Command line arguments:\n", "End of arguments:\n",
                      "Environment:\n", "Process ID: ", "Lumora shutting down ", "direct print\n"});
    // Latin-1 letters stay, others become "?"; the text is never used as a format.
    ExpectInLog(log, {"Gr\xfc\xdf ? ?\n", "100% of %s and %d\n"});
}

TEST(ApplicationLog, TheBannerNamesTheSystemItRunsOnAndTheCompilerItWasBuiltWith)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LumoraLog.Txt"));
    ASSERT_EQ(WriteLog(path, QProcessEnvironment::systemEnvironment()), 0);
    const QByteArray log = ReadAll(path);
    EXPECT_TRUE(log.contains("Operating system:  \"" + QSysInfo::prettyProductName().toLatin1() + "\"\n"));
    EXPECT_TRUE(log.contains("Kernel:  \"" + QSysInfo::kernelType().toLatin1() + "\" \"" +
                             QSysInfo::kernelVersion().toLatin1() + "\""));
    // The test and the program come from one build.
    const int compiler = log.indexOf("\nCompiler:  ");
    ASSERT_GE(compiler, 0);
    EXPECT_TRUE(log.mid(compiler + 1, log.indexOf('\n', compiler + 1) - compiler - 1).endsWith(__VERSION__));
    ExpectInLog(log, {"Windows", "MS compiler"}, false);
}

TEST(ApplicationLog, SecretLookingValuesAreLeftOutAndThePathIsSplit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LumoraLog.Txt"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MY_API_TOKEN"), QStringLiteral("tok-value-1"));
    env.insert(QStringLiteral("db_password"), QStringLiteral("pw-value-2"));
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("auth-value-3"));
    env.insert(QStringLiteral("PLAIN_SETTING"), QStringLiteral("plain-value=with-equals"));
    env.insert(QStringLiteral("PATH"), QStringLiteral("/first/bin:/second/bin"));
    env.insert(QStringLiteral("PATHLIKE"), QStringLiteral("/x:/y"));
    ASSERT_EQ(WriteLog(path, env), 0);
    const QByteArray log = ReadAll(path);

    ExpectInLog(log, {"\"MY_API_TOKEN\"", "\"db_password\""});
    ExpectInLog(log, {"tok-value-1", "pw-value-2", "auth-value-3"}, false);
    // A value is shown up to its first "="; the path one element per line, a look-alike name on one.
    ExpectInLog(log, {"\"plain-value\"\n", "\"/first/bin\"\n", "\"/second/bin\"\n", "\"/x:/y\"\n"});
}

TEST(ApplicationLog, FreshStartEmptiesTheFileAppendKeepsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LumoraLog.Txt"));
    const auto seed = [&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line of the running instance\n");
    };
    seed();
    ASSERT_EQ(WriteLog(path, QProcessEnvironment::systemEnvironment(), QStringLiteral("append")), 0);
    QByteArray log = ReadAll(path);
    EXPECT_TRUE(log.startsWith("line of the running instance\n"));
    EXPECT_TRUE(log.contains("Lumora shutting down "));

    seed();
    ASSERT_EQ(WriteLog(path, QProcessEnvironment::systemEnvironment()), 0);
    log = ReadAll(path);
    EXPECT_FALSE(log.contains("line of the running instance"));
    EXPECT_TRUE(log.contains("Lumora shutting down "));
}

TEST(ApplicationLog, AFileThatCannotBeOpenedGivesANonZeroCode)
{
    QTemporaryDir dir;
    // A plain file stands where the log's folder should be.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath(QStringLiteral("blocker/LumoraLog.Txt"));
    EXPECT_NE(WriteLog(path, QProcessEnvironment::systemEnvironment()), 0);
}

TEST(ApplicationLog, SecretNames)
{
    struct Case
    {
        const char* name;
        bool secret;
    } const cases[] = {{"GITHUB_TOKEN", true},
                       {"AWS_SECRET_ACCESS_KEY", true},
                       {"Password", true},
                       {"GPG_KEY_ID", true},
                       {"CREDENTIALS_FILE", true},
                       {"XAUTHORITY", true},
                       {"HOME", false},
                       {"LANG", false},
                       {"PATH", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsSecretEnvironmentName(QLatin1String(c.name)), c.secret) << c.name;
    }
}

} // namespace
