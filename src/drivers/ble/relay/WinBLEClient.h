#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class IWinBLEClientEvents;
class WinBLEClientThread;

// Where the two loopback links of the relay run and how long the client keeps trying to reach the
// companion program while it starts.
struct WinBLEClientSettings
{
    // The client listens here; the companion connects and reads the requests.
    uint16_t requestPort = 5153;
    // The companion listens here; the client connects and reads answers and events.
    uint16_t eventPort = 5154;
    int connectAttempts = 50;
    int connectRetryMs = 100;
};

// The main program's end of the link to the Bluetooth LE relay program: two TCP connections on
// 127.0.0.1 served by an io thread of its own. Sends requests and waits for their acknowledgements.
class WinBLEClient : public QObject
{
    Q_OBJECT
public:
    enum class LinkState
    {
        // Still reaching the companion program.
        Connecting,
        // Both connections are up: requests can be sent.
        Up,
        // Never reached, lost or closed; there is no reconnection.
        Down,
    };

    // events is not owned and must outlive the client; it is called on the io thread.
    explicit WinBLEClient(IWinBLEClientEvents* events, WinBLEClientSettings settings = {});
    ~WinBLEClient() override;
    WinBLEClient(const WinBLEClient&) = delete;
    WinBLEClient& operator=(const WinBLEClient&) = delete;

    // Sends one complete frame; fails at once unless the link is up. With waitForAck, waits at most
    // timeoutMs for the relay's Ack and returns its result. Acknowledged requests run one at a time;
    // the Ack of a request that timed out is dropped when it comes.
    bool Send(const QByteArray& frame, bool waitForAck, int timeoutMs);
    LinkState GetLinkState() const { return mLinkState.load(); }
    // Waits until the link is up or down, at most timeoutMs; true when up.
    bool WaitForLink(int timeoutMs);

signals:
    void SendDataSignal(QByteArray data);

private:
    friend class WinBLEClientLink;
    friend class WinBLEClientThread;
    // Called on the io thread.
    void SetLinkState(LinkState state);
    void OnAck(bool result);

    IWinBLEClientEvents* mEvents; // not owned
    const WinBLEClientSettings mSettings;
    WinBLEClientThread* mIoThread = nullptr; // owned
    std::atomic<LinkState> mLinkState{LinkState::Connecting};

    // Held from sending an acknowledged request to the end of its wait.
    QMutex mRequestMutex;
    QMutex mAckMutex;
    QWaitCondition mAckCondition;
    bool mAckPending = false;
    bool mAckReceived = false;
    bool mAckResult = false;
    // Acks still owed for requests whose sender stopped waiting.
    int mAcksToDrop = 0;
    bool mClosing = false;
};
