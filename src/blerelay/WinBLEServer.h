#pragma once

#include "drivers/ble/common/IBLEDeviceEvents.h"
#include "drivers/ble/common/IBLEScanner.h"
#include "drivers/ble/common/RelayFrameReassembler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;

// The relay program's end of the link to the main program: accepts the main program's connection
// on the reply port, connects back to its request port, answers each request with one Ack, reports
// the scanner's devices while scanning, and forwards the events of connected devices. Sockets, timer
// and dispatch live on a thread of their own; only loopback peers are served, one link at a time. A
// link that ends lets its devices go and the next one is served; the listener stays up.
class WinBLEServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kReplyPort = 5154;
    static constexpr quint16 kRequestPort = 5153;
    static constexpr int kReportPeriodMs = 1500;
    static constexpr int kConnectTimeoutMs = 5000;

    // Turns the events of one connected device into relay messages; called on the radio's threads.
    class WinBLEServerDriver : public IBLEDeviceEvents
    {
    public:
        WinBLEServerDriver(QString deviceName, WinBLEServer* server)
            : mDeviceName(std::move(deviceName)), mServer(server)
        {
        }
        void OnData(uint32_t charId, const uint8_t* bytes, int size) override;
        void OnReserved() override {}
        void OnLinkError(int code) override;
        void OnError(uint32_t charId, int code) override;
        void OnConnected() override {}
        void OnDisconnected(int code) override;

    private:
        QString mDeviceName;
        WinBLEServer* mServer; // not owned; outlives the devices
    };

    // Listens on 127.0.0.1 at replyPort (0: a port the system chooses) and connects back to
    // requestPort once the main program is there. Owns the scanner and deletes it, with its devices, last.
    explicit WinBLEServer(std::unique_ptr<IBLEScanner> scanner, quint16 replyPort = kReplyPort,
                          quint16 requestPort = kRequestPort, int reportPeriodMs = kReportPeriodMs);
    ~WinBLEServer() override;

    // The port listened on; 0 when listening failed.
    quint16 ListeningPort() const { return mListeningPort; }
    // Bytes of the request stream, split anywhere: whole frames are dispatched in order. False when
    // a frame length is invalid (the link must close). Runs on the server's thread.
    bool ProcessRequestBytes(const QByteArray& bytes);

signals:
    // Bytes for the reply link from any thread; a non-empty deviceName is dropped once the scanner
    // no longer knows that device.
    void SendDataSignal(QString deviceName, QByteArray data);

private slots:
    void NewConnection();
    void ReadReady();
    void SendDataSlot(QString deviceName, QByteArray data);
    void CloseSockets();

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Runs work on mIoThread and returns when it is done.
    void RunOnIoThread(std::function<void()> work);
    // Both run on mIoThread.
    void Open(quint16 replyPort);
    void Shut();
    // Closes both sockets of the current link, lets its connected devices go and frees the place.
    void EndLink(const char* reason);
    void DisconnectDevices();
    void Dispatch(const QByteArray& frame);
    void WriteReply(const QByteArray& frame);
    void WriteAck(bool result);
    void StopReports();

    std::unique_ptr<IBLEScanner> mScanner;
    const quint16 mRequestPort;
    const int mReportPeriodMs;
    quint16 mListeningPort = 0;
    QThread mIoThread;
    int mScanTimerId = -1;
    RelayFrameReassembler mReassembler;
    // Children of this object on mIoThread, deleted there by Shut. The two sockets are made per link
    // (the reply socket by the listener) and go when it ends.
    QTcpServer* mListener = nullptr;
    QTcpSocket* mReplySocket = nullptr;
    QTcpSocket* mRequestSocket = nullptr;
    // One per device name, kept until the server ends: an event may still be inside one.
    std::map<QString, std::unique_ptr<WinBLEServerDriver>> mDrivers;
};
