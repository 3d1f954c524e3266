// Sends arbitrary params with every "Function" number to a block-coding view model through the real
// dispatcher, on a started engine whose dongle holds the LED-matrix unit and the motor unit, linked, so
// the device commands reach the units' bytes. An input is the function number as decimal text, a line
// feed and the params text (a text that does not read as JSON goes as a string, which the frame
// refuses); a first line that is no number picks a function from -1 to 70 by its bytes. A string "@n" in
// the params stands for one of the engine's time measurement, the two units' interfaces and the view
// model. Each input gets a view model of its own, and the units forget what they received, so an input
// does not depend on the ones before. Each request gets exactly one reply.
#include "DispatchedRequests.h"
#include "ScratchHome.h"
#include "StartedEngine.h"
#include "data/api/IRepository.h"
#include "handlers/engine/DataEngineHandler.h"
#include "platform/serial/SimulatedSerialPorts.h"
#include "support/LinkedWirelessUnits.h"
#include "support/WirelessInterfaceDatasheets.h"
#include "viewmodels/ViewModelHandler.h"

#include "shell/EngineTestTools.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int32_t kSenseAndControlType = 15;
constexpr int32_t kBrixelType = 1056;
constexpr int32_t kActuonType = 1057;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Harness
{
    DispatchedRequests requests;
    RememberedIds ids;
    std::size_t engineIds = 0;                 // the ids every input starts with
    SimulatedWirelessSensor* brixel = nullptr; // owned by the dongle scanner
    SimulatedWirelessSensor* actuon = nullptr; // owned by the dongle scanner
};

Harness* sHarness = nullptr;

std::string ViewModelOf(const JsonValue& made)
{
    return made.is_object() && made.contains("ViewModelID") && made.at("ViewModelID").is_string()
               ? made.at("ViewModelID").get<std::string>()
               : std::string();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sHarness = new Harness;

    const QString ports = QString::fromUtf8(root) + QStringLiteral("/ports");
    DispatchedRequests::Check(QDir().mkpath(ports));
    StartEngineWith(root, [ports] {
        HardwareBackends backends;
        backends.serialPorts = std::make_unique<SimulatedSerialPorts>(ports);
        return backends;
    });
    DispatchedRequests::Check(RunOn(DataEngineController::GetWorker(), [] {
        DispatchedRequests::Check(
            AddDatasheetFixture(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets/coding-devices.xml")));
    }));

    DispatchedRequests& requests = sHarness->requests;
    requests.Start(&DataEngineController::GetWorker);
    requests.Route(QStringLiteral("ViewModelHandler"), &ViewModelHandler::HandleRequest);
    requests.Route(QStringLiteral("DataEngineHandler"), &DataEngineHandler::HandleRequest);
    const JsonValue none = JsonValue::object();
    DispatchedRequests::Check(requests.Send("DataEngineHandler", "StartPolling", &none).is_boolean());

    // The root makes its dongle scanner when the polls start.
    DispatchedRequests::Check(WaitFor(
        [] {
            bool made = false;
            RunOn(DataEngineController::GetWorker(), [&made] {
                made = KorvoHardware::GetInstance() != nullptr &&
                       KorvoHardware::GetInstance()->GetDongleScanner() != nullptr;
            });
            return made;
        },
        30000));
    // Both units linked, as the root's own connection polls make them.
    sHarness->brixel = AddLinkedUnit(QStringLiteral("Brixel 111-222"), kBrixelType, {4101});
    sHarness->actuon = AddLinkedUnit(QStringLiteral("Actuon 333-444"), kActuonType, {0, 0});
    DispatchedRequests::Check(sHarness->brixel != nullptr && sHarness->actuon != nullptr);
    std::string brixelId;
    std::string actuonId;
    DispatchedRequests::Check(WaitFor(
        [&] {
            brixelId = LinkedInterfaceId(QStringLiteral("Brixel 111-222"));
            actuonId = LinkedInterfaceId(QStringLiteral("Actuon 333-444"));
            return !brixelId.empty() && !actuonId.empty();
        },
        30000));
    sHarness->ids.Remember(brixelId);
    sHarness->ids.Remember(actuonId);
    // The engine's own time measurement, for the requests that name one.
    DispatchedRequests::Check(RunOn(DataEngineController::GetWorker(), [] {
        sHarness->ids.Remember(
            ZData::GetRepository()->GetMasterTimeToken().GetDataSourceID().toString().toStdString());
    }));
    sHarness->engineIds = sHarness->ids.Count();
    DispatchedRequests::Check(sHarness->engineIds == 3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = input.find('\n');
    const QByteArray line = QByteArray::fromStdString(input.substr(0, feed));
    const std::string text = feed == std::string::npos ? std::string() : input.substr(feed + 1);
    bool isNumber = false;
    double function = line.toDouble(&isNumber);
    if (!isNumber) {
        std::size_t pick = 0;
        for (const char c : line) {
            pick = pick * 31 + static_cast<unsigned char>(c);
        }
        function = static_cast<double>(pick % 72) - 1.0;
    }

    DispatchedRequests& requests = sHarness->requests;
    const JsonValue create = {{"Type", kSenseAndControlType}};
    const std::string viewModel = ViewModelOf(requests.Send("ViewModelHandler", "CreateViewModel", &create));
    DispatchedRequests::Check(!viewModel.empty());
    sHarness->ids.KeepFirst(sHarness->engineIds);
    sHarness->ids.Remember(viewModel);

    JsonValue params;
    if (ReadJson(text, params).Failed()) {
        params = text;
    }
    sHarness->ids.Use(params);
    if (params.is_object()) {
        params["ViewModelID"] = viewModel;
        if (!params.contains("Function")) {
            params["Function"] = function;
        }
    }
    requests.Send("ViewModelHandler", "ViewModelRequest", &params);

    const JsonValue remove = {{"ViewModelID", viewModel}};
    requests.Send("ViewModelHandler", "DeleteViewModel", &remove);
    sHarness->brixel->ForgetReceived();
    sHarness->actuon->ForgetReceived();
    return 0;
}
