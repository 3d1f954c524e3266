// Opens arbitrary XML (after the depth check every outside XML passes) as the accessories' workbook
// elements: a "VentiqState" root as the older fan state, any other root as "RovanAccessoryState", over
// a hardware root with a fan, a motor and a vector display cart whose ids the seeds name. What the
// registry then saves must open into an emptied registry that saves the same element.
#include "core/xml/OutsideXml.h"
#include "handlers/FakeCart.h"
#include "handlers/outputs/RovanAccessoryHandler.h"
#include "handlers/outputs/VentiqHandler.h"
#include "support/XmlCanonical.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct World
{
    World()
    {
        root.Add(1).Output().mEUID = QUuid(QLatin1String("{00000000-0000-0000-0000-000000000001}"));
        root.Add(4).Output().mEUID = QUuid(QLatin1String("{00000000-0000-0000-0000-000000000002}"));
        root.Add(3).mEUID = QUuid(QLatin1String("{00000000-0000-0000-0000-000000000003}"));
        root.Add(2);
        root.Add(5);
    }
    FakeCartRoot root;
};

QString Save()
{
    RovanAccessoryHandler& registry = RovanAccessoryHandler::Instance();
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("RovanAccessoryState"));
    document.appendChild(element);
    if (registry.HasStateToSave()) {
        registry.Save(element);
    }
    return document.toString();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDomDocument input;
    if (!ReadOutsideXml(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), input)) {
        return 0;
    }
    World world;
    RovanAccessoryHandler& registry = RovanAccessoryHandler::Instance();
    registry.ResetStates();
    const QDomElement element = input.documentElement();
    if (element.tagName() == QLatin1String("VentiqState")) {
        VentiqHandler::OpenPendingState(element);
        VentiqHandler::ClearPendingState();
    } else {
        registry.Open(element);
    }
    const QString first = Save();

    QDomDocument saved;
    if (!saved.setContent(first)) {
        std::fprintf(stderr, "the saved element is not XML\n");
        std::abort();
    }
    registry.ResetStates();
    registry.Open(saved.documentElement());
    QDomDocument again;
    again.setContent(Save());
    if (Canonical(again.documentElement()) != Canonical(saved.documentElement())) {
        std::fprintf(stderr, "saved again differently:\n%s\n---\n%s\n", qPrintable(first),
                     qPrintable(again.toString()));
        std::abort();
    }
    registry.ResetStates();
    return 0;
}
