#include "shell/RequestObjects.h"

#include "experimentfile/QRVHandler.h"
#include "files/FileHandler.h"
#include "handlers/CameraHandler.h"
#include "handlers/DataEngineHandler.h"
#include "handlers/LocaleHandler.h"
#include "handlers/RovanAccessoryHandler.h"
#include "handlers/FileTransferHandler.h"
#include "handlers/SensorHandler.h"
#include "handlers/SensorSummaryHandler.h"
#include "handlers/ServerHandler.h"
#include "handlers/WorkbookHandler.h"
#include "handlers/UserHandler.h"
#include "handlers/VentiqHandler.h"
#include "handlers/SignalGeneratorHandler.h"
#include "shell/TestManager.h"
#include "viewmodels/ViewModelHandler.h"

const std::vector<RequestObject>& CollectedRequestObjects()
{
    static const std::vector<RequestObject> objects = {
        {"FileHandler", &FileHandler::HandleRequest, &FileHandler::Methods},
        {"ServerHandler", &ServerHandler::HandleRequest, &ServerHandler::Methods},
        {"DataEngineHandler", &DataEngineHandler::HandleRequest, &DataEngineHandler::Methods},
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
    };
    return objects;
}
