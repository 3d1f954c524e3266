#include "firmware/CJam.h"

#include "drivers/modulon/ModulonDriver.h"
#include "firmware/KorvoFirmwareDevice.h"
#include "firmware/ZFirmwareUpgradeManager.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// A long shift goes to the interface in slices, with a look at the stop request between them; a
// multiple of the interface's 128-clock request, so the requests on the wire stay the same.
constexpr int kClocksPerSlice = 4096;
// A program ends on its own soon after its transfers fail (a real one makes some 820 in a run): one that
// goes on this long into a port that is gone is stopped.
constexpr int kSkippedTransfersBeforeStop = 4096;

void Log(const QString& text)
{
    qWarning().noquote() << text;
}

} // namespace

CJam::CJam()
{
    SetRunMode(true);
}

bool CJam::IsStopRequested() const
{
    if (CJAM::IsStopRequested()) {
        return true;
    }
    // The entry's flag may be cleared again when an update is approved; the registry's stays set.
    return mDevice != nullptr && (mDevice->mCancelRequested.load() ||
                                  (mDevice->mManager != nullptr && mDevice->mManager->IsCancelling()));
}

void CJam::SkipTransfer()
{
    if (++mSkippedTransfers == kSkippedTransfersBeforeStop) {
        Log(QStringLiteral("JTAG transfers failed: the program is stopped"));
        RequestStop();
    }
}

int CJam::SendJtagBit(int tms, int tdi, bool)
{
    if (!mTransfersGood) {
        SkipTransfer();
        return 0;
    }
    if (mTransport == nullptr) {
        mTransfersGood = false;
        return 0;
    }
    bool tdo = false;
    mTransfersGood = mTransport->ClockJtagBit(tms != 0, tdi != 0, &tdo);
    return mTransfersGood && tdo ? 1 : 0;
}

void CJam::SendJtagBits(int count, const uint8_t* tms, const uint8_t* tdi, uint8_t* tdo)
{
    if (!mTransfersGood) {
        SkipTransfer();
        return;
    }
    mTransfersGood = mTransport != nullptr;
    for (int done = 0; mTransfersGood;) {
        const int slice = std::min(kClocksPerSlice, count - done);
        mTransfersGood = mTransport->ShiftJtagBits(slice, tms + done / 8, tdi + done / 8,
                                                   tdo != nullptr ? tdo + done / 8 : nullptr);
        done += slice;
        if (done >= count) {
            break;
        }
        // A stop leaves the rest unsent; the player ends the run before anything reads the result.
        if (IsStopRequested()) {
            if (tdo != nullptr) {
                std::memset(tdo + done / 8, 0, size_t(count - done + 7) / 8);
            }
            break;
        }
    }
    if (!mTransfersGood && tdo != nullptr) {
        std::memset(tdo, 0, size_t(count + 7) / 8);
    }
    if (mTransferCount == 0) {
        mLastPercent = 0;
    }
    ++mTransferCount;
    const int32_t percent =
        mExpectedTransfers > 0 ? int32_t(int64_t(mTransferCount) * 100 / mExpectedTransfers) : 0;
    if (percent - mLastPercent > 1) {
        if (mDevice != nullptr) {
            mDevice->OnProgress(percent);
        }
        mLastPercent = percent;
    }
}

int32_t RunJamPlayer(CJam* player, int argc, const QString* argv)
{
    if (player == nullptr || argv == nullptr) {
        return 1;
    }
    QString action;
    QString path;
    for (int i = 1; i < argc; ++i) {
        const QString& argument = argv[i];
        if (argument.startsWith(QLatin1String("-a"))) {
            action = argument.mid(argument.startsWith(QLatin1String("-a\"")) ? 3 : 2);
            if (action.endsWith(QLatin1Char('"'))) {
                action.chop(1);
            }
        } else if (!argument.startsWith(QLatin1Char('-'))) {
            path = argument; // an absolute path here starts with '/', so that is no option mark
        }
    }

    // The path stays a QString all the way to the file: no narrowing of its characters.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        Log(QStringLiteral("Error: can't access file \"%1\"\r\n").arg(path));
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("Error: can't open file \"%1\"\r\n").arg(path));
        return 1;
    }
    const qint64 size = file.size();
    player->mBuffer = size > 0 && uint64_t(size) <= player->MemoryCap()
                          ? static_cast<uint8_t*>(player->JamAllocate(size_t(size)))
                          : nullptr;
    if (player->mBuffer == nullptr) {
        Log(QStringLiteral("Error: can't allocate memory (%1 Kbytes)\r\n").arg(size / 1024));
        return 1;
    }
    const qint64 read = file.read(reinterpret_cast<char*>(player->mBuffer), size);
    auto release = [player] {
        player->SetProgram(nullptr, 0);
        player->JamFree(player->mBuffer);
        player->mBuffer = nullptr;
    };
    if (read != size) {
        Log(QStringLiteral("Error reading file \"%1\"\r\n").arg(path));
        release();
        return 1;
    }
    player->SetProgram(player->mBuffer, long(size));

    uint16_t expected = 0;
    uint16_t actual = 0;
    if (player->CheckCrc(&expected, &actual) == CJAM::CrcMismatch) {
        const auto hex = [](uint16_t value) {
            return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
        };
        Log(QStringLiteral("CRC mismatch: expected %1, actual %2\r\n").arg(hex(expected), hex(actual)));
    }
    const CJAM::Outcome outcome = player->Execute(action.toStdString());
    release();

    if (outcome.status != CJAM::Success) {
        const char* text = CJAM::StatusText(outcome.status);
        if (outcome.stopped) {
            Log(QStringLiteral("Program stopped at line %1.\r\n").arg(outcome.errorLine));
        } else if (text != nullptr) {
            Log(QStringLiteral("Error on line %1: %2.\nProgram terminated.\r\n")
                    .arg(outcome.errorLine)
                    .arg(QLatin1String(text)));
        } else {
            Log(QStringLiteral("Unknown error code %1\r\n").arg(outcome.status));
        }
        return outcome.status + 100;
    }
    Log(QStringLiteral("Exit code = %1 ... %2\r\n")
            .arg(outcome.exitCode)
            .arg(QLatin1String(CJAM::ExitCodeText(outcome.exitCode))));
    if (outcome.exitCode == 0) {
        return 0;
    }
    // The program chooses its exit code: one that would fall outside 201..299 (and so read as success,
    // as a player status, or overflow) is answered as 299.
    return outcome.exitCode > 0 && outcome.exitCode < 100 ? outcome.exitCode + 200 : 299;
}
