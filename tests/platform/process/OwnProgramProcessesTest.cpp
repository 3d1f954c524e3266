#include "platform/process/OwnProgramProcesses.h"
#include "platform/process/ProgramPidFile.h"

#include "support/FullDiskGuard.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Ends what a failed test left running.
struct OwnProcessGuard
{
    qint64 pid = -1;
    ~OwnProcessGuard() { GetSystemOwnProgramProcesses().End(pid, QStringLiteral(LUMORA_IDLE_CHILD)); }
};

} // namespace

TEST(OwnProgramProcesses, StartsAndEndsItsProgram)
{
    IOwnProgramProcesses& processes = GetSystemOwnProgramProcesses();
    const QString program = QStringLiteral(LUMORA_IDLE_CHILD);
    QString error;
    OwnProcessGuard guard{processes.Start(program, {}, error)};
    ASSERT_GT(guard.pid, 0) << error.toStdString();
    EXPECT_TRUE(processes.IsRunning(guard.pid, program));

    EXPECT_TRUE(processes.End(guard.pid, program));
    EXPECT_FALSE(processes.IsRunning(guard.pid, program));
}

// A recorded id that now runs another program is left alone.
TEST(OwnProgramProcesses, NeverEndsAProcessRunningAnotherProgram)
{
    IOwnProgramProcesses& processes = GetSystemOwnProgramProcesses();
    const QString program = QStringLiteral(LUMORA_IDLE_CHILD);
    QString error;
    OwnProcessGuard guard{processes.Start(program, {}, error)};
    ASSERT_GT(guard.pid, 0) << error.toStdString();

    const QString other = QStringLiteral("/bin/sh");
    EXPECT_FALSE(processes.IsRunning(guard.pid, other));
    EXPECT_TRUE(processes.End(guard.pid, other));
    EXPECT_TRUE(processes.IsRunning(guard.pid, program));
}

TEST(OwnProgramProcesses, RefusesWhatCannotRun)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& program : {dir.filePath("missing"), plain.fileName(), dir.path()}) {
        QString error;
        EXPECT_EQ(GetSystemOwnProgramProcesses().Start(program, {}, error), -1) << program.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(GetSystemOwnProgramProcesses().IsRunning(0, QStringLiteral(LUMORA_IDLE_CHILD)));
}

TEST(ProgramPidFile, KeepsOnlyAPlainPositiveId)
{
    QTemporaryDir dir;
    const ProgramPidFile file(dir.filePath("sub/relay.pid"));
    EXPECT_EQ(file.Read(), -1);
    ASSERT_TRUE(file.Write(4242));
    EXPECT_EQ(file.Read(), 4242);
    EXPECT_EQ(QFile(file.Path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    file.Remove();
    EXPECT_EQ(file.Read(), -1);

    const struct
    {
        QByteArray content;
    } bad[] = {{"abc"}, {"-5"}, {"0"}, {"12 13"}, {QByteArray(64, '1')}, {""}};
    for (const auto& c : bad) {
        QFile raw(file.Path());
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        raw.write(c.content);
        raw.close();
        EXPECT_EQ(file.Read(), -1) << c.content.constData();
    }
}

TEST(ProgramPidFile, AFullDiskKeepsTheRecordedId)
{
    QTemporaryDir dir;
    const ProgramPidFile file(dir.filePath("relay.pid"));
    ASSERT_TRUE(file.Write(4242));
    bool written = true;
    {
        FullDiskGuard full(2);
        written = file.Write(123456);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(file.Read(), 4242);
}
