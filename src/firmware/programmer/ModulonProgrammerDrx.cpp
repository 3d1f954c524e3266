// The handheld datalogger programs its own memories: the host stages the image in the datalogger's RAM,
// starts a run that copies it into the target memory, and follows the run through a status word.
#include "firmware/programmer/ModulonProgrammer.h"

#include "drivers/modulon/ModulonDriver.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRamProgramAddress = 0x20000000;
constexpr qint64 kMaxRamProgramSize = 0x1000000;
constexpr uint32_t kStagingAddress = 0x20040000;
constexpr uint32_t kMainFlashAddress = 0x10000000;
constexpr int kPiece = 4096;
constexpr int kPollWaitMs = 1000;
// Status word: erasing, programming not yet begun.
constexpr int32_t kErasing = 0x7FFFFFFF;

constexpr uint8_t kStartMainFlash = 0x11;
constexpr uint8_t kStartFpgaConfig = 0x17;
constexpr uint8_t kStartMsp430 = 0x1B;

} // namespace

// What tells the staged writers apart: their limits, the weights of their phases and the run.
struct ModulonProgrammer::StagedTarget
{
    qint64 sizeLimit;      // the image must be smaller
    qint64 programDivisor; // P = s / programDivisor
    qint64 uploadWeights;  // T = uploadWeights * W + P + fixedWeight
    qint64 fixedWeight;
    qint64 eraseNumerator;    // E = eraseNumerator / T
    qint64 eraseStepDivisor;  // erase progress adds k * E / eraseStepDivisor
    qint64 phaseBaseUploads;  // erase and program progress start at phaseBaseUploads * U
    bool readBackAfterUpload; // read-back progress continues after the upload's share
    uint8_t startRequest;
    uint32_t destination;
    int erasePolls;
    int programPolls;
};

namespace {

// The shares of one run, in percent of the whole.
struct Shares
{
    qint64 upload;
    qint64 program;
    qint64 erase;
};

int32_t Percent(qint64 value)
{
    return int32_t(std::clamp<qint64>(value, 0, 100));
}

// Writes the image into device memory from address on in pieces, calling progress(o) after the piece
// at offset o.
template <typename Progress>
bool WriteImage(ModulonDriver& driver, uint32_t address, const QByteArray& image, Progress progress)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.constData());
    for (int at = 0; at < image.size(); at += kPiece) {
        if (!driver.WriteDeviceMemory(address + uint32_t(at), bytes + at,
                                      std::min(kPiece, image.size() - at))) {
            return false;
        }
        progress(at);
    }
    return true;
}

// Reads the device memory from address on in pieces and compares it with the image, calling
// progress(o) after the piece at offset o; 0, or the error number.
template <typename Progress>
int32_t CompareWithImage(ModulonDriver& driver, uint32_t address, const QByteArray& image, Progress progress)
{
    std::vector<uint8_t> buffer;
    for (int at = 0; at < image.size(); at += kPiece) {
        const int count = std::min(kPiece, image.size() - at);
        buffer.assign(size_t(count), 0);
        int actual = 0;
        if (!driver.ReadDeviceMemory(address + uint32_t(at), buffer.data(), count, &actual) ||
            actual != count) {
            return ModulonProgrammer::StagingReadFailed;
        }
        if (std::memcmp(buffer.data(), image.constData() + at, size_t(count)) != 0) {
            return ModulonProgrammer::VerifyFailed;
        }
        progress(at);
    }
    return ModulonProgrammer::NoError;
}

} // namespace

bool ModulonProgrammer::LoadDrxRamProgram()
{
    if (mModulonDriver == nullptr) {
        return SetError(NoDriver);
    }
    const qint64 size = mImage.size();
    if (size == 0 || size > kMaxRamProgramSize) {
        return SetError(BadImageSize);
    }
    if (!WriteImage(*mModulonDriver, kRamProgramAddress, mImage, [](int) {})) {
        return SetError(WriteFailed);
    }
    if (!mModulonDriver->RunFirmware(kRamProgramAddress)) {
        return SetError(ControlFailed);
    }
    return SetError(NoError);
}

bool ModulonProgrammer::WriteDrxMsp430Firmware()
{
    static constexpr StagedTarget kMsp430{0x8000, 50000, 3, 2, 200, 5, 2, true, kStartMsp430, 0x8000, 15, 40};
    return RunStagedWrite(kMsp430, true, false);
}

bool ModulonProgrammer::WriteDrxFpgaConfig()
{
    static constexpr StagedTarget kFpga{0x80000, 50000, 3, 5, 500, 5, 2, true, kStartFpgaConfig, 0, 15, 40};
    return RunStagedWrite(kFpga, true, false);
}

bool ModulonProgrammer::WriteDrxMainFirmware(bool verify)
{
    static constexpr StagedTarget kMainFlash{
        0x800000, 100000, 1, 120, 12000, 120, 1, false, kStartMainFlash, kMainFlashAddress, 180, 200};
    return RunStagedWrite(kMainFlash, verify, verify);
}

bool ModulonProgrammer::RunStagedWrite(const StagedTarget& target, bool readBackStaging,
                                       bool verifyProgrammed)
{
    if (mModulonDriver == nullptr) {
        return SetError(NoDriver);
    }
    const qint64 size = mImage.size();
    if (size == 0 || size >= target.sizeLimit) {
        return SetError(BadImageSize);
    }
    const qint64 uploadWeight = size / 64000;
    const qint64 programWeight = size / target.programDivisor;
    const qint64 total = target.uploadWeights * uploadWeight + programWeight + target.fixedWeight;
    const Shares shares{100 * uploadWeight / total, 100 * programWeight / total,
                        target.eraseNumerator / total};
    const qint64 phaseBase = target.phaseBaseUploads * shares.upload;
    const qint64 programBase = phaseBase + shares.erase;
    ModulonDriver& driver = *mModulonDriver;

    const auto uploadShareAt = [&](qint64 at) { return shares.upload * at / size; };

    RaiseProgress(0);
    if (!WriteImage(driver, kStagingAddress, mImage,
                    [&](int at) { RaiseProgress(Percent(uploadShareAt(at))); })) {
        return SetError(StagingWriteFailed);
    }

    if (readBackStaging) {
        const qint64 base = target.readBackAfterUpload ? shares.upload : 0;
        const int32_t error = CompareWithImage(driver, kStagingAddress, mImage, [&](int at) {
            RaiseProgress(Percent(base + uploadShareAt(at)));
        });
        if (error != NoError) {
            return SetError(error);
        }
    }

    if (!driver.CommitImage(target.startRequest, target.destination, kStagingAddress, uint32_t(size + 4))) {
        return SetError(EraseFailed);
    }

    int32_t status = 0;
    for (int poll = 0;; ++poll) {
        if (!driver.ReadCommitStatus(&status) || status < 0) {
            return SetError(EraseFailed);
        }
        if (status != kErasing) {
            break;
        }
        // Long erases would carry the figure past the program phase's start; it stops there.
        RaiseProgress(
            Percent(std::min(programBase, phaseBase + poll * shares.erase / target.eraseStepDivisor)));
        if (poll + 1 >= target.erasePolls) {
            return SetError(TimedOut);
        }
        Sleep(kPollWaitMs);
    }

    for (int poll = 0;; ++poll) {
        if (!driver.ReadCommitStatus(&status) || status < 0) {
            return SetError(ReadFailed);
        }
        if (status == 0) {
            break;
        }
        // A count beyond the image (still erasing, or a confused device) shows no progress.
        const qint64 remaining = std::min<qint64>(status, size);
        RaiseProgress(Percent(programBase + (size - remaining) * shares.program / size));
        // Bytes still left after the last poll: the run has not finished, so it is not a success.
        if (poll + 1 >= target.programPolls) {
            return SetError(TimedOut);
        }
        Sleep(kPollWaitMs);
    }

    if (verifyProgrammed) {
        const qint64 base = shares.erase + 2 * shares.upload + shares.program;
        const int32_t error = CompareWithImage(driver, target.destination, mImage, [&](int at) {
            RaiseProgress(Percent(base + uploadShareAt(at)));
        });
        if (error != NoError) {
            return SetError(error);
        }
    }

    RaiseProgress(100);
    return true;
}
