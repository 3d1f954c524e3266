#include "handlers/CameraHandler.h"

#include "core/requests/RequestParams.h"
#include "drivers/camera/CameraManager.h"

#include <string>
#include <vector>

namespace {

// Camera failures reach the page as this object, never as a JSON-RPC error.
void SetErrorResult(RequestContext& c, int code, const char* message)
{
    if (!c.response.result.is_object()) {
        c.response.result = JsonValue::object();
    }
    c.response.result["error"] = {{"code", code}, {"message", message}};
}

// A preview is about a megabyte of pixel text. It goes into the reply in place rather than through a
// JSON value, which would copy it twice into fresh memory: the reply is written with an empty "data"
// and the text (the adapter's own digits, commas and brackets, nothing to escape) is set between its
// quotes. The handler keeps nothing of the capture side.
void AnswerWithImage(RequestContext& c, CameraImage& image)
{
    JSONRPCResponse around = JSONRPCResponse::ReplyTo(c.response.responseId);
    around.result = {{"data", ""},
                     {"width", image.width},
                     {"height", image.height},
                     {"format", image.format.toStdString()}};
    HandlerArgs reply;
    static const std::string kDataStart = R"("result":{"data":")";
    const std::size_t at =
        around.Write(reply.replyText) ? reply.replyText.find(kDataStart) : std::string::npos;
    if (at == std::string::npos) {
        around.result["data"] = std::move(image.data);
        c.response.result = std::move(around.result);
        return;
    }
    const std::size_t split = at + kDataStart.size();
    image.data.insert(0, reply.replyText, 0, split);
    image.data.append(reply.replyText, split, std::string::npos);
    reply.replyText = std::move(image.data);
    reply.responseId = c.response.responseId;
    c.completion.Invoke(std::move(reply));
    c.completion.Reset();
}

void GetCameraList(RequestContext& c)
{
    std::vector<std::string> names;
    CameraManager::GetInstance()->getCameraList(names);
    c.response.result = names;
}

void Initialize(RequestContext& c)
{
    const int32_t index = RequestParams::Int(c.params, "cameraIndex");
    c.response.result = CameraManager::GetInstance()->initialize(index);
}

void Deinitialize(RequestContext& c)
{
    CameraManager::GetInstance()->deinitialize();
    c.response.result = true;
}

void StartCamera(RequestContext& c)
{
    const int code = CameraManager::GetInstance()->startCamera();
    if (code == 0) {
        c.response.result = true;
    } else {
        SetErrorResult(c, code, "Unexpected Error");
    }
}

void StopCamera(RequestContext& c)
{
    CameraManager::GetInstance()->stopCamera();
    c.response.result = true;
}

void GetImageBufferBase64(RequestContext& c)
{
    std::string text;
    CameraManager::GetInstance()->getImageBufferBase64(text);
    c.response.result = std::move(text);
}

void GetPreviewImage(RequestContext& c)
{
    CameraManager* manager = CameraManager::GetInstance();
    CameraImage image;
    manager->getPreviewImage(image);
    if (image.Size() > 0) {
        AnswerWithImage(c, image);
    } else {
        SetErrorResult(c, manager->getSelectedCameraIndex() == -1 ? 2 : 1, "Image unavailable");
    }
}

void GetSnapshotImage(RequestContext& c)
{
    CameraImage image;
    CameraManager::GetInstance()->getImageJson(image);
    if (image.Size() > 0) {
        AnswerWithImage(c, image);
    } else {
        SetErrorResult(c, 1, "Image unavailable");
    }
}

const RequestMethodEntry kMethods[] = {
    {"getCameraList", &GetCameraList},     {"initialize", &Initialize},
    {"deinitialize", &Deinitialize},       {"startCamera", &StartCamera},
    {"stopCamera", &StopCamera},           {"getImageBufferBase64", &GetImageBufferBase64},
    {"getPreviewImage", &GetPreviewImage}, {"getSnapshotImage", &GetSnapshotImage},
};

// A method the object does not have is answered null without the unsupported trace.
} // namespace

const RequestMethodTable& CameraHandler::Methods()
{
    // Only "initialize" reads params; any other method answers whatever params hold.
    static const RequestMethodTable table{"CameraHandler", kMethods, std::size(kMethods),
                                          nullptr,         false,    false};
    return table;
}

void CameraHandler::HandleRequest(const JSONRPCRequest& request, ZCallbackOut1<HandlerArgs> completion)
{
    RunRequestFrame(Methods(), request, std::move(completion));
}
