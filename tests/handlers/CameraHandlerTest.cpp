/*
 * Checks the camera request handler against simulated devices, first by direct calls and then
 * through the dispatcher. Both fixtures give the CameraAdapter singleton a new simulation in
 * SetUp, keep a raw pointer to steer it, and replace it in TearDown so that no names, frames or
 * selection carry over. Tests set names, formats or a frame on the simulation, send requests and
 * compare the JSON replies. A camera must be selected with initialize before a frame can be read.
 * MakeFrame builds frames from a colour function, so the expected pixels follow from that same
 * function.
 */
#include "HandlerCall.h"

#include "drivers/camera/CameraAdapter.h"
#include "handlers/CameraHandler.h"
#include "platform/camera/SimulatedCameraDevices.h"

#include "shell/DispatchFixture.h"

#include <QImage>

#include <array>
#include <functional>

namespace camerahandlertest {

using Colour = std::array<int, 3>; // red, green, blue

// A frame as the capture layer delivers it: blue, green, red, alpha per pixel, bottom row first.
// colour gets x and the row counted from the top of the picture; alpha is left 0.
CameraFrame MakeFrame(int width, int height, const std::function<Colour(int, int)>& colour)
{
    CameraFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(width * height * 4);
    for (int row = 0; row < height; ++row) {
        // Row 0 is the top of the picture but goes last in the buffer. In a 2x2 frame it starts at
        // byte (2 - 1 - 0) * 2 * 4 = 8, and row 1 starts at byte 0.
        char* out = frame.pixels.data() + (height - 1 - row) * width * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            const Colour c = colour(x, row);
            out[0] = static_cast<char>(c[2]);
            out[1] = static_cast<char>(c[1]);
            out[2] = static_cast<char>(c[0]);
            out[3] = 0;
        }
    }
    return frame;
}

// Builds the result a failed request is compared with. The code matters as well as the text: a
// preview answers 2 when no camera is selected and 1 when one is selected but has no usable
// picture, both with the same message.
JsonValue Error(int code, const char* message)
{
    return {{"error", {{"code", code}, {"message", message}}}};
}

// Calls the handler's request function directly, with no dispatcher in between, so each test reads
// a reply as the value of call.Result.
class CameraHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto devices = std::make_unique<SimulatedCameraDevices>();
        // The pointer has to be taken before the move, which leaves devices empty and gives the
        // simulation to the adapter.
        cameras = devices.get();
        CameraAdapter::GetInstance()->SetDevices(std::move(devices));
    }
    void TearDown() override
    {
        // The adapter is a singleton that outlives the test, so the simulation with this test's
        // names and frames is swapped for one that has none.
        CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
    }

    // A selected camera with that frame.
    void SelectWithFrame(const CameraFrame& frame)
    {
        // The name comes first because initialize picks a camera by its index in this list.
        cameras->SetNames({QStringLiteral("Desk")});
        cameras->SetFrame(frame);
        ASSERT_EQ(call.Result("initialize", {{"cameraIndex", 0}}), 0);
    }

    // Not owned; it points at the simulation handed over in SetUp and must not be used after
    // TearDown replaces it.
    SimulatedCameraDevices* cameras = nullptr;
    HandlerCall call{&CameraHandler::HandleRequest, "CameraHandler"};
};

// Walks one camera through its states: none present, listed, selected, capturing, refused for its
// formats, released. Each step relies on the state the one before left, so the order matters.
TEST_F(CameraHandlerTest, SelectionAndCaptureFollowTheCamera)
{
    EXPECT_EQ(call.Result("getCameraList"), JsonValue::array());
    EXPECT_EQ(call.Result("getPreviewImage"), Error(2, "Image unavailable")) << "no camera selected";
    EXPECT_EQ(call.Result("getSnapshotImage"), Error(1, "Image unavailable"));
    EXPECT_EQ(call.Result("startCamera"), Error(1, "Unexpected Error"));
    EXPECT_EQ(call.Result("getImageBufferBase64"), "");

    cameras->SetNames({QStringLiteral("Front"), QString::fromUtf8("Dokumentkamera \xc3\xa4")});
    EXPECT_EQ(call.Result("getCameraList"), JsonValue::parse(R"(["Front", "Dokumentkamera ä"])"));
    // A fractional index is truncated: 1.9 selects index 1, the second of the two names. Rounding
    // would give 2, which is past the end of the list.
    EXPECT_EQ(call.Result("initialize", {{"cameraIndex", 1.9}}), 0);
    EXPECT_EQ(cameras->OpenedIndex(), 1);
    EXPECT_EQ(call.Result("getPreviewImage"), Error(1, "Image unavailable")) << "selected, no frame yet";
    EXPECT_EQ(call.Result("getSnapshotImage"), Error(1, "Image unavailable"));

    EXPECT_EQ(call.Result("startCamera"), true);
    EXPECT_TRUE(cameras->Capturing());
    EXPECT_EQ(call.Result("stopCamera"), true);
    EXPECT_FALSE(cameras->Capturing());

    // The formats change only after a start has succeeded, so the refusal that follows can come
    // from nothing but the formats. It is the same error as starting with no camera selected.
    cameras->SetCaptureFormats({QStringLiteral("H264"), QStringLiteral("I420")});
    EXPECT_EQ(call.Result("startCamera"), Error(1, "Unexpected Error")) << "no usable capture format";
    EXPECT_FALSE(cameras->Capturing());

    EXPECT_EQ(call.Result("deinitialize"), true);
    EXPECT_EQ(CameraAdapter::GetInstance()->getCameraIndex(), -1);
    EXPECT_EQ(call.Result("getPreviewImage"), Error(2, "Image unavailable"));
    EXPECT_EQ(call.Result("deinitialize"), true) << "nothing selected";
}

TEST_F(CameraHandlerTest, BadParamsAndUnknownMethodsGetOneNullReplyWithoutTrace)
{
    cameras->SetNames({QStringLiteral("Front")});
    // A null result means the request was refused. getCameraList answers normally with an array or
    // null as params, while initialize needs an object with a numeric cameraIndex. Method names
    // are case sensitive.
    const struct
    {
        const char* method;
        JsonValue params;
        JsonValue result;
    } cases[] = {
        {"initialize", JsonValue::object(), nullptr},
        {"initialize", {{"cameraIndex", "1"}}, nullptr},
        {"initialize", JsonValue::array({1}), nullptr},
        {"getCameraList", JsonValue::array({1}), JsonValue::parse(R"(["Front"])")},
        {"getCameraList", nullptr, JsonValue::parse(R"(["Front"])")},
        {"GetCameraList", JsonValue::object(), nullptr},
        {"", JsonValue::object(), nullptr},
    };
    for (const auto& c : cases) {
        // Anything the handler prints counts as a failure. The capture is opened and read back
        // within each round because googletest allows only one stdout capture at a time.
        testing::internal::CaptureStdout();
        EXPECT_EQ(call.Result(c.method, c.params), c.result) << c.method << " " << c.params.dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.method;
    }
    // Seven requests must have given exactly seven replies, so a refused request is neither left
    // unanswered nor answered twice.
    EXPECT_EQ(call.Count(), std::size(cases));
    EXPECT_EQ(CameraAdapter::GetInstance()->getCameraIndex(), -1)
        << "no refused initialize selected a camera";
}

TEST_F(CameraHandlerTest, SnapshotIsPixelTextOfTheUprightFrame)
{
    // Top row red, green; bottom row blue, grey. Alpha is written 255 whatever the frame holds.
    const Colour picture[2][2] = {{{255, 0, 0}, {0, 128, 0}}, {{0, 0, 9}, {100, 10, 1}}};
    SelectWithFrame(MakeFrame(2, 2, [&](int x, int row) { return picture[row][x]; }));
    // The data member is a string holding a JSON array, not an array itself: top row first, red,
    // green, blue, alpha per pixel. The bottom left pixel is stored as bytes 9, 0, 0, 0 and comes
    // out as 0,0,9,255.
    const JsonValue expected = {{"data", "[255,0,0,255,0,128,0,255,0,0,9,255,100,10,1,255]"},
                                {"width", 2},
                                {"height", 2},
                                {"format", "json/rgba"}};
    EXPECT_EQ(call.Result("getSnapshotImage"), expected);
    EXPECT_EQ(call.Result("getPreviewImage"), expected) << "small frames are not reduced";

    cameras->SetFrame(MakeFrame(1, 1, [](int, int) { return Colour{0, 0, 0}; }));
    EXPECT_EQ(call.Result("getSnapshotImage")["data"], "[0,0,0,255]");

    CameraFrame truncated = MakeFrame(4, 4, [](int, int) { return Colour{1, 2, 3}; });
    // A 4x4 frame needs 64 bytes, and this leaves 63.
    truncated.pixels.chop(1);
    cameras->SetFrame(truncated);
    EXPECT_EQ(call.Result("getSnapshotImage"), Error(1, "Image unavailable"))
        << "fewer bytes than the size says";
}

TEST_F(CameraHandlerTest, PreviewIsHalvedUntilItHoldsAtMost150000Pixels)
{
    // 640x480 is 307200 pixels, so one halving gives 320x240; 1280x960 needs two. 600x250 is
    // exactly 150000 and stays as it is, while 601x250 is halved and loses its odd column. Halving
    // 1x150001 brings the width to 0, which must answer an error and not an empty picture.
    const struct
    {
        int width, height, previewWidth, previewHeight;
    } cases[] = {
        {640, 480, 320, 240}, {1280, 960, 320, 240}, {600, 250, 600, 250},
        {601, 250, 300, 125}, {1, 150001, 0, 0},
    };
    for (const auto& c : cases) {
        // Source pixels per preview pixel along one side: 640 / 320 = 2, 1280 / 320 = 4, 601 / 300
        // = 2. The case with no preview takes 1 to avoid dividing by zero.
        const int factor = c.previewWidth > 0 ? c.width / c.previewWidth : 1;
        // Every block that becomes one preview pixel has one colour, except the picture's top-left
        // block, whose red values average to a fraction.
        SelectWithFrame(MakeFrame(c.width, c.height, [&](int x, int row) {
            if (x < factor && row < factor && factor > 1) {
                return Colour{x == 0 && row == 0 ? 1 : 2, 0, 0};
            }
            // The colour spells out the preview position, wrapped to fit a byte: preview column
            // 300 has red 300 % 256 = 44. A shifted or flipped preview therefore shows up as wrong
            // values.
            return Colour{x / factor % 256, row / factor % 256, 7};
        }));
        const JsonValue preview = call.Result("getPreviewImage");
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        if (c.previewWidth == 0) {
            EXPECT_EQ(preview, Error(1, "Image unavailable"));
            continue;
        }
        ASSERT_EQ(preview["width"], c.previewWidth);
        ASSERT_EQ(preview["height"], c.previewHeight);
        const JsonValue values = JsonValue::parse(preview["data"].get<std::string>());
        ASSERT_EQ(values.size(), static_cast<std::size_t>(c.previewWidth * c.previewHeight * 4));
        // Mismatches are counted and checked once, so a bad preview gives one failure and not up
        // to 76800 of them.
        int wrong = 0;
        for (int y = 0; y < c.previewHeight; ++y) {
            for (int x = 0; x < c.previewWidth; ++x) {
                const std::size_t at = static_cast<std::size_t>(y * c.previewWidth + x) * 4;
                // (1 + 2 + 2 + 2) / 4, truncated, at every halving.
                const JsonValue want = x == 0 && y == 0 && factor > 1
                                           ? JsonValue::array({1, 0, 0, 255})
                                           : JsonValue::array({x % 256, y % 256, 7, 255});
                wrong +=
                    JsonValue::array({values[at], values[at + 1], values[at + 2], values[at + 3]}) != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(CameraHandlerTest, Base64IsAJpegOfTheFrameInLinesOf76)
{
    // Red only in the top half shows whether the picture is upright. The green value peaks at 63 *
    // 3 = 189, so it stays within a byte.
    SelectWithFrame(MakeFrame(64, 48, [](int x, int row) { return Colour{row < 24 ? 250 : 0, x * 3, 20}; }));
    const std::string text = call.Result("getImageBufferBase64").get<std::string>();
    ASSERT_FALSE(text.empty());
    // Splitting at the line feed leaves the carriage return on every line but the last. The last
    // piece must not be empty, so the text may not end in a line break.
    const QList<QByteArray> lines = QByteArray::fromStdString(text).split('\n');
    QByteArray joined;
    for (int i = 0; i < lines.size(); ++i) {
        const bool last = i == lines.size() - 1;
        QByteArray line = lines[i];
        if (!last) {
            ASSERT_TRUE(line.endsWith('\r')) << "lines end in CR LF";
            line.chop(1);
            EXPECT_EQ(line.size(), 76);
        } else {
            EXPECT_TRUE(line.size() > 0 && line.size() <= 76 && !line.contains('\r'));
        }
        joined += line;
    }
    // With a single line the CR LF and width checks above would never have run.
    EXPECT_GT(lines.size(), 1);
    const QImage image = QImage::fromData(QByteArray::fromBase64(joined), "JPEG");
    ASSERT_EQ(image.size(), QSize(64, 48));
    // JPEG is lossy, so 250 is checked as above 200 and 0 as below 50, on rows well away from the
    // colour edge at row 24.
    EXPECT_GT(qRed(image.pixel(5, 2)), 200) << "upright: the top half is red";
    EXPECT_LT(qRed(image.pixel(5, 45)), 50);
}

TEST_F(CameraHandlerTest, ASecondStartStopsTheRunningCaptureFirst)
{
    SelectWithFrame(MakeFrame(1, 1, [](int, int) { return Colour{1, 2, 3}; }));
    // The mode expected below is the second one, so the choice cannot simply be the first in the
    // list.
    cameras->SetCaptureModes({{CameraPixelFormat::MJPG, 640, 480}, {CameraPixelFormat::YUY2, 1024, 768}});
    EXPECT_EQ(call.Result("startCamera"), true);
    EXPECT_EQ(call.Result("startCamera"), true) << "the camera is still held by the first capture";
    // Two starts show that the second request really restarted the capture and did not just answer
    // true.
    EXPECT_EQ(cameras->Starts(), 2);
    EXPECT_TRUE(cameras->Capturing());
    EXPECT_EQ(cameras->ChosenMode().format, CameraPixelFormat::YUY2);
    EXPECT_EQ(cameras->ChosenMode().width, 1024);
    EXPECT_EQ(call.Result("stopCamera"), true);
    EXPECT_EQ(call.Result("getSnapshotImage")["data"], "[1,2,3,255]") << "the last frame stays readable";
}

// Puts the same handler behind the dispatcher, where a request is only posted and its reply turns
// up later in mOutput. Tests must wait for replies before reading them.
class CameraDispatchTest : public DispatchTest
{
protected:
    void SetUp() override
    {
        // The base goes first because mDispatcher is used below to register the handler.
        DispatchTest::SetUp();
        auto devices = std::make_unique<SimulatedCameraDevices>();
        cameras = devices.get();
        cameras->SetNames({QStringLiteral("Desk")});
        CameraAdapter::GetInstance()->SetDevices(std::move(devices));
        ASSERT_TRUE(mDispatcher->SetRequestFunction("CameraHandler", &CameraHandler::HandleRequest));
    }
    void TearDown() override
    {
        CameraAdapter::GetInstance()->SetDevices(std::make_unique<SimulatedCameraDevices>());
        DispatchTest::TearDown();
    }
    SimulatedCameraDevices* cameras = nullptr;
};

TEST_F(CameraDispatchTest, PreviewsRequestedTogetherEachGetTheWholeFrame)
{
    ASSERT_EQ(Dispatch(R"({"requestId":"i","object":"CameraHandler","method":"initialize",
        "params":{"cameraIndex":0}})"),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(1));
    // The pixel text goes into the reply text in place: a request id that spells the place out
    // does not move it.
    cameras->SetFrame(MakeFrame(2, 1, [](int x, int) { return Colour{x, 1, 2}; }));
    const std::string trickyId = R"(x"result":{"data":"y)";
    // The request is built as JSON and dumped so that the quotes inside the id are escaped.
    ASSERT_EQ(Dispatch(JsonValue({{"requestId", trickyId},
                                  {"object", "CameraHandler"},
                                  {"method", "getPreviewImage"},
                                  {"params", JsonValue::object()}})
                           .dump()),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(2));
    EXPECT_EQ(
        mOutput.Parsed(1),
        JsonValue(
            {{"responseId", trickyId},
             {"result",
              {{"data", "[0,1,2,255,1,1,2,255]"}, {"format", "json/rgba"}, {"height", 1}, {"width", 2}}},
             {"jsonrpc", "2.0"}}));
    // Drops the reply just checked, leaving the initialize reply at index 0 and the six to come
    // from index 1.
    mOutput.texts.erase(mOutput.texts.begin() + 1);
    // Two frames of one colour each; a reply that mixed them, or was cut, shows both values.
    const CameraFrame dark = MakeFrame(800, 400, [](int, int) { return Colour{10, 10, 10}; });
    const CameraFrame light = MakeFrame(800, 400, [](int, int) { return Colour{200, 200, 200}; });
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        // The frame can change again before a posted request is handled, so the checks below take
        // the colour from each reply's first value and do not expect a particular one.
        cameras->SetFrame(i % 2 == 0 ? dark : light);
        const std::string method = i % 2 == 0 ? "getPreviewImage" : "getSnapshotImage";
        ASSERT_EQ(Dispatch(R"({"requestId":")" + std::to_string(i) +
                           R"(","object":"CameraHandler","method":")" + method + R"(","params":{}})"),
                  ThreadDispatcher::kPosted);
    }
    ASSERT_TRUE(WaitForReplies(1 + kRequests));
    // Waiting until nothing is in flight lets a surplus reply arrive before the replies are
    // counted.
    ASSERT_TRUE(WaitFor([&] { return mDispatcher->InFlightCount() == 0; }));
    EXPECT_EQ(mOutput.texts.size(), 1u + kRequests) << "one reply each";
    for (std::size_t i = 1; i < mOutput.texts.size(); ++i) {
        const JsonValue result = mOutput.Parsed(i)["result"];
        // The width tells the two kinds apart: 800x400 is 320000 pixels, so a preview is halved
        // once to 400x200, while a snapshot keeps its size.
        const bool preview = result["width"] == 400;
        ASSERT_TRUE(preview || result["width"] == 800) << result["width"];
        const JsonValue values = JsonValue::parse(result["data"].get<std::string>());
        ASSERT_EQ(values.size(), preview ? 400u * 200 * 4 : 800u * 400 * 4);
        const int first = values[0].get<int>();
        int mixed = 0;
        for (std::size_t v = 0; v < values.size(); ++v) {
            mixed += values[v] != (v % 4 == 3 ? 255 : first);
        }
        EXPECT_EQ(mixed, 0) << "reply " << i;
    }
}

TEST_F(CameraDispatchTest, CameraFramesReachTheReplyAsRgb)
{
    ASSERT_EQ(Dispatch(R"({"requestId":"i","object":"CameraHandler","method":"initialize",
        "params":{"cameraIndex":0}})"),
              ThreadDispatcher::kPosted);
    ASSERT_EQ(Dispatch(R"({"requestId":"s","object":"CameraHandler","method":"startCamera","params":{}})"),
              ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(2));
    // Two rows of YUY2 from the camera: white and black on top, studio-range red below.
    const std::vector<unsigned char> yuy2 = {235, 128, 16, 128, 81, 90, 81, 240};
    CameraRawFrame raw;
    raw.format = CameraPixelFormat::YUY2;
    raw.data = yuy2.data();
    // YUY2 takes two bytes per pixel, so the eight bytes are exactly a 2x2 frame. Each four bytes
    // are Y, U, Y, V for two pixels: 235 and 16 with both chroma values at 128 are white and
    // black.
    raw.size = yuy2.size();
    raw.width = 2;
    raw.height = 2;
    ASSERT_TRUE(cameras->FeedFrame(raw));
    // Three rows would need 12 bytes and there are still 8. The snapshot below must show the
    // earlier frame, with height 2.
    raw.height = 3;
    EXPECT_FALSE(cameras->FeedFrame(raw)) << "a frame taller than its bytes";

    ASSERT_EQ(
        Dispatch(R"({"requestId":"g","object":"CameraHandler","method":"getSnapshotImage","params":{}})"),
        ThreadDispatcher::kPosted);
    ASSERT_TRUE(WaitForReplies(3));
    EXPECT_EQ(mOutput.Parsed(2)["result"],
              JsonValue({{"data", "[254,254,254,255,0,0,0,255,254,0,0,255,254,0,0,255]"},
                         {"format", "json/rgba"},
                         {"height", 2},
                         {"width", 2}}));
}

} // namespace camerahandlertest
