#pragma once

#include "core/events/ZEvent.h"
#include "firmware/Bcsp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class ModulonDriver;

// Replaces the firmware of the Bluetooth module behind a wired interface's module UART: the module is
// switched into its boot loader by a text command, a BCSP link is established over the UART, and the
// image of a .dfu file is sent with DFU 1.1 class requests on channel 12. One object per download, used
// on the update procedure's thread.
class BtModuleDfu
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic
    using Sleeper = std::function<void(int milliseconds)>;

    static constexpr int kBlockSize = 1023;
    static constexpr int kSuffixSize = 16;
    static constexpr uint8_t kDfuChannel = 12;
    static constexpr uint8_t kAckChannel = 0;
    static constexpr int kLinkTimeoutMs = 10000;
    static constexpr int kRequestTimeoutMs = 2000;
    static constexpr int kIdleWaitMs = 10;

    enum DfuState : uint8_t
    {
        kAppIdle = 0,
        kAppDetach = 1,
        kDfuIdle = 2,
        kDownloadIdle = 5,
        kDfuError = 10
    };

    BtModuleDfu();

    // Without them the download waits on the thread and reads a monotonic timer.
    void SetClock(Clock clock) { mClock = std::move(clock); }
    void SetSleeper(Sleeper sleeper) { mSleeper = std::move(sleeper); }

    // Clears link and download state, forgets the image and flushes the module's input.
    void Attach(ModulonDriver& transport);
    // Opens the .dfu file; false when it cannot be read or is no DFU file (suffix signature, length,
    // CRC). Comes after Attach.
    bool OpenImage(const QString& path);
    // The whole download; false after a logged failure.
    bool Run();

    ZEvent<int32_t> mProgress;

    int State() const { return mState; }

private:
    bool Step();
    bool StepStart();
    bool StepLink();
    bool StepDownload();
    bool StepFinish();
    bool EnterDfuMode();
    // A request to the device sends length bytes of data; one from the device takes an answer of at
    // most length bytes into answer.
    bool DfuRequest(bool toDevice, bool vendor, uint8_t code, uint16_t value, const uint8_t* data,
                    uint8_t* answer, int length, int* received);
    // The DFU state of the module's 6-byte status; -1 when it did not come.
    int GetStatus();
    bool Download(const uint8_t* data, int length);
    bool ReceivePacket();
    bool SendPacket(uint8_t sequence, uint8_t ack, bool reliable, uint8_t channel, const uint8_t* payload,
                    int length);
    void FlushInput();
    void Wait(int milliseconds);
    qint64 Now() const;
    void Raise(int percent);
    // Raises the percentage only when it differs from the one raised last.
    void RaiseChanged(int percent);

    std::vector<uint8_t> mFrame; // the last frame built for sending
    std::array<uint8_t, Bcsp::kMaxPayload> mReceive{};
    int mReceiveCount = 0;
    int mReceivePosition = 0;
    Bcsp::Decoder mDecoder;
    Bcsp::Packet mPacket; // the last packet decoded
    uint8_t mTxSequence = 0;
    uint8_t mAck = 0;
    uint8_t mLastRxSequence = 0;
    int mState = 0;
    int32_t mBlock = 0;
    int32_t mTotal = 0;
    int32_t mSent = 0;
    int32_t mLastPercent = -1;
    ModulonDriver* mTransport = nullptr;
    QFile mImage;
    std::array<uint8_t, kBlockSize> mBlockBytes{};
    std::array<uint8_t, 6> mStatus{};
    Clock mClock;
    QElapsedTimer mTimer;
    Sleeper mSleeper;
};
