#pragma once

#include "core/requests/RequestFrame.h"

#include <QDomElement>

#include <cstdint>

// The request object "VentiqHandler": a cart's fan (output type 7) and motor (output type 12), named by
// their output's id or found as the first of their type. It also holds a fan state read from an older
// experiment file until a fan is there to take it.
class VentiqHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();

    // Reads a "VentiqState" element and gives it to the first fan at once when there is one.
    static void OpenPendingState(const QDomElement& element);
    static void ClearPendingState();
    static bool HasPendingState();

    // The amplitude and settings requests carry a growing index so that a late one cannot undo a newer
    // one; the index may wrap past 2^32.
    static bool AcceptsMessageIndex(uint32_t last, uint32_t index);
    static uint32_t LastMessageIndex();
};
