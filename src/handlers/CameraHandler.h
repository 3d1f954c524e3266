#pragma once

#include "core/requests/RequestFrame.h"

// The request object "CameraHandler": lists, selects, starts and stops the computer's cameras and
// answers frames as pixel text or base64 JPEG, through the camera manager. It keeps no state; its
// requests run on pooled workers, several at once.
class CameraHandler
{
public:
    static void HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion);
    static const RequestMethodTable& Methods();
};
