// A wireless interface hears its driver's events on the transport thread while the worker polls it,
// runs it and saves it. Whatever the events and their timing, the interface neither crashes nor reads
// freed memory, and no wild number reaches a device command.
#include "FuzzBytes.h"
#include "ScratchHome.h"
#include "ShippedDatasheets.h"
#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/ZBLEScanner.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/interfaces/ble/BLEInterface.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/InstantAnswerWirelessDevice.h"

#include <QDomDocument>
#include <QtGlobal>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// One input drives both sides of a BLEInterface. Its leading bytes become a list of driver events,
// the next ones choose how the interface is built, and the rest are steps run until the bytes end.
// Deliver replays the events on a second thread while RunStep works on the calling thread, with
// nothing ordering the two, so the same input can interleave differently from run to run. The
// one-time initialisation sets up process-wide state that every input shares, including the
// scanner and its single device. The name below joins the halves: the device is registered under
// it and the interface connects by it.
const QString kFuzzDeviceName = QStringLiteral("Fuzz 000-000");

// The always-answering device that also accepts links and subscriptions.
class FuzzLinkedDevice : public InstantAnswerWirelessDevice
{
public:
    // Connecting and subscribing succeed at once, and the link reports itself up even after a
    // disconnect step or event, so those change only the interface's side.
    bool Connect(int) override { return true; }
    bool IsConnected() override { return true; }
    bool EnableNotifications(uint32_t, int) override { return true; }
};

// One driver event, decoded before the run so the other thread only replays it.
struct FuzzDriverEvent
{
    // Raw byte; Deliver reduces it modulo 12, so 255 selects case 3.
    uint8_t kind;
    // Both arguments hold an unreduced byte, 0 to 255; each case in Deliver narrows them to its
    // own range.
    int a;
    int b;
};

void Deliver(BLEInterface& interface, const FuzzDriverEvent& e)
{
    static const std::array<uint16_t, 6> ids = {0, 4101, 4102, 4110, 4191, 65535};
    switch (e.kind % 12) {
    case 0:
        // The first argument runs from -2 to 5, so negative values are tried too: a = 0 gives -2
        // and a = 7 gives 5.
        interface.OnSensorID(e.a % 8 - 2, ids[static_cast<size_t>(e.b) % ids.size()]);
        break;
    case 1:
        // Multiplying by 257 stretches one byte over the full 16 bits: 0 stays 0 and 255 becomes
        // 65535. The flag reuses the low bit of the same byte.
        interface.OnBatteryInfo(uint16_t(e.a * 257), uint16_t(e.b), (e.a & 1) != 0, false, false);
        break;
    case 2:
        interface.OnInterfaceError(e.a % 7);
        break;
    case 3:
        interface.OnDeviceError(0, e.a % 7);
        break;
    case 4:
        interface.OnInterfaceDisconnected(e.a % 3);
        break;
    case 5:
        interface.OnBurstEnd(e.a % 40 - 4);
        break;
    case 6:
        interface.OnKorvocodeEvent(uint8_t(e.a), uint8_t(e.b));
        break;
    case 7:
        interface.OnGMEvent(uint8_t(e.a % 6));
        break;
    case 8:
        interface.OnMeltTempEvent(uint8_t(e.a));
        break;
    case 9:
        interface.OnOverload();
        break;
    case 10:
        interface.OnSyncComplete();
        break;
    default:
        interface.OnAccessoryDetect((e.a & 1) != 0);
        break;
    }
}

// Mixes ordinary periods with zero, negative, huge, infinite and NaN ones. The pick wraps at the
// table size, so 19 lands on index 9, the NaN.
double FuzzPeriod(uint8_t pick)
{
    static const std::array<double, 10> periods = {0.0,
                                                   -1.0,
                                                   1e-7,
                                                   0.01237,
                                                   0.1,
                                                   120.0,
                                                   5000.0,
                                                   1e30,
                                                   std::numeric_limits<double>::infinity(),
                                                   std::numeric_limits<double>::quiet_NaN()};
    return periods[pick % periods.size()];
}

// Takes one byte to choose the step, then whatever that step needs, so each call moves the input
// forward and the caller's loop ends.
void RunStep(BLEInterface& interface, Bytes& in)
{
    static const std::array<int32_t, 5> sensorIds = {4101, 4102, 4110, 4191, 99999};
    const uint8_t step = in.Next();
    switch (step % 16) {
    case 0:
        interface.PollForConnections();
        break;
    case 1:
        interface.PollForData();
        break;
    case 2:
        interface.PrepareSampling();
        break;
    case 3:
        // Either the fixed 0xFFFE or a multiple of 16 from 0 to 4080; the second byte is read only
        // when the flag is false.
        interface.StartSampling(in.Flag() ? 0xFFFE : int32_t(in.Next()) << 4);
        break;
    case 4:
        interface.StopSampling();
        break;
    case 5:
        interface.ConnectTo(kFuzzDeviceName);
        break;
    case 6:
        interface.ConnectTo(QString());
        break;
    case 7:
        interface.RequestDisconnect();
        break;
    case 8: {
        QDomDocument document;
        QDomElement saved = document.createElement(QStringLiteral("Interface"));
        document.appendChild(saved);
        interface.SaveSettings(saved);
        QDomElement channel = document.createElement(QStringLiteral("Channel"));
        channel.setAttribute(QStringLiteral("RequestedID"),
                             QString::fromLatin1(in.Text(in.Next() % 8).c_str()));
        // The index runs from -4 to 35, and the channel element carries nothing but a RequestedID
        // of at most 7 characters from the input.
        interface.OpenChannelSettings(in.Next() % 40 - 4, channel);
        break;
    }
    case 9: {
        const QVector<Halyx::IInterfaceChannel*> channels = interface.GetChannels();
        if (!channels.isEmpty()) {
            // The modulo needs the emptiness test above, since a size of zero would divide by
            // zero.
            Halyx::IInterfaceChannel* channel = channels[in.Next() % channels.size()];
            interface.AddSensor({channel}, in.Pick(sensorIds), in.Flag() ? 1 : 0, 0);
        }
        break;
    }
    case 10:
        // The sensors are fetched afresh in each step; no pointer is kept from one step to the
        // next.
        for (Halyx::ISensor* sensor : interface.GetSensors()) {
            sensor->SetSamplePeriod(FuzzPeriod(in.Next()));
        }
        break;
    case 11:
        interface.IsInUse();
        break;
    case 12:
        interface.ReconcileChannelSensors(in.Flag());
        break;
    case 13:
        for (Halyx::ISensor* sensor : interface.GetSensors()) {
            interface.GetSupportedSamplePeriod(sensor, FuzzPeriod(in.Next()), in.Flag());
        }
        break;
    case 14:
        // Sample bytes as the driver's transport thread hands them in.
        if (KorvoBLEDriver* driver = interface.GetBLEDriver()) {
            const std::string bytes = in.Text(in.Next() % 21);
            std::vector<uint8_t> packet(bytes.begin(), bytes.end());
            // This call is made on the polling thread, so it can overlap the events from Deliver
            // but not another step. A packet holds 0 to 20 bytes, and an empty one goes in as a
            // null pointer with size 0.
            driver->OnData(KorvoBLEDriver::CharacteristicId(uint8_t(1 + in.Next() % 4), 4),
                           packet.empty() ? nullptr : packet.data(), int(packet.size()));
        }
        break;
    default:
        interface.SetUsbDriver(nullptr);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MakeScratchHome();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    LoadShippedDatasheets();
    // The test wireless interfaces and the slow probe join the shipped database.
    if (!WirelessInterfaceDatasheets::Add()) {
        std::abort();
    }
    KorvoHardware::SetServices(BuildHardwareServices(HardwareBackends{}));
    KorvoHardware::CreateInstance(true);
    // The driver finds the one always-answering device through a scanner of our own.
    static ZBLEScanner scanner;
    // Shared by all inputs, so whatever state one run leaves in the device is there for the next.
    auto* device = new FuzzLinkedDevice();
    device->mName = kFuzzDeviceName;
    // Stays 1040 even when the input builds the interface as one of the other types.
    device->mInterfaceType = 1040;
    device->mConnected = true;
    scanner.AddDevice(device);
    KorvoBLEDriver::SetScanners(&scanner, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::array<int32_t, 7> types = {1040, 1046, 1031, 1024, 1047, 1057, 1065};
    Bytes in(data, size);
    // 0 to 47 events of three bytes each: a first byte of 50 gives 2 events, filled from the next
    // 6 bytes. They are decoded before the thread starts because the steps read from the same
    // cursor.
    std::vector<FuzzDriverEvent> events(in.Next() % 48);
    for (FuzzDriverEvent& e : events) {
        e = {in.Next(), in.Next(), in.Next()};
    }
    {
        BLEInterface interface(in.Pick(types), in.Next() % 3);
        interface.ConnectTo(kFuzzDeviceName);
        std::thread transport([&] {
            for (const FuzzDriverEvent& e : events) {
                Deliver(interface, e);
            }
        });
        while (in.More()) {
            RunStep(interface, in);
        }
        // The thread holds references to the interface and the events, so it must finish before
        // either is destroyed; destroying a thread that is still joinable would also terminate the
        // process.
        transport.join();
        // Polls once more with the transport quiet, so events that arrived after the last step are
        // also followed by a poll before the interface is destroyed.
        interface.PollForConnections();
        interface.PollForData();
    }
    return 0;
}
