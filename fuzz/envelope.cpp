// Feeds arbitrary bytes to the request envelope reader. Whatever it reads must write back as a reply
// and read back to the same value; whatever it refuses must format as a log text.
#include "core/requests/JSONRPCRequest.h"
#include "core/requests/JSONRPCResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    JSONRPCRequest request;
    const JsonReadError error = JSONRPCRequest::Read(text, request);
    if (error.Failed()) {
        if (error.location > text.size() || FormatJsonError(error, text).empty()) {
            std::abort();
        }
        return 0;
    }

    JSONRPCResponse response;
    response.responseId = request.requestId;
    response.result = request.params;
    response.jsonrpc = request.jsonrpc;
    std::string reply;
    if (!response.Write(reply)) {
        std::abort(); // anything the reader accepts is shallow enough to write
    }
    JsonValue written;
    if (ReadJson(reply, written).Failed() || written.at("result") != request.params ||
        written.at("responseId") != request.requestId) {
        std::abort();
    }
    return 0;
}
