#pragma once

#include "platform/bluetooth/IClassicBluetooth.h"
#include "support/devices/SimulatedModulonDevice.h"

#include <QByteArray>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <map>
#include <memory>

// The wireless sensor-bus interface at the far end of an RFCOMM link: it takes the framed vendor
// requests the host writes, answers them as the wired interface does, and frames the replies and the
// stream it sends unasked. Faults: replies under another request code, raw bytes, a dropped link.
class SimulatedBreezor : public SimulatedModulonDevice
{
public:
    SimulatedBreezor(uint16_t productId, int ports);

    // A new open link to the device; an earlier one reads as broken from then on.
    static std::unique_ptr<IRfcommLink> OpenLink(const std::shared_ptr<SimulatedBreezor>& self);
    bool Linked() const;
    // Streams bytes to the host as a request-8 message.
    void SendStream(const QByteArray& bytes);
    // Raw bytes to the host as they stand.
    void SendRaw(const QByteArray& bytes);
    // Replies carry this request code instead of the asked one (-1: the asked one).
    void SetReplyCode(int code);
    // Whether the product id query (0xED) is answered; an interface that does not is polled.
    void SetAnswersProductId(bool answers);
    // The next host reads take at most these many bytes each, cycling.
    void SetReadPieces(const QVector<int>& pieces);
    // The peer goes away: blocked reads end, writes fail.
    void DropLink();
    // Every packet the host wrote, as written.
    QVector<QByteArray> Packets() const;
    // Framing of a packet the interface sends: command 0x42, inner request flag as given.
    static QByteArray Frame(bool request, uint8_t code, const QByteArray& data, bool shortForm = false);

    // Called by the link.
    int HostRead(char* buffer, int size, uint64_t link);
    int HostWrite(const char* data, int size, uint64_t link);
    void HostClose(uint64_t link);

private:
    void HandlePacket(const QByteArray& packet);

    mutable QMutex mLock;
    QWaitCondition mChanged;
    uint64_t mLink = 0; // the current link's number; 0 when none
    uint64_t mLinks = 0;
    QByteArray mToHost;
    QByteArray mFromHost;
    QVector<QByteArray> mPackets;
    QVector<int> mPieces;
    int mNextPiece = 0;
    int mReplyCode = -1;
    bool mAnswersProductId = true;
    uint16_t mProductId;
};

// The computer's classic radio with the devices a test places around it.
class SimulatedClassicRadio : public IClassicBluetooth
{
public:
    struct Device
    {
        ClassicBluetoothDeviceInfo info;
        std::shared_ptr<SimulatedBreezor> peer; // null: the connection is refused
        QString pairsWith;                      // the passkey it pairs with; empty: it refuses pairing
    };
    struct Pairing
    {
        uint64_t address;
        QString passkey;
    };
    void SetDevices(const QVector<Device>& devices);
    // The inquiry lengths asked for, in order.
    QVector<double> Inquiries() const;
    // The pairings asked for, in order.
    QVector<Pairing> Pairings() const;

    QVector<ClassicBluetoothDeviceInfo> FindDevices(double inquirySeconds) override;
    int PairDevice(uint64_t address, const QString& passkey) override;
    std::unique_ptr<IRfcommLink> ConnectSerialPort(uint64_t address, int& error) override;

private:
    mutable QMutex mLock;
    QVector<Device> mDevices;
    QVector<double> mInquiries;
    QVector<Pairing> mPairings;
};
