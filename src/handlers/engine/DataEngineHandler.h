#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/requests/RequestFrame.h"

#include <QMap>
#include <QStringList>
#include <QUuid>

#include <cstdint>

// The request object "DataEngineHandler": engine start and polls, measurements, units and runs,
// sensor data, user-entered data and the calculator. One instance, made by the first request and kept
// for the life of the process; its requests and its state belong to the data-engine worker.
class DataEngineHandler : public ZEventHandlerHost
{
public:
    static DataEngineHandler& GetInstance();

    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // Lines the calculator inserted since the edit began; the k-th gets origin index ~k.
    int32_t mInsertedLineCount = 0;
    // Names assigned by parsed formulas that were not defined automatically, in parse order.
    QStringList mParsedCalcNames;
    // Variables a parse defined automatically.
    QStringList mAutoDefinedNames;
    // Unit texts the page gave a calculation's data source while parsing.
    QMap<QUuid, QString> mCalcUnitNames;

private:
    DataEngineHandler() = default;
};

// The request function the dispatcher's table names for "DataEngineHandler": makes the one handler on
// its first request and runs the request in it.
void DataEngineHandlerRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
