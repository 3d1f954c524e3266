// Values per second of a camera preview reply: a 640 x 480 frame reduced to 320 x 240 and answered as
// pixel text inside the JSON reply, beside writing the same numbers with std::to_chars into one
// buffer, measured in the same run.
#include "core/threads/ZCallbacks.h"
#include "drivers/camera/CameraAdapter.h"
#include "drivers/camera/CameraManager.h"
#include "drivers/camera/CameraPixelText.h"
#include "handlers/CameraHandler.h"
#include "platform/camera/SimulatedCameraDevices.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The generator starts from a fixed seed, so every call gives the same pixels and both benchmarks
// work on equal data. Each byte comes from bits 16 to 23 because the low bits of such a generator
// repeat after short periods; the unsigned product wraps by design.
CameraFrame NoisyFrame()
{
    CameraFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.resize(kWidth * kHeight * 4);
    uint32_t x = 12345;
    for (char& byte : frame.pixels) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<char>(x >> 16);
    }
    return frame;
}

struct ReplySink
{
    void Take(HandlerArgs args)
    {
        bytes += args.replyText.size();
        benchmark::DoNotOptimize(args.replyText.data());
    }
    std::size_t bytes = 0;
};

void BM_PreviewReply(benchmark::State& state)
{
    // The simulated devices and their frame are in place before the manager is initialised. The
    // library may run this function several times while it settles the iteration count, so each
    // run sets up afresh and deinitialises at its end.
    auto devices = std::make_unique<SimulatedCameraDevices>();
    devices->SetNames({QStringLiteral("Bench")});
    devices->SetFrame(NoisyFrame());
    CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    CameraManager::GetInstance()->initialize(0);

    JSONRPCRequest request;
    request.jsonrpc = "2.0";
    request.requestId = "p1";
    request.object = "CameraHandler";
    request.method = "getPreviewImage";
    request.params = JsonValue::object();
    ReplySink sink;
    for (auto _ : state) {
        // A callback is allocated per request, inside the timing. It points at sink, which must
        // outlive the requests.
        CameraHandler::HandleRequest(
            request, ZCallbackOut1<HandlerArgs>(new ZCallbackWithOutput1<ReplySink, ReplySink, HandlerArgs>(
                         &sink, &ReplySink::Take)));
    }
    // There is no early return here, so deinitialize still runs after an error.
    if (sink.bytes == 0) {
        state.SkipWithError("no reply");
    }
    // 320 * 240 * 4 = 307200 values per reply, the count the peer also reports, so the two rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWidth / 2) * (kHeight / 2) * 4);
    CameraManager::GetInstance()->deinitialize();
}
BENCHMARK(BM_PreviewReply)->Unit(benchmark::kMicrosecond);

// The peer: the reduced frame's values, red, green, blue and 255 per pixel, written one by one.
void BM_ToCharsPeer(benchmark::State& state)
{
    const CameraFrame frame = NoisyFrame();
    int width = kWidth;
    int height = kHeight;
    std::vector<char> reduced(static_cast<std::size_t>(width / 2) * (height / 2) * 4);
    // Halving happens before the timed loop, so the peer measures only the writing. From here
    // width and height describe the reduced frame.
    HalveFrame(frame.pixels.constData(), width, height, reduced.data());
    const auto* pixels = reinterpret_cast<const unsigned char*>(reduced.data());
    std::vector<char> buffer(static_cast<std::size_t>(MaxPixelTextLength(width * height)) + 2);
    for (auto _ : state) {
        char* out = buffer.data();
        char* const end = out + buffer.size();
        *out++ = '[';
        for (int i = 0; i < width * height; ++i) {
            const unsigned char* pixel = pixels + 4 * i;
            // Pixels are stored blue first, so the indices run backwards: bytes 10, 20, 30 become
            // "30,20,10,255,". The stored fourth byte is not read.
            for (unsigned value : {unsigned(pixel[2]), unsigned(pixel[1]), unsigned(pixel[0]), 255u}) {
                out = std::to_chars(out, end, value).ptr;
                *out++ = ',';
            }
        }
        // Overwrites the comma after the last value, which relies on at least one pixel having
        // been written.
        out[-1] = ']';
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_ToCharsPeer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
