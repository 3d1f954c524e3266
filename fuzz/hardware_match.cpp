// Reads a saved hardware description from arbitrary XML and matches it against a fixed set of
// connected hardware, once without and once with a hardware constructor, then offers its first
// interface to the wireless matcher. Whatever the description says, every result is a known code and
// every pairing in the mapper points at hardware that exists.
#include "core/xml/OutsideXml.h"
#include "hardware/matching/ZBLEHardwareMatcher.h"
#include "hardware/matching/ZHardwareMapper.h"
#include "hardware/matching/ZHardwareMatcher.h"
#include "MatchedObjects.h"

#include <QByteArray>
#include <QDomDocument>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// A wired interface with sensors and an output, two carts (one with an accessory) and a wireless
// Actuon with one of its two ports taken; one free sensor.
void Furnish(MatchWorld& world)
{
    MatchInterface& wired = world.AddInterface(7, 0);
    wired.AddChannels(1, 2, 1);
    wired.AddChannels(2, 2, 3);
    wired.AddChannels(3, 2, 5);
    wired.PlugSensor(100, {3}).AddMeasurement(1);
    wired.PlugSensor(101, {5, 6});
    wired.AddOutput(14, 9);
    world.AddInterface(1029, 1).mAccessoryDeviceType = 3;
    world.AddInterface(1029, 1);
    MatchInterface& actuon = world.AddInterface(1057, 0);
    actuon.AddChannels(3, 2, 0);
    actuon.PlugSensor(2, {0});
    actuon.AddOutput(14, 4);
    world.AddFreeSensor(300);
}

void CheckMapper(const ZHardwareMapper& mapper, const MatchWorld& world)
{
    const QSet<const void*> objects = MatchedObjects(world);
    CheckMatchedEntries(mapper.GetInterfaceMap(), objects);
    CheckMatchedEntries(mapper.GetSensorMap(), objects);
    CheckMatchedEntries(mapper.GetMeasurementMap(), objects);
    CheckMatchedEntries(mapper.GetOutputMap(), objects);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler(Quiet);
        return true;
    }();
    (void)quiet;

    QDomDocument document;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), document)) {
        return 0;
    }
    const QDomElement hardware = document.documentElement();

    for (const bool create : {false, true}) {
        MatchWorld world;
        Furnish(world);
        MatchRoot root(world);
        MatchConstructor constructor(world);
        constructor.mLayout = [](MatchInterface& interface) {
            interface.AddChannels(3, 2, 0);
            interface.AddChannels(4, 1, 4);
        };
        ZHardwareMatcher matcher;
        matcher.AddNonCreatableType(9);
        if (create) {
            matcher.SetHardwareConstructor(&constructor);
        }
        matcher.LoadRequiredHardware(hardware);
        const auto described = matcher.GetInterfaceDescriptions();
        ZHardwareMapper mapper;
        const int result = matcher.Match(mapper);
        Check(result >= 0 && result <= 5);
        Check(create || constructor.mCalls.isEmpty());
        CheckMapper(mapper, world);
        // A second run on the leftovers is allowed and as safe.
        Check(matcher.Match(mapper) >= 0);
        CheckMapper(mapper, world);

        if (!create && !described.isEmpty()) {
            const InterfaceDescription& first = described.first();
            ZBLEHardwareMatcher wireless(false);
            wireless.AddInterface(first.EUID, first.Type, first.SubType);
            for (const SensorDescription& sensor : first.Sensors) {
                wireless.AddSensor(first.EUID, sensor.EUID, sensor.ID, sensor.Channel);
            }
            for (const OutputDescription& output : first.Outputs) {
                wireless.AddOutput(first.EUID, output.EUID, output.ID, output.Channel);
            }
            Halyx::IInterface* out = nullptr;
            const int answer = wireless.Match(QStringLiteral("device"), &out);
            Check(answer == 0 || answer == 1 || answer == 7);
            Check((answer == 1) == (out != nullptr));
            Check(out == nullptr || MatchedObjects(world).contains(out));
        }
    }
    return 0;
}
