// Module bytes of any kind: the BCSP decoder takes the input whole and split into pieces the input
// chooses, and must find the same packets either way, each within the packet record and coded back to
// itself. Then a whole download runs against a module UART that hands back the input in pieces: every
// run ends (the download's clock moves only by its own waits) and succeeds only after reaching 100.
#include "FuzzBytes.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/modulon/ModulonDriver.h"
#include "firmware/Bcsp.h"
#include "firmware/BtModuleDfu.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

struct Seen
{
    int length;
    uint8_t channel, sequence, ack;
    bool reliable;
    bool operator==(const Seen& o) const
    {
        return length == o.length && channel == o.channel && sequence == o.sequence && ack == o.ack &&
               reliable == o.reliable;
    }
};

std::vector<Seen> Decode(const uint8_t* data, size_t size, Bytes* cuts)
{
    Bcsp::Decoder decoder;
    Bcsp::Packet packet;
    std::vector<Seen> seen;
    std::vector<uint8_t> frame;
    size_t at = 0;
    while (at < size) {
        // A piece ends where the chooser says; the decoder keeps its state across pieces.
        const size_t piece = cuts != nullptr ? std::min<size_t>(size - at, cuts->Next() + 1) : size - at;
        for (size_t i = 0; i < piece; ++i) {
            if (decoder.Feed(data[at + i], packet) != Bcsp::Decoder::Result::Packet) {
                continue;
            }
            Check(packet.length >= 0 && packet.length <= Bcsp::kMaxPayload);
            seen.push_back({packet.length, packet.channel, packet.sequence, packet.ack, packet.reliable});
            Check(Bcsp::Encode(packet.sequence, packet.ack, packet.reliable, packet.channel,
                               packet.payload.data(), packet.length, frame));
            Check(int(frame.size()) <= Bcsp::kMaxFrame);
            Bcsp::Decoder again;
            Bcsp::Packet back;
            int found = 0;
            for (uint8_t byte : frame) {
                if (again.Feed(byte, back) == Bcsp::Decoder::Result::Packet) {
                    ++found;
                    Check(back.length == packet.length &&
                          std::memcmp(back.payload.data(), packet.payload.data(), size_t(packet.length)) ==
                              0);
                }
            }
            Check(found == 1);
        }
        at += piece;
    }
    return seen;
}

// The interface: module UART reads hand back the input in pieces; other requests succeed or fail as the
// input says.
class FuzzedInterface : public UsbDriver
{
public:
    explicit FuzzedInterface(Bytes& bytes) : mBytes(bytes) {}
    bool VendorRequestIn(uint8_t request, uint16_t, uint16_t index, uint8_t* buffer, int length,
                         int* actual) override
    {
        Check(request == 0xFB && index >> 8 == 0x14 && length <= Bcsp::kMaxPayload);
        int count = 0;
        const int want = mBytes.Next() * 8;
        while (count < want && count < length && mBytes.More()) {
            buffer[count++] = mBytes.Next();
        }
        if (actual != nullptr) {
            *actual = count;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t, uint16_t, uint16_t, const uint8_t*, int length) override
    {
        Check(length <= Bcsp::kMaxFrame);
        return !mBytes.More() || (mBytes.Next() & 0x0F) != 0;
    }

private:
    Bytes& mBytes;
};

QString ImagePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("m.dfu"));
        QByteArray file(2100, '\xC0');
        file.append(QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\x10\x01UFD\x10", 12));
        uint32_t crc = 0xFFFFFFFFu;
        for (char c : file) {
            crc ^= uint8_t(c);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
            }
        }
        for (int i = 0; i < 4; ++i) {
            file.append(char(crc >> (8 * i)));
        }
        QFile out(p);
        Check(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    Bytes cuts(data, size);
    Check(Decode(data + 1, size - 1, nullptr) == Decode(data + 1, size - 1, &cuts));

    Bytes bytes(data, size);
    FuzzedInterface usb(bytes);
    ModulonDriver driver(false);
    driver.SetUsbDriver(&usb);
    qint64 now = 0;
    int last = -1;
    {
        BtModuleDfu dfu;
        dfu.SetClock([&now] { return now; });
        dfu.SetSleeper([&now](int ms) { now += ms; });
        dfu.Attach(driver);
        Check(dfu.OpenImage(ImagePath()));
        struct Last : ZEventHandlerHost
        {
            int* last;
            void On(int32_t p) { *last = p; }
        } handler;
        handler.last = &last;
        dfu.mProgress.AddHandler(MakeDelegate(&handler, &Last::On));
        const bool ok = dfu.Run();
        dfu.mProgress.RemoveHandler(MakeDelegate(&handler, &Last::On));
        Check(!ok || last == 100);
    }
    driver.SetUsbDriver(nullptr);
    return 0;
}
