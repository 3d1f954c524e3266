// Feeds arbitrary bytes to the reader of outside XML. Whatever it reads must be nested no deeper than
// its limit, whichever of its depth checks let the text through, and every text the streaming check
// refuses as too deep must be refused.
#include "core/xml/OutsideXml.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Element depth of the tree, walked without recursion.
int DepthOf(const QDomDocument& document)
{
    int deepest = 0;
    std::vector<std::pair<QDomNode, int>> pending{{document.documentElement(), 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node.isNull() || !node.isElement()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
            pending.emplace_back(child, depth + 1);
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QDomDocument document;
    QString error;
    const bool read = ReadOutsideXml(bytes, document, &error);
    if (read && DepthOf(document) > kMaxOutsideXmlDepth) {
        std::abort();
    }
    if (!read && !document.documentElement().isNull()) {
        std::abort(); // a refused text leaves the document empty
    }
    QString streamError;
    if (!CheckXmlDepth(bytes, kMaxOutsideXmlDepth, &streamError) && read &&
        streamError.contains(QStringLiteral("deep"))) {
        std::abort();
    }
    return 0;
}
