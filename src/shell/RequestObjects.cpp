#include "shell/RequestObjects.h"

#include "experimentfile/QRVHandler.h"
#include "files/FileHandler.h"
#include "handlers/DataEngineHandler.h"
#include "handlers/FileTransferHandler.h"
#include "handlers/SensorHandler.h"
#include "handlers/ServerHandler.h"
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
        {"FileTransferHandler", &FileTransferHandler::HandleRequest, &FileTransferHandler::Methods},
        {"TestHandler", &TestManager::interface, &TestManager::Methods},
    };
    return objects;
}
