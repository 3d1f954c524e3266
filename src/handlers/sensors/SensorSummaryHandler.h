#pragma once

#include "core/requests/RequestFrame.h"

#include <cstdint>

class ZDatasheetDatabase;

// The request object "SensorSummaryHandler": the sensors that fit a channel type of an interface
// channel, from the datasheet groups, named as the bridge names them, with the timer category of
// each for the timer adapters. It keeps no state; its requests run on pooled workers.
class SensorSummaryHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // The answer of "getSensorSummaryListForChannelType" from that database and the running bridge's
    // names and live sensors (none without a bridge): an array of sensor summaries.
    static JsonValue ListForChannelType(const ZDatasheetDatabase& database, int32_t channelType,
                                        int32_t sensorId, int32_t channelId);
};
