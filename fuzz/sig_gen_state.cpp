// Opens a "SigGenState" element from arbitrary XML (after the depth check every outside XML passes)
// into the signal generator of a bridge over a fake hardware root, and saves it again. Whatever the
// input held, the generator keeps a usable maximum frequency, and what it saves opens into a fresh
// bridge that saves the same element.
#include "bridge/KLSSigGenOutput.h"
#include "bridge/KorvoLibShim.h"
#include "core/xml/OutsideXml.h"
#include "handlers/outputs/SignalGeneratorHandler.h"
#include "support/FakeHardware.h"
#include "support/XmlCanonical.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The element the workbook reader would hand over: the document's root, or its "SigGenState" child.
QDomElement SigGenStateOf(const QDomDocument& document)
{
    const QDomElement root = document.documentElement();
    if (root.tagName() == QLatin1String("SigGenState")) {
        return root;
    }
    return root.firstChildElement(QStringLiteral("SigGenState"));
}

// Opens the element into a fresh bridge and saves what its generator then holds.
QDomElement OpenAndSave(FakeHardwareRoot& root, const QDomElement& element, QDomDocument& saved)
{
    KorvoLibShim::CreateInstanceOver(root);
    SignalGeneratorHandler::OpenSigGenState(element);
    const double maximum = KorvoLibShim::GetInstance()->GetSignalGeneratorOutput()->GetMaximumFrequency();
    if (!std::isfinite(maximum) || maximum <= 0.0) {
        std::fprintf(stderr, "unusable maximum frequency %g\n", maximum);
        std::abort();
    }
    QDomElement out = saved.createElement(QStringLiteral("SigGenState"));
    saved.appendChild(out);
    SignalGeneratorHandler::SaveSigGenState(out);
    KorvoLibShim::DestroyInstance();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    // Timers and the engine's queue want an application object on this thread.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }
    const QDomElement element = SigGenStateOf(input);
    if (element.isNull()) {
        return 0;
    }
    FakeHardwareRoot root;
    QDomDocument first;
    const QDomElement once = OpenAndSave(root, element, first);
    QDomDocument second;
    const QDomElement twice = OpenAndSave(root, once, second);
    if (Canonical(once) != Canonical(twice)) {
        std::fprintf(stderr, "saved again differently:\n%s\n---\n%s\n", qPrintable(Canonical(once)),
                     qPrintable(Canonical(twice)));
        std::abort();
    }
    return 0;
}
