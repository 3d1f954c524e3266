// Arbitrary bytes as a magnetic model coefficient file. Whatever the bytes, nothing crashes; a file the
// reader accepts holds every term up to its degree, writes back in the same layout and reads back to
// the same numbers, and its field can be computed at a pole and on the equator.
#include "core/numerics/MagneticModel.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void AppendNumber(std::string& text, double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
    text += ' ';
}

std::string Write(const MagneticModel& model)
{
    std::string text;
    AppendNumber(text, model.epoch);
    text += model.name + ' ' + model.releaseDate + '\n';
    for (int n = 1; n <= model.maxDegree; ++n) {
        for (int m = 0; m <= n; ++m) {
            const int i = MagneticModelIndex(n, m);
            text += std::to_string(n) + ' ' + std::to_string(m) + ' ';
            AppendNumber(text, model.g[i]);
            AppendNumber(text, model.h[i]);
            AppendNumber(text, model.gDot[i]);
            AppendNumber(text, model.hDot[i]);
            text += '\n';
        }
    }
    return text + "9999\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MagneticModel model;
    std::string error;
    if (!ReadMagneticModel(text, model, error)) {
        Check(!error.empty() && model.maxDegree == 0);
        return 0;
    }
    Check(model.maxDegree >= 1 && model.maxDegree <= kMagneticModelMaxDegree);
    const std::size_t count =
        static_cast<std::size_t>(MagneticModelIndex(model.maxDegree, model.maxDegree)) + 1;
    Check(model.g.size() == count && model.h.size() == count && model.gDot.size() == count &&
          model.hDot.size() == count);
    Check(std::isfinite(model.epoch) && !model.name.empty());

    MagneticModel again;
    Check(ReadMagneticModel(Write(model), again, error));
    Check(again.maxDegree == model.maxDegree && again.epoch == model.epoch && again.name == model.name);
    for (std::size_t i = 0; i < count; ++i) {
        Check(again.g[i] == model.g[i] && again.h[i] == model.h[i] && again.gDot[i] == model.gDot[i] &&
              again.hDot[i] == model.hDot[i]);
    }

    const MagneticModel timed = MagneticModelAtDate(model, model.epoch + 2.5);
    ComputeMagneticElements(timed, 90.0, 0.0, 0.0);
    ComputeMagneticElements(timed, 0.0, 120.0, 100.0);
    return 0;
}
