/*
 * Checks the way of a camera picture from raw bytes to the frame a reader gets: conversion to
 * bottom-up BGRA, the sink that keeps the newest good frame, the choice of a capture mode, and the
 * device layer on a machine without a camera. Pictures are built byte by byte in a given pixel
 * format, wrapped by Raw, converted, and read back through PixelAt, which undoes the bottom-up row
 * order. Raw frames only point at their bytes, so the vectors behind them must outlive the
 * conversion.
 */
#include "platform/camera/CameraFrameConversion.h"
#include "platform/camera/CameraFrameSink.h"
#include "platform/camera/QtCameraDevices.h"
#include "support/LogCapture.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace cameraframetest {

using Bgra = std::array<int, 4>;

// Pixel (x, row from the top of the picture) of a converted, bottom-up frame.
Bgra PixelAt(const CameraFrame& frame, int x, int row)
{
    // The top row is stored last: in a 4 x 2 frame, x 1 of row 0 starts at byte ((2 - 1 - 0) * 4 +
    // 1) * 4 = 20. The cast is needed because 255 would read as -1 where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(frame.pixels.constData()) +
                    ((frame.height - 1 - row) * frame.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Copies nothing, so the vector must stay alive and unchanged while the result is in use. A stride
// of 0 means rows without padding.
CameraRawFrame Raw(CameraPixelFormat format, const std::vector<unsigned char>& bytes, int width, int height,
                   int stride = 0)
{
    CameraRawFrame raw;
    raw.format = format;
    raw.data = bytes.data();
    raw.size = bytes.size();
    raw.width = width;
    raw.height = height;
    raw.stride = stride;
    return raw;
}

TEST(CameraFrameConversion, YuvGivesStudioRangeColours)
{
    // Luma 16 maps to 0 and 235 to (1192 * 219) >> 10 = 254, the shift dropping the fraction.
    // Values outside that range clamp, so 0 gives 0 and 255 gives 255.
    const struct
    {
        int y, u, v;
        Bgra bgra;
    } cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {0, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {254, 254, 254, 255}},
        {255, 128, 128, {255, 255, 255, 255}},
        // Studio-range red: blue and green clamp at 0.
        {81, 90, 240, {0, 0, 254, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
        // Four bytes in the order Y U Y V carry two pixels that share one colour, so both must
        // come out alike.
        const std::vector<unsigned char> yuy2 = {
            static_cast<unsigned char>(c.y), static_cast<unsigned char>(c.u), static_cast<unsigned char>(c.y),
            static_cast<unsigned char>(c.v)};
        CameraFrame frame;
        ASSERT_TRUE(ConvertCameraFrame(Raw(CameraPixelFormat::YUY2, yuy2, 2, 1), frame));
        EXPECT_EQ(PixelAt(frame, 0, 0), c.bgra);
        EXPECT_EQ(PixelAt(frame, 1, 0), c.bgra);

        // Four luma bytes followed by one U V pair that serves the whole 2 x 2 block.
        std::vector<unsigned char> nv12(4, static_cast<unsigned char>(c.y));
        nv12.push_back(static_cast<unsigned char>(c.u));
        nv12.push_back(static_cast<unsigned char>(c.v));
        // The frame still holds the 2 x 1 picture from above, so this call must also replace a
        // result of another size.
        ASSERT_TRUE(ConvertCameraFrame(Raw(CameraPixelFormat::NV12, nv12, 2, 2), frame));
        EXPECT_EQ(PixelAt(frame, 1, 1), c.bgra);
    }
}

// A 4 x 2 picture whose luma grows left to right and top to bottom must come out upright and not
// mirrored in every format, whatever row padding the camera adds.
TEST(CameraFrameConversion, EveryFormatComesOutUprightAndUnmirrored)
{
    // Gives eight different values, 40 to 100 in the top row and 140 to 200 below, so no flip or
    // mirroring can go unnoticed.
    auto luma = [](int x, int row) { return 40 + 20 * x + 100 * row; };
    // The luma part of the conversion in the same integer arithmetic: 40 gives (1192 * 24) >> 10 =
    // 27.
    auto grey = [](int y) { return std::clamp((1192 * (y - 16)) >> 10, 0, 255); };

    std::vector<unsigned char> yuy2, nv12, rgb24, rgb32;
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 4; x += 2) {
            yuy2.insert(yuy2.end(), {static_cast<unsigned char>(luma(x, row)), 128,
                                     static_cast<unsigned char>(luma(x + 1, row)), 128});
        }
        for (int x = 0; x < 4; ++x) {
            nv12.push_back(static_cast<unsigned char>(luma(x, row)));
        }
        yuy2.insert(yuy2.end(), 3, 0); // padding: stride 11
    }
    // Two neutral U V pairs, one for each 2 x 2 block of the picture.
    nv12.insert(nv12.end(), {128, 128, 128, 128});
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 4; ++x) {
            const auto g = static_cast<unsigned char>(grey(luma(x, row)));
            rgb24.insert(rgb24.end(), {g, g, g});
            // The fourth byte is 0 here but 255 is expected below, so the converter must set alpha
            // itself and not copy it.
            rgb32.insert(rgb32.end(), {g, g, g, 0});
        }
    }
    const struct
    {
        CameraPixelFormat format;
        const std::vector<unsigned char>& bytes;
        int stride;
    } cases[] = {
        {CameraPixelFormat::YUY2, yuy2, 11},
        {CameraPixelFormat::NV12, nv12, 0},
        {CameraPixelFormat::RGB24, rgb24, 0},
        {CameraPixelFormat::RGB32, rgb32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        CameraFrame frame;
        ASSERT_TRUE(ConvertCameraFrame(Raw(c.format, c.bytes, 4, 2, c.stride), frame));
        ASSERT_EQ(frame.pixels.size(), 4 * 2 * 4);
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 4; ++x) {
                const int g = grey(luma(x, row));
                EXPECT_EQ(PixelAt(frame, x, row), (Bgra{g, g, g, 255})) << x << "," << row;
            }
        }
    }
}

TEST(CameraFrameConversion, FramesThatDisagreeWithTheirBytesAreRefused)
{
    const std::vector<unsigned char> bytes(64, 0);
    const std::vector<unsigned char> oneShort(31, 0);
    // YUY2 at 4 x 4 needs 32 bytes and gets 31; RGB32 at 5 x 4 needs 80 of the 64; NV12 at 8 x 8
    // uses all 64 for luma alone. An RGB24 row of 4 pixels takes 12 bytes, so a stride of 11 is
    // too small, and with 60 the second row would end at byte 72. A picture of 65536 x 65536
    // pixels would overflow a 32-bit size.
    const struct
    {
        const char* what;
        CameraRawFrame raw;
    } cases[] = {
        {"YUY2 one byte short", Raw(CameraPixelFormat::YUY2, oneShort, 4, 4)},
        {"RGB32 larger than its bytes", Raw(CameraPixelFormat::RGB32, bytes, 5, 4)},
        {"NV12 without its chroma plane", Raw(CameraPixelFormat::NV12, bytes, 8, 8)},
        {"NV12 of odd width", Raw(CameraPixelFormat::NV12, bytes, 3, 2)},
        {"stride below a row", Raw(CameraPixelFormat::RGB24, bytes, 4, 2, 11)},
        {"stride past the bytes", Raw(CameraPixelFormat::RGB24, bytes, 4, 2, 60)},
        {"no width", Raw(CameraPixelFormat::RGB32, bytes, 0, 4)},
        {"negative height", Raw(CameraPixelFormat::RGB32, bytes, 4, -4)},
        {"too many pixels for one text", Raw(CameraPixelFormat::RGB32, bytes, 1 << 16, 1 << 16)},
        {"unknown format", Raw(CameraPixelFormat::Other, bytes, 2, 2)},
        {"a JPEG that is not one", Raw(CameraPixelFormat::MJPG, bytes, 2, 2)},
    };
    // Exactly enough bytes pass, so the refusals above are about the size.
    CameraFrame frame;
    ASSERT_TRUE(ConvertCameraFrame(Raw(CameraPixelFormat::RGB32, bytes, 4, 4), frame));
    // The temporary vector lives until the end of the full expression, which is long enough for
    // the conversion.
    ASSERT_TRUE(
        ConvertCameraFrame(Raw(CameraPixelFormat::YUY2, std::vector<unsigned char>(32), 4, 4), frame));
    for (const auto& c : cases) {
        CameraFrame untouched;
        // A marker value, to show that a refused frame leaves the caller's output as it was.
        untouched.width = 7;
        EXPECT_FALSE(ConvertCameraFrame(c.raw, untouched)) << c.what;
        EXPECT_EQ(untouched.width, 7) << c.what;
    }
}

TEST(CameraFrameConversion, JpegFramesAreDecodedUpright)
{
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 250));
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 4; ++y) {
            picture.setPixel(x, y, qRgb(250, 0, 0));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 95));
    const std::vector<unsigned char> bytes(jpeg.begin(), jpeg.end());
    CameraFrame frame;
    // Width and height are passed as 0, so the size checked below can only come from the JPEG
    // data.
    ASSERT_TRUE(ConvertCameraFrame(Raw(CameraPixelFormat::MJPG, bytes, 0, 0), frame));
    ASSERT_EQ(frame.width, 16);
    ASSERT_EQ(frame.height, 8);
    // Rows 1 and 6 lie away from the colour edge between rows 3 and 4, and the limit of 200
    // against a painted 250 leaves room for JPEG loss.
    const Bgra top = PixelAt(frame, 8, 1);
    const Bgra bottom = PixelAt(frame, 8, 6);
    EXPECT_GT(top[2], 200) << "red on top";
    EXPECT_GT(bottom[0], 200) << "blue below";
    EXPECT_EQ(top[3], 255);
}

TEST(CameraFrameSink, KeepsTheNewestGoodFrame)
{
    CameraFrameSink sink;
    CameraFrame frame;
    EXPECT_FALSE(sink.Latest(frame)) << "nothing before the first frame";
    const std::vector<unsigned char> white = {235, 128, 235, 128};
    const std::vector<unsigned char> black = {16, 128, 16, 128};
    ASSERT_TRUE(sink.Push(Raw(CameraPixelFormat::YUY2, white, 2, 1)));
    ASSERT_TRUE(sink.Push(Raw(CameraPixelFormat::YUY2, black, 2, 1)));
    // A 2 x 2 picture needs eight bytes and this vector has four.
    EXPECT_FALSE(sink.Push(Raw(CameraPixelFormat::YUY2, white, 2, 2))) << "half a frame";
    ASSERT_TRUE(sink.Latest(frame));
    EXPECT_EQ(PixelAt(frame, 1, 0), (Bgra{0, 0, 0, 255})) << "the refused frame left the newest good one";
    sink.Clear();
    EXPECT_FALSE(sink.Latest(frame));
}

// The capture thread pushes while request threads read: every read frame is one whole frame.
TEST(CameraFrameSink, ReadersSeeWholeFramesWhileTheCameraPushes)
{
    CameraFrameSink sink;
    // Sets the even bytes to one luma and leaves the chroma neutral, so all pixels of a picture
    // are equal and any difference inside a read frame means two pushes were mixed.
    auto uniform = [](unsigned char y) {
        std::vector<unsigned char> bytes(32 * 32 * 2, 128);
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = y;
        }
        return bytes;
    };
    const std::vector<unsigned char> black = uniform(16);
    const std::vector<unsigned char> white = uniform(235);
    std::atomic<bool> done{false};
    std::thread camera([&] {
        for (int i = 0; i < 300; ++i) {
            sink.Push(Raw(CameraPixelFormat::YUY2, i % 2 == 0 ? black : white, 32, 32));
        }
        done = true;
    });
    int mixed = 0;
    int reads = 0;
    // Goes on until at least one read has succeeded, so a camera thread that finishes early cannot
    // leave the check empty. The last pushed frame stays in the sink, which lets the loop end.
    while (!done || reads == 0) {
        CameraFrame frame;
        if (!sink.Latest(frame)) {
            continue;
        }
        ++reads;
        const char first = frame.pixels.at(0);
        // Comparing one byte per pixel is enough, since black and white differ in blue (0 against
        // 254).
        for (int at = 0; at < frame.pixels.size(); at += 4) {
            mixed += frame.pixels.at(at) != first;
        }
    }
    // A std::thread destroyed while still joinable ends the program, so the join comes before the
    // test returns.
    camera.join();
    EXPECT_EQ(mixed, 0);
}

TEST(CameraModeChoice, PrefersFormatsInOrderAndTheSizeNearest640x480)
{
    using F = CameraPixelFormat;
    // The tie works because 660 x 480 and 640 x 495 both have 316800 pixels, equally far from the
    // 307200 of 640 x 480. Neither is exactly 4:3, so the shape rule must allow some slack, while
    // 1280 x 720 falls outside it.
    const struct
    {
        const char* what;
        std::vector<CameraMode> modes;
        bool found;
        CameraMode chosen;
    } cases[] = {
        {"exact size wins over a larger one",
         {{F::YUY2, 1280, 720}, {F::YUY2, 640, 480}},
         true,
         {F::YUY2, 640, 480}},
        {"wide sizes never qualify", {{F::YUY2, 1280, 720}}, false, {}},
        {"the nearer of two larger 4:3 sizes",
         {{F::NV12, 1024, 768}, {F::NV12, 800, 600}},
         true,
         {F::NV12, 800, 600}},
        {"too small never qualifies", {{F::RGB32, 320, 240}, {F::MJPG, 320, 240}}, false, {}},
        {"an earlier format wins though farther",
         {{F::MJPG, 640, 480}, {F::NV12, 1280, 960}},
         true,
         {F::NV12, 1280, 960}},
        {"RGB32 before RGB24", {{F::RGB24, 640, 480}, {F::RGB32, 800, 600}}, true, {F::RGB32, 800, 600}},
        {"a tie keeps the earlier mode",
         {{F::YUY2, 660, 480}, {F::YUY2, 640, 495}},
         true,
         {F::YUY2, 660, 480}},
        {"unknown formats are not used", {{F::Other, 640, 480}}, false, {}},
        {"no modes", {}, false, {}},
    };
    for (const auto& c : cases) {
        CameraMode chosen;
        ASSERT_EQ(ChooseCameraMode(c.modes, chosen), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(chosen.format, c.chosen.format) << c.what;
            EXPECT_EQ(chosen.width, c.chosen.width) << c.what;
            EXPECT_EQ(chosen.height, c.chosen.height) << c.what;
        }
    }
}

// No camera on this machine: the system layer answers "not available" and its thread ends with it.
TEST(QtCameraDevices, WithoutACameraCaptureIsNotAvailable)
{
    // Created before the devices so that it also catches what they log while starting up.
    LogCapture log;
    QtCameraDevices devices;
    // The list must be replaced and not appended to: a leftover name would look like a camera and
    // skip the test.
    QStringList names = {QStringLiteral("stale")};
    ASSERT_TRUE(devices.ListCameras(names));
    if (!names.isEmpty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    // The second call repeats the empty result, so the count below proves that the message is not
    // logged again.
    ASSERT_TRUE(devices.ListCameras(names));
    EXPECT_EQ(log.Count(QStringLiteral("no camera found")), 1) << "the polled list says it once";
    EXPECT_FALSE(devices.Open(0));
    EXPECT_NE(devices.Start(), 0);
    // Stop, LatestFrame and Close follow a failed Open and Start on purpose, to show that they can
    // be called with nothing running.
    devices.Stop();
    CameraFrame frame;
    EXPECT_FALSE(devices.LatestFrame(frame));
    devices.Close();
}

} // namespace cameraframetest
