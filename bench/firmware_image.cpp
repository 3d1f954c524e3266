// Loading firmware images: FirmwareImage::Load of an 8 MiB window from S3 records of 32 bytes and of a
// banked set of four 64 KiB Intel hex files, each beside a plain loop that hex-decodes the same text
// (already in memory) into a buffer. Every loaded image is checked against the bytes written.
#include "drivers/firmware/FirmwareImage.h"

#include <QFile>
#include <QtGlobal>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// The S-record image is one flat window of this size, while each Intel hex bank is 64 KiB, which
// is all that a 16-bit record address can reach. Both sizes are multiples of kRecord, so every
// record is full.
constexpr uint32_t kWindow = 8 * 1024 * 1024;
constexpr int kRecord = 32;
constexpr int kBankSize = 0x10000;

// Since 131 * 256 is 0 modulo 256, the i >> 8 term is what keeps one 256-byte block from repeating
// the one before. Patterns of different seeds below 256 differ at every index.
QByteArray Pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + (i >> 8) + seed) & 0xFF);
    }
    return bytes;
}

// The checksum covers count, address and data but not the type prefix. With ones set, a record's
// bytes including the checksum add up to 0xFF modulo 256, otherwise to 0.
QByteArray Line(const char* type, const QByteArray& head, const QByteArray& data, bool ones)
{
    QByteArray record = head + data;
    uint8_t sum = 0;
    for (char c : record) {
        sum = uint8_t(sum + uint8_t(c));
    }
    record.append(char(ones ? uint8_t(~sum) : uint8_t(-sum)));
    return type + record.toHex().toUpper() + '\n';
}

QByteArray SRecords(const QByteArray& image)
{
    QByteArray text;
    text.reserve(image.size() / kRecord * 80);
    for (int at = 0; at < image.size(); at += kRecord) {
        // The count byte covers 4 address bytes, 32 data bytes and the checksum, so 37. A line is
        // 2 + 2 * 38 + 1 = 79 characters, just under the 80 reserved.
        const QByteArray head =
            QByteArray(1, char(4 + kRecord + 1)) + char(at >> 24) + char(at >> 16) + char(at >> 8) + char(at);
        text += Line("S3", head, image.mid(at, kRecord), true);
    }
    return text;
}

QByteArray IntelHex(const QByteArray& image)
{
    QByteArray text;
    for (int at = 0; at < image.size(); at += kRecord) {
        // Only the low 16 bits of the offset are written, so an image above 64 KiB would wrap onto
        // its own start.
        const QByteArray head = QByteArray(1, char(kRecord)) + char(at >> 8) + char(at) + char(0);
        text += Line(":", head, image.mid(at, kRecord), false);
    }
    return text + ":00000001FF\n";
}

// Members initialise in declaration order: the folder must precede the paths, and sImage the text
// encoded from it.
struct Files
{
    QTemporaryDir folder;
    QByteArray sImage = Pattern(int(kWindow), 1);
    QByteArray sText = SRecords(sImage);
    QString sPath = folder.filePath("window.s28");
    std::vector<QByteArray> bankImages;
    std::vector<QByteArray> bankTexts;
    QString bankPath = folder.filePath("set.hex");

    Files()
    {
        Write(sPath, sText);
        // All four banks share their first 0xC000 bytes; only the last 0x4000 depend on n.
        const QByteArray common = Pattern(0xC000, 7);
        for (int n = 3; n <= 6; ++n) {
            bankImages.push_back(common + Pattern(kBankSize - 0xC000, n));
            bankTexts.push_back(IntelHex(bankImages.back()));
            Write(folder.filePath(QStringLiteral("set.h0%1").arg(n)), bankTexts.back());
        }
    }

    static void Write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
    }
};

Files& Bench()
{
    static Files files;
    return files;
}

// The peer: every record's hex digits after its type decoded in a plain loop.
int PlainDecode(const QByteArray& text, int skip, std::vector<uint8_t>& out)
{
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c & 0x5F) - 'A' + 10; };
    const char* at = text.constData();
    const char* const end = at + text.size();
    size_t written = 0;
    while (at < end) {
        at += skip;
        while (*at != '\n') {
            // The index wraps instead of overrunning. At 38 bytes per S3 record the window needs
            // 9,961,472 of the 10,485,760 allotted, so it does not wrap there.
            out[written++ % out.size()] = uint8_t(digit(at[0]) << 4 | digit(at[1]));
            at += 2;
        }
        ++at;
    }
    return int(written);
}

void BM_LoadSRecordWindow(benchmark::State& state)
{
    Files& files = Bench();
    for (auto _ : state) {
        FirmwareImage image;
        // The comparison with the source image runs inside the timed loop and counts towards the
        // result.
        if (!image.Load(files.sPath, 0, kWindow, 0xFF) || image.mData != files.sImage) {
            state.SkipWithError("the window differs from the records");
            break;
        }
        benchmark::DoNotOptimize(image.mData.constData());
    }
    // Throughput counts characters of text, not image bytes, as in the plain loop, so the two
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * files.sText.size());
}
BENCHMARK(BM_LoadSRecordWindow)->Unit(benchmark::kMillisecond);

void BM_PlainDecodeSRecords(benchmark::State& state)
{
    Files& files = Bench();
    std::vector<uint8_t> out(kWindow + kWindow / 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainDecode(files.sText, 2, out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * files.sText.size());
}
BENCHMARK(BM_PlainDecodeSRecords)->Unit(benchmark::kMillisecond);

void BM_LoadBankedSet(benchmark::State& state)
{
    Files& files = Bench();
    // The shared 0xC000 bytes are expected once, followed by each bank's own 0x4000: 0x10000 + 3 *
    // 0x4000 = 0x1C000 bytes.
    QByteArray expected = files.bankImages[0];
    for (size_t i = 1; i < files.bankImages.size(); ++i) {
        expected += files.bankImages[i].mid(0xC000);
    }
    for (auto _ : state) {
        FirmwareImage image;
        if (!image.Load(files.bankPath, 0, 0xB0000, 0xFF) || image.mPageMask != 0x7F ||
            image.mData != expected) {
            state.SkipWithError("the banked image differs from the files");
            break;
        }
        benchmark::DoNotOptimize(image.mData.constData());
    }
}
BENCHMARK(BM_LoadBankedSet)->Unit(benchmark::kMillisecond);

void BM_PlainDecodeBankedSet(benchmark::State& state)
{
    Files& files = Bench();
    std::vector<uint8_t> out(kBankSize + kBankSize / 4);
    for (auto _ : state) {
        for (const QByteArray& text : files.bankTexts) {
            benchmark::DoNotOptimize(PlainDecode(text, 1, out));
        }
    }
}
BENCHMARK(BM_PlainDecodeBankedSet)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Every load logs its file; the timings are the output here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
