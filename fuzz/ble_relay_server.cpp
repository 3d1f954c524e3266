// What the main program sends the relay: arbitrary bytes, cut into reads anywhere, through the
// server's frame reassembly and request dispatch, with a scanner over a simulated radio that knows a
// sensor, so scans, connections, subscriptions and writes reach real device code. Whatever the bytes,
// nothing crashes or hangs.
// Input: one byte giving the read size (1-64), then the request stream.
#include "blerelay/WinBLEScanner.h"
#include "blerelay/WinBLEServer.h"
#include "drivers/ble/common/RelayCodec.h"
#include "support/devices/SimulatedBleRadio.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

SimulatedBlePeripheral FuzzSensor()
{
    SimulatedBlePeripheral sensor;
    sensor.address = 0xC0FFEE;
    sensor.localName = QStringLiteral("Temperature 480-271>6");
    sensor.systemName = sensor.localName;
    sensor.services = {
        {SimulatedBleSensorUuid(0, 0), {SimulatedBleSensorUuid(0, 1), SimulatedBleSensorUuid(0, 2)}},
        {SimulatedBleUuid16(0x180D), {SimulatedBleUuid16(0x2A37)}}};
    return sensor;
}

// Hands bytes to the server on its own thread; false when it refuses the stream.
bool Feed(WinBLEServer& server, const QByteArray& bytes)
{
    bool accepted = true;
    QMetaObject::invokeMethod(
        &server, [&]() { accepted = server.ProcessRequestBytes(bytes); }, Qt::BlockingQueuedConnection);
    return accepted;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = size_t(data[0] % 64) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t count = size - 1;

    // One server for the whole run (a thread and a listener for each input would cost far more than
    // the input); no main program connects, so answers go nowhere while the dispatch runs in full.
    static SimulatedBleRadio radio;
    static WinBLEServer* server = []() {
        radio.AddPeripheral(FuzzSensor());
        return new WinBLEServer(std::make_unique<WinBLEScanner>(radio), 0, 1, 1);
    }();
    // Every input starts alike: a bad length drops any half frame, then the sensor is disconnected
    // and the scan stopped.
    static const QByteArray reset =
        QByteArray::fromHex("00000000") +
        RelayCodec::Frame(RelayDisconnect{QStringLiteral("Temperature 480-271")}) +
        RelayCodec::Frame(RelayStopScan{});
    Feed(*server, reset.left(4));
    Feed(*server, reset.mid(4));
    // The bytes written by earlier inputs go with the peripheral.
    radio.RemovePeripheral(FuzzSensor().address);
    radio.AddPeripheral(FuzzSensor());

    for (size_t at = 0; at < count; at += piece) {
        if (!Feed(*server, QByteArray(bytes + at, int(std::min(piece, count - at))))) {
            // The real link closes here; the next input starts a clean stream.
            break;
        }
    }
    return 0;
}
