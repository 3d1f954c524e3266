#pragma once

#include "core/requests/RequestFrame.h"

#include <QDomElement>

#include <cstdint>

class KLSSigGenOutput;

// The request object "SignalGeneratorHandler": the page reads and sets the bridge's signal-generator
// model, which keeps its settings without hardware and forwards them to an attached output. Setter
// messages of frequency, duty cycle and amplitude carry one shared message index, so a message that
// arrives after a newer one is dropped. Requests run on the data-engine worker (the dispatcher routes
// them there), where the polls attach, drive and delete the output, so no request drives it beside a
// poll; each method still runs under one handler-wide lock, which the workbook's reading and writing
// shares.
class SignalGeneratorHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // Sets the record options, then the automatic state: on while recording when automatic; leaving
    // that state, on or off as the output runs. False without a generator.
    static bool ApplyConfig(KLSSigGenOutput* generator, bool recordVoltage, bool recordCurrent,
                            bool automatic);

    // The experiment file's "SigGenState" element: the record options, the automatic state and the
    // maximum frequency. Nothing is written or read while the bridge does not exist.
    static void SaveSigGenState(QDomElement& sigGenState);
    static void OpenSigGenState(const QDomElement& sigGenState);
};

// A setter message's index as the page counts it: truncated to a 64-bit integer, of which the low
// 32 bits count. False for a number no 64-bit integer holds.
bool MessageIndexFromNumber(double number, uint32_t& index);

// Whether a message with the index comes after the last applied one: a larger index, or a small one
// after the counter wrapped past its top.
bool IsNewerMessageIndex(uint32_t index, uint32_t last);
