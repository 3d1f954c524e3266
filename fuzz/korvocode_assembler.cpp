// Feeds arbitrary text to the Actuon program assembler. Whatever it makes of it, a success leaves no
// error and code that fits the upload's 16-bit length, a failure leaves exactly one error entry, and a
// second assembly of the same text gives the same answer.
#include "FuzzBytes.h"
#include "coding/KorvocodeAssembler.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(Quiet);
    (void)previous;
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    KorvocodeAssembler first;
    const bool ok = first.Assemble(source);
    if (ok) {
        Check(first.GetErrorText().isEmpty());
        Check(first.GetCode().size() <= KorvocodeAssembler::kMaxCodeSize);
    } else {
        Check(first.GetErrorText().endsWith(QLatin1Char('\n')));
        Check(first.GetErrorText().count(QLatin1Char('\n')) == 1);
    }

    KorvocodeAssembler second;
    Check(second.Assemble(source) == ok);
    Check(second.GetCode() == first.GetCode());
    Check(second.GetErrorText() == first.GetErrorText());
    return 0;
}
