// Frames per second of the camera path at 640 x 480: a YUYV or NV12 frame converted to the frame
// buffer, then reduced and written as the preview's pixel text, beside a plain memcpy of the same
// frame measured in the same run. One camera frame lasts 33 ms.
#include "drivers/camera/CameraPixelText.h"
#include "platform/camera/CameraFrameConversion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<unsigned char> NoisyBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    uint32_t x = 12345;
    for (unsigned char& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

void ConvertAndPreview(benchmark::State& state, CameraPixelFormat format, std::size_t size)
{
    const std::vector<unsigned char> bytes = NoisyBytes(size);
    CameraRawFrame raw;
    raw.format = format;
    raw.data = bytes.data();
    raw.size = bytes.size();
    raw.width = kWidth;
    raw.height = kHeight;
    CameraFrame frame;
    std::string text;
    for (auto _ : state) {
        if (!ConvertCameraFrame(raw, frame)) {
            state.SkipWithError("frame refused");
            break;
        }
        int width = frame.width;
        int height = frame.height;
        HalveFrame(frame.pixels.data(), width, height, frame.pixels.data());
        WritePixelText(frame.pixels.constData(), width, height, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_YuyvFrameToPreview(benchmark::State& state)
{
    ConvertAndPreview(state, CameraPixelFormat::YUY2, kWidth * kHeight * 2);
}
BENCHMARK(BM_YuyvFrameToPreview)->Unit(benchmark::kMillisecond);

void BM_Nv12FrameToPreview(benchmark::State& state)
{
    ConvertAndPreview(state, CameraPixelFormat::NV12, kWidth * kHeight * 3 / 2);
}
BENCHMARK(BM_Nv12FrameToPreview)->Unit(benchmark::kMillisecond);

// Conversion alone, without the text.
void BM_YuyvFrameToBgra(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = NoisyBytes(kWidth * kHeight * 2);
    CameraRawFrame raw;
    raw.format = CameraPixelFormat::YUY2;
    raw.data = bytes.data();
    raw.size = bytes.size();
    raw.width = kWidth;
    raw.height = kHeight;
    CameraFrame frame;
    for (auto _ : state) {
        ConvertCameraFrame(raw, frame);
        benchmark::DoNotOptimize(frame.pixels.constData());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YuyvFrameToBgra)->Unit(benchmark::kMillisecond);

// The peer: copying the finished 32-bit frame once.
void BM_MemcpyPeer(benchmark::State& state)
{
    const std::vector<unsigned char> source = NoisyBytes(kWidth * kHeight * 4);
    std::vector<unsigned char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
