#pragma once

#include "handlers/SensorBusEngineRequests.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/IInterface.h"

#include "platform/serial/SimulatedSerialPorts.h"
#include "support/LinkedWirelessUnits.h"
#include "support/WaitFor.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "support/devices/SimulatedWirelessSensor.h"
#include "support/devices/SimulatedWirelessSensorExtras.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <string>

// The engine as the program starts it, with every request object and the sensor-bus link of the base,
// and the two programmable wireless units in reach of the dongle: the LED-matrix unit (Brixel, type
// 1056) and the motor unit (Actuon, 1057). ConnectDevices lets the root's own connection polls make and
// link their interfaces; the simulated units record every byte they receive.
class SenseAndControlTest : public SensorBusRequestsTest
{
protected:
    static constexpr int32_t kBrixelType = 1056;
    static constexpr int32_t kActuonType = 1057;

    void SetUp() override
    {
        SensorBusRequestsTest::SetUp();
        AddDatasheets("coding-devices.xml");
    }
    // Adds a datasheet fixture to the engine's database on its worker.
    static void AddDatasheets(const char* fixtureName)
    {
        const QString path =
            QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/") + QString::fromLatin1(fixtureName);
        ASSERT_TRUE(
            RunOn(DataEngineController::GetWorker(), [&path] { ASSERT_TRUE(AddDatasheetFixture(path)); }));
    }
    void TearDown() override
    {
        // The units' datasheets leave with the test; the dongle scanner deletes the units with the engine.
        RunOn(DataEngineController::GetWorker(), [] { WirelessInterfaceDatasheets::Remove(); });
        mBrixel = nullptr;
        mActuon = nullptr;
        SensorBusRequestsTest::TearDown();
    }
    void AddBackends(HardwareBackends& backends) override
    {
        backends.serialPorts = std::make_unique<SimulatedSerialPorts>(mPortFolder.path());
    }

    // Puts both units in reach, linked, and waits until the root holds both interfaces connected with
    // their links confirmed.
    void ConnectDevices()
    {
        mBrixel = AddLinkedUnit(QStringLiteral("Brixel 111-222"), kBrixelType, {4101});
        mActuon = AddLinkedUnit(QStringLiteral("Actuon 333-444"), kActuonType, {0, 0});
        ASSERT_NE(mBrixel, nullptr);
        ASSERT_NE(mActuon, nullptr);
        ASSERT_TRUE(WaitFor(
            [this] {
                mBrixelId = LinkedInterfaceId(QStringLiteral("Brixel 111-222"));
                mActuonId = LinkedInterfaceId(QStringLiteral("Actuon 333-444"));
                return !mBrixelId.empty() && !mActuonId.empty();
            },
            20000));
    }

    // Makes a type-15 view model through the page's request; its id, empty when none was made.
    std::string CreateSenseAndControl()
    {
        const JsonValue made = Ask("ViewModelHandler", "CreateViewModel", {{"Type", 15}});
        return made.is_object() && made["ViewModelID"].is_string() ? made["ViewModelID"].get<std::string>()
                                                                   : std::string();
    }
    // One numbered request to the view model through the dispatcher; its result.
    JsonValue Function(const std::string& viewModelId, int32_t function,
                       JsonValue params = JsonValue::object())
    {
        params["ViewModelID"] = viewModelId;
        params["Function"] = function;
        return Ask("ViewModelHandler", "ViewModelRequest", params);
    }

    // Drops the motor unit's link and waits until the root no longer holds it connected. With
    // `keptInRoot` its interface must stay in the root (a block that uses it keeps it there); otherwise
    // the dongle scanner may already have deleted it.
    bool LoseActuonLink(bool keptInRoot)
    {
        const QUuid actuon = QUuid::fromString(QString::fromStdString(mActuonId));
        mActuon->DropLink(19);
        mActuon = nullptr;
        return WaitFor(
            [&] {
                bool lost = false;
                RunOn(DataEngineController::GetWorker(), [&] {
                    const Halyx::IInterface* unit = KorvoHardware::GetInstance()->FindInterfaceByUuid(actuon);
                    lost = unit != nullptr ? !unit->IsConnected() : !keptInRoot;
                });
                return lost;
            },
            20000);
    }

    // The custom-command bytes (command 55) a unit received since the last look.
    static QVector<QByteArray> TakeCustomCommands(SimulatedWirelessSensor& unit, int& seen)
    {
        const QVector<QByteArray> all = unit.Commands(kCustomCommand);
        const QVector<QByteArray> fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }

    static constexpr uint8_t kCustomCommand = 55;

    SimulatedWirelessSensor* mBrixel = nullptr; // owned by the dongle scanner
    SimulatedWirelessSensor* mActuon = nullptr; // owned by the dongle scanner
    std::string mBrixelId;
    std::string mActuonId;

private:
    QTemporaryDir mPortFolder;
};
