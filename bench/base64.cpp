// Base64 encoding and decoding throughput in bytes per second (of the binary side), 1 KiB to 4 MiB.
#include "core/ids/Base64.h"

#include "OutputCheck.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The seed is fixed, so equal sizes give equal bytes, and the encode and decode benchmarks work on
// the same data. Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state. The low bits of such a generator repeat after a few
        // steps (the lowest merely alternates), so they would make a poor test pattern.
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// The bench has no peer timed beside it; Qt's encoder and decoder stand in once, outside the timing.
std::string DiffersFromQt(const std::vector<uint8_t>& bytes, const std::vector<char>& text)
{
    const QByteArray binary(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    const QByteArray expected = binary.toBase64();
    const auto length = static_cast<uint32_t>(Base64EncodedLength(uint32_t(bytes.size())));
    // The lengths are compared first because the loop below indexes Qt's text up to our length.
    // For 1024 bytes both must be 1368: 342 groups of four characters, padding included.
    if (length != uint32_t(expected.size())) {
        return "length " + std::to_string(length) + " against Qt's " + std::to_string(expected.size());
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] != expected[int(i)]) {
            return "character " + std::to_string(i) + " differs from Qt's";
        }
    }
    std::vector<uint8_t> decoded(Base64DecodedMaxLength(length) + 1);
    const QByteArray qtDecoded = QByteArray::fromBase64(expected);
    const auto count = Base64Decode(text.data(), length, decoded.data());
    if (static_cast<long long>(count) != qtDecoded.size()) {
        return "decoded " + std::to_string(count) + " bytes, Qt " + std::to_string(qtDecoded.size());
    }
    for (int i = 0; i < qtDecoded.size(); ++i) {
        // Matching Qt alone would not show that the round trip restores the input, so each byte is
        // held against both.
        if (decoded[size_t(i)] != uint8_t(qtDecoded[i]) || decoded[size_t(i)] != bytes[size_t(i)]) {
            return "decoded byte " + std::to_string(i) + " differs";
        }
    }
    return {};
}

void BM_Base64Encode(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    const std::vector<uint8_t> bytes = Bytes(n);
    std::vector<char> text(Base64EncodedLength(n) + 1);
    Base64Encode(bytes.data(), n, text.data());
    if (!SameAsPeerOnce(state, std::to_string(n), "base64", [&] { return DiffersFromQt(bytes, text); })) {
        return;
    }
    for (auto _ : state) {
        Base64Encode(bytes.data(), n, text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
// Each size is a power of four and so leaves one byte over after division by three: the encoded
// text ends in two padding characters.
BENCHMARK(BM_Base64Encode)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

void BM_Base64Decode(benchmark::State& state)
{
    const auto n = uint32_t(state.range(0));
    const std::vector<uint8_t> bytes = Bytes(n);
    std::vector<char> text(Base64EncodedLength(n) + 1);
    Base64Encode(bytes.data(), n, text.data());
    // The exact text length, not text.size(), which counts the spare element at the end as well.
    const uint32_t chars = Base64EncodedLength(n);
    std::vector<uint8_t> out(Base64DecodedMaxLength(chars) + 1);
    if (!SameAsPeerOnce(state, std::to_string(n), "base64", [&] { return DiffersFromQt(bytes, text); })) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64Decode(text.data(), chars, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

} // namespace

BENCHMARK_MAIN();
