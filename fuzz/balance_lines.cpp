// What a balance sends: arbitrary bytes, cut into reads anywhere, through the driver's line assembly,
// and every line through the reading parser. Whatever the bytes, nothing crashes, a line never holds
// more than 31 characters and a parsed reading is a finite number of grams.
// Input: one byte giving the read size (1-64), then the bytes of the line.
#include "drivers/balance/OhausBalanceDriver.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(Quiet);
    if (size < 1) {
        return 0;
    }
    const size_t piece = size_t(data[0] % 64) + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t count = size - 1;

    OhausBalanceDriver driver;
    for (size_t at = 0; at < count; at += piece) {
        driver.OnSerialData(bytes + at, int(std::min(piece, count - at)));
    }

    // The same bytes as lines, as the parser sees them.
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && bytes[i] != '\r' && bytes[i] != '\n') {
            continue;
        }
        const size_t length = std::min<size_t>(i - start, 31);
        double grams = 0.0;
        if (OhausBalanceDriver::ParseReading(QString::fromLatin1(bytes + start, int(length)), grams)) {
            Check(std::isfinite(grams));
        }
        start = i + 1;
    }
    return 0;
}
