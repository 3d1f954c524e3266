#include "shell/RequestObjects.h"

#include "experimentfile/QRVHandler.h"
#include "files/FileHandler.h"
#include "handlers/CameraHandler.h"
#include "handlers/engine/DataEngineHandler.h"
#include "handlers/firmware/FirmwareUpdaterHandler.h"
#include "handlers/session/LocaleHandler.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "handlers/transfer/FileTransferHandler.h"
#include "handlers/sensors/SensorHandler.h"
#include "handlers/sensors/SensorSummaryHandler.h"
#include "handlers/session/ServerHandler.h"
#include "handlers/session/WorkbookHandler.h"
#include "handlers/session/UserHandler.h"
#include "handlers/outputs/VentiqHandler.h"
#include "handlers/outputs/SignalGeneratorHandler.h"
#include "shell/TestManager.h"
#include "viewmodels/ViewModelHandler.h"

const std::vector<RequestObject>& CollectedRequestObjects()
{
    static const std::vector<RequestObject> objects = {
        {"FileHandler", &FileHandler::HandleRequest, &FileHandler::Methods},
        {"ServerHandler", &ServerHandler::HandleRequest, &ServerHandler::Methods},
        {"DataEngineHandler", &DataEngineHandlerRequest, &DataEngineHandler::Methods},
        {"ViewModelHandler", &ViewModelHandler::HandleRequest, &ViewModelHandler::Methods},
        {"SensorHandler", &SensorHandler::HandleRequest, &SensorHandler::Methods},
        {"QRVHandler", &QRVHandler::HandleRequest, &QRVHandler::Methods},
        {"WorkbookHandler", &WorkbookHandler::HandleRequest, &WorkbookHandler::Methods},
        {"FileTransferHandler", &FileTransferHandler::HandleRequest, &FileTransferHandler::Methods},
        {"TestHandler", &TestManager::interface, &TestManager::Methods},
        {"CameraHandler", &CameraHandler::HandleRequest, &CameraHandler::Methods},
        {"SensorSummaryHandler", &SensorSummaryHandler::HandleRequest, &SensorSummaryHandler::Methods},
        {"LocaleHandler", &LocaleHandler::HandleRequest, &LocaleHandler::Methods},
        {"UserHandler", &UserHandler::HandleRequest, &UserHandler::Methods},
        {"VentiqHandler", &VentiqHandler::HandleRequest, &VentiqHandler::Methods},
        {"RovanAccessoryHandler", &RovanAccessoryHandler::HandleRequest, &RovanAccessoryHandler::Methods},
        {"SignalGeneratorHandler", &SignalGeneratorHandler::HandleRequest, &SignalGeneratorHandler::Methods},
        {"FirmwareUpdaterHandler", &FirmwareUpdaterHandler::HandleRequest, &FirmwareUpdaterHandler::Methods},
    };
    return objects;
}
