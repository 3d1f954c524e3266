#pragma once

#include <array>
#include <cstdint>

class UsbDriver;

// Client of the CC26xx ROM boot loader of a Bluetooth LE module behind a USB device: the device's
// firmware forwards each packet of vendor request 0xFB / 0x3200 to the chip and hands its answer back.
class CC26xxBootloader
{
public:
    static constexpr int kPacketSize = 256;
    // The most data bytes one SendData packet carries.
    static constexpr int kMaxSendData = 252;
    // GetStatus's answer when there is no status byte.
    static constexpr uint32_t kNoStatus = 0xFFFFFFFFu;
    // The status of a command the chip carried out.
    static constexpr uint32_t kStatusSuccess = 0x40;

    CC26xxBootloader();
    ~CC26xxBootloader();
    CC26xxBootloader(const CC26xxBootloader&) = delete;
    CC26xxBootloader& operator=(const CC26xxBootloader&) = delete;

    // The device's driver, not owned; null fails every command.
    void SetDriver(UsbDriver* driver) { mDriver = driver; }

    bool Sync();
    bool Ping();
    bool Download(uint32_t address, uint32_t size);
    uint32_t GetStatus();
    bool SendData(const uint8_t* bytes, int count);
    // 0 when there is no whole answer.
    uint32_t GetChipId();
    bool BankErase();

    // Bytes of the last answer received; 0 after a command without answer.
    int AnswerLength() const { return mAnswerLength; }

private:
    // Sends the first length bytes of the packet buffer and, when asked, reads the answer into it.
    bool DoCmd(int length, bool answerExpected);
    // A packet of the command code alone.
    bool Command(uint8_t code, bool answerExpected);

    int mAnswerLength = 0;
    std::array<uint8_t, kPacketSize> mPacket{};
    UsbDriver* mDriver = nullptr; // the device's, outlives the update
};
