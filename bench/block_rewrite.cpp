// Imported block XML of about 1 MiB with 200 variables: renaming all of them, merging all of them into
// workspace variables and moving 200 blocks into view, beside one plain replace pass over the same
// text. Bytes of block XML per second; with --benchmark_repetitions the fastest repetition ("min") is
// the figure least disturbed by other work on the machine.
#include "coding/BlocklyXMLRewrite.h"

#include "OutputCheck.h"

#include <QDomDocument>
#include <QHash>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kObjects = 200;

// The lists run in parallel: index i gives the name and id of one imported variable and the name
// and id of its workspace namesake. The checks below depend on that order.
struct Import
{
    QString mXml;
    QStringList mNames;
    QStringList mIds;
    BlocklyImportNames mLists;
};

const Import& BlockXml()
{
    // Built once, on the first call, and shared by all benchmarks. They fetch it before their
    // loops, so the building is not timed.
    static const Import import = [] {
        Import made;
        QString variables = QStringLiteral("<variables>");
        for (int i = 0; i < kObjects; ++i) {
            // The imported name and the workspace name below differ only in case, as value7 and
            // Value7, so every variable meets a namesake when names are compared without regard to
            // case.
            made.mNames << QStringLiteral("value%1").arg(i);
            // The number is padded to four digits, so variable 7 gets v#0007(Qz:8]kLm). Brackets
            // in the id would have a meaning of their own in a regular expression; it has to be
            // matched as plain text.
            made.mIds << QStringLiteral("v#%1(Qz:8]kLm)").arg(i, 4, 10, QLatin1Char('0'));
            made.mLists.mWorkspaceVariableNames << QStringLiteral("Value%1").arg(i);
            made.mLists.mWorkspaceVariableIds << QStringLiteral("w%1").arg(i);
            variables += QStringLiteral("<variable type=\"\" id=\"%1\">%2</variable>")
                             .arg(made.mIds.last(), made.mNames.last());
        }
        made.mXml = QStringLiteral("<xml xmlns=\"https://developers.example/xml\">") + variables +
                    QStringLiteral("</variables>");
        // The limit counts UTF-16 characters, not bytes. The last block may overshoot it by part
        // of its own length, and the closing tag comes on top.
        for (int block = 0; made.mXml.size() < (1 << 20) - 64; ++block) {
            // Variables and positions repeat every 200 blocks: block 207 names variable 7 and
            // stands at (140, 210), just as block 7 does.
            const int i = block % kObjects;
            // %1 occurs twice, and the first arg call fills both places, so a block and its shadow
            // share a number. The id and name go in together through the last call.
            made.mXml +=
                QStringLiteral("<block type=\"math_change\" id=\"blk%1\" x=\"%2\" y=\"%3\">"
                               "<field name=\"VAR\" id=\"%4\">%5</field><value name=\"DELTA\">"
                               "<shadow type=\"math_number\" id=\"sh%1\"><field name=\"NUM\">1</field>"
                               "</shadow></value></block>")
                    .arg(block)
                    .arg(i * 20)
                    .arg(i * 30)
                    .arg(made.mIds.at(i), made.mNames.at(i));
        }
        made.mXml += QStringLiteral("</xml>");
        return made;
    }();
    return import;
}

// The first place where two elements differ (name, attributes, children, texts), or an empty text.
std::string ElementsDiffer(const QDomElement& ours, const QDomElement& peer)
{
    const std::string here = "<" + peer.tagName().toStdString() + " id=\"" +
                             peer.attribute(QStringLiteral("id")).toStdString() + "\">";
    if (ours.tagName() != peer.tagName()) {
        return here + " is <" + ours.tagName().toStdString() + ">";
    }
    const QDomNamedNodeMap attributes = peer.attributes();
    // Equal counts, together with every peer attribute being found in ours below, mean that
    // neither side has an extra one.
    if (ours.attributes().count() != attributes.count()) {
        return here + " has other attributes";
    }
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        // The fallback is a control character that XML 1.0 does not allow, so a missing attribute
        // differs from any real value, even an empty one.
        if (ours.attribute(attribute.name(), QStringLiteral("\x01")) != attribute.value()) {
            return here + " attribute " + attribute.name().toStdString() + " is \"" +
                   ours.attribute(attribute.name()).toStdString() + "\", the peer's \"" +
                   attribute.value().toStdString() + "\"";
        }
    }
    QDomNode a = ours.firstChild();
    QDomNode b = peer.firstChild();
    // Both child lists are walked in step, so order counts. Elements are compared by recursion,
    // other nodes by type and value; an element facing a text differs by type.
    for (; !a.isNull() && !b.isNull(); a = a.nextSibling(), b = b.nextSibling()) {
        if (a.isElement() && b.isElement()) {
            const std::string differs = ElementsDiffer(a.toElement(), b.toElement());
            if (!differs.empty()) {
                return differs;
            }
        } else if (a.nodeType() != b.nodeType() || a.nodeValue() != b.nodeValue()) {
            return here + " holds \"" + a.nodeValue().toStdString() + "\", the peer's \"" +
                   b.nodeValue().toStdString() + "\"";
        }
    }
    // If only one list has run out, the other holds further children.
    return a.isNull() && b.isNull() ? std::string() : here + " has another number of children";
}

// The peer of a rewrite: the import read into a DOM and changed there, element by element.
template <typename Change> std::string RewriteDiffers(const QString& ours, Change change)
{
    QDomDocument oursDocument;
    QDomDocument peerDocument;
    // Both texts go through the same parser, so the comparison is of structure and values, not of
    // how the markup is written.
    if (!oursDocument.setContent(ours) || !peerDocument.setContent(BlockXml().mXml)) {
        return "the rewritten text is no XML";
    }
    std::vector<QDomElement> pending{peerDocument.documentElement()};
    while (!pending.empty()) {
        // A QDomElement is a handle to a shared node, so changing this copy changes the peer
        // document itself. The explicit stack visits a parent before its children.
        QDomElement element = pending.back();
        pending.pop_back();
        change(element);
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            pending.push_back(child);
        }
    }
    return ElementsDiffer(oursDocument.documentElement(), peerDocument.documentElement());
}

// Every element naming an imported variable by its id: renamed, it keeps the id and takes the new name
// (one that no workspace or imported variable has); merged, it takes its workspace namesake's id and
// name.
std::string VariablesDiffer(const QString& ours, bool merge, const QVector<BlocklyRename>& renames)
{
    const Import& import = BlockXml();
    QHash<QString, QString> newNames;
    QHash<QString, QString> newIds;
    // Names are held case-folded, and each new name is added once it passes, so two renames cannot
    // end up with the same name either.
    QSet<QString> taken;
    for (const QString& name : import.mNames + import.mLists.mWorkspaceVariableNames) {
        taken.insert(name.toCaseFolded());
    }
    for (const BlocklyRename& rename : renames) {
        if (taken.contains(rename.mNewName.toCaseFolded())) {
            return "the new name " + rename.mNewName.toStdString() + " is taken";
        }
        taken.insert(rename.mNewName.toCaseFolded());
    }
    // Every imported variable has a namesake, so merging must report no rename and renaming must
    // report all 200. This must come before the loop below, which reads renames.at(i) for each
    // variable.
    if (renames.size() != (merge ? 0 : kObjects)) {
        return std::to_string(renames.size()) + " renames";
    }
    for (int i = 0; i < kObjects; ++i) {
        newIds.insert(import.mIds.at(i),
                      merge ? import.mLists.mWorkspaceVariableIds.at(i) : import.mIds.at(i));
        newNames.insert(import.mIds.at(i),
                        merge ? import.mLists.mWorkspaceVariableNames.at(i) : renames.at(i).mNewName);
    }
    return RewriteDiffers(ours, [&](QDomElement& element) {
        const QString id = element.attribute(QStringLiteral("id"));
        // Blocks and shadows carry ids of their own (blk7, sh7), which are not in the table and
        // stay as they are.
        if (!newIds.contains(id)) {
            return;
        }
        element.setAttribute(QStringLiteral("id"), newIds.value(id));
        // In both the variable and the field elements, the first child is the text node holding
        // the name.
        element.firstChild().setNodeValue(newNames.value(id));
    });
}

// Every block moved by one offset, which puts the middle of the blocks' bounds in the middle of the
// view.
std::string MovesDiffer(const QString& ours, const QRect& view, const QRect& bounds)
{
    QDomDocument moved;
    moved.setContent(ours);
    // Since this block started at the origin, its new position is the offset itself, which all
    // other blocks must then share.
    const QDomElement first = moved.documentElement().firstChildElement(QStringLiteral("block"));
    // The first block stands at (0, 0).
    const int dx = first.attribute(QStringLiteral("x")).toInt();
    const int dy = first.attribute(QStringLiteral("y")).toInt();
    // QRect works out its centre in whole numbers, so each axis may be off by one.
    if (std::abs(bounds.center().x() + dx - view.center().x()) > 1 ||
        std::abs(bounds.center().y() + dy - view.center().y()) > 1) {
        return "the blocks' middle does not come to the view's";
    }
    return RewriteDiffers(ours, [&](QDomElement& element) {
        // Limited to blocks with a position of their own; shadows have another tag and no
        // coordinates.
        if (element.tagName() == QLatin1String("block") && element.hasAttribute(QStringLiteral("x"))) {
            element.setAttribute(QStringLiteral("x"), element.attribute(QStringLiteral("x")).toInt() + dx);
            element.setAttribute(QStringLiteral("y"), element.attribute(QStringLiteral("y")).toInt() + dy);
        }
    });
}

double Fastest(const std::vector<double>& values)
{
    // min_element returns the end iterator for an empty range, which must not be dereferenced.
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void Report(benchmark::State& state)
{
    // A QChar takes two bytes, so a text of about a million characters counts as about two million
    // bytes per pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * BlockXml().mXml.size() * int64_t(sizeof(QChar)));
}

void BM_ReplacePass(benchmark::State& state)
{
    const Import& import = BlockXml();
    for (auto _ : state) {
        // The copy shares its data with the import until replace changes it, so each pass also
        // pays for duplicating the text.
        QString text = import.mXml;
        // Matches only the fields of variable 7, one block in 200; the entry in the variables list
        // ends in another tag.
        text.replace(QStringLiteral(">value7</field>"), QStringLiteral(">value7b</field>"));
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_ReplacePass)->ComputeStatistics("min", Fastest);

// Argument 0 renames every variable, 1 merges every one into its workspace namesake.
void BM_Variables(benchmark::State& state)
{
    const Import& import = BlockXml();
    const bool merge = state.range(0) != 0;
    // Makes the same call as the timed loop, so the output compared with the peer is the output
    // being timed.
    const auto check = [&] {
        QVector<BlocklyRename> renames;
        const QString text = BlocklyXMLRewrite::MergeOrRenameVariables(
            import.mXml, import.mNames, import.mIds, merge, import.mLists, {}, renames);
        return VariablesDiffer(text, merge, renames);
    };
    if (!SameAsPeerOnce(state, merge ? "merge" : "rename", "variables", check)) {
        return;
    }
    for (auto _ : state) {
        // A fresh list for each pass, so no pass starts with the renames of the one before.
        QVector<BlocklyRename> renames;
        const QString text = BlocklyXMLRewrite::MergeOrRenameVariables(
            import.mXml, import.mNames, import.mIds, merge, import.mLists, {}, renames);
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_Variables)->Arg(0)->Arg(1)->ComputeStatistics("min", Fastest);

// A hostile file: one element holding 1 MiB of ids that all name an imported variable, without any end
// tag. Every id sends the pass looking for its element and end tag; those searches must not start over.
void BM_IdsInOneElement(benchmark::State& state)
{
    const Import& import = BlockXml();
    QString xml = QStringLiteral("<xml><field name=\"VAR\" ");
    while (xml.size() < (1 << 20)) {
        // The current length picks the id. It starts at 23 and grows by 22 with each id, so the
        // indexes run 23, 45, 67 and so on, reaching the 100 odd ones. About 47,700 ids fit,
        // enough for a search restarted at each one to dominate the time.
        xml += QStringLiteral("id=\"%1\" ").arg(import.mIds.at(xml.size() % kObjects));
    }
    for (auto _ : state) {
        QVector<BlocklyRename> renames;
        // No comparison with the peer here: the text is not well-formed XML, so a DOM could not
        // read it.
        const QString text = BlocklyXMLRewrite::MergeOrRenameVariables(xml, import.mNames, import.mIds, false,
                                                                       import.mLists, {}, renames);
        benchmark::DoNotOptimize(text.data());
    }
    // Report would count the shared import, but this benchmark runs on a text of its own.
    state.SetBytesProcessed(int64_t(state.iterations()) * xml.size() * int64_t(sizeof(QChar)));
}
BENCHMARK(BM_IdsInOneElement)->ComputeStatistics("min", Fastest);

void BM_MoveBlocks(benchmark::State& state)
{
    const Import& import = BlockXml();
    QVector<int> xs, ys;
    for (int i = 0; i < kObjects; ++i) {
        // These must follow the x and y that BlockXml writes. 200 entries cover every position, as
        // later blocks only repeat them.
        xs << i * 20;
        ys << i * 30;
    }
    // 4000 by 6000, with its centre at (1999, 2999). The view's centre comes out as (0, 0), so the
    // expected offset is about -1999 and -2999.
    const QRect bounds(0, 0, kObjects * 20, kObjects * 30);
    const QRect view(-500, -300, 1000, 600);
    const auto check = [&] {
        return MovesDiffer(BlocklyXMLRewrite::MoveBlocksIntoView(import.mXml, view, bounds, xs, ys), view,
                           bounds);
    };
    if (!SameAsPeerOnce(state, "moves", "moved blocks", check)) {
        return;
    }
    for (auto _ : state) {
        // The rectangle repeats view from above. The two must stay equal, or the check would cover
        // a different move from the one timed.
        const QString text =
            BlocklyXMLRewrite::MoveBlocksIntoView(import.mXml, QRect(-500, -300, 1000, 600), bounds, xs, ys);
        benchmark::DoNotOptimize(text.data());
    }
    Report(state);
}
BENCHMARK(BM_MoveBlocks)->ComputeStatistics("min", Fastest);

} // namespace

BENCHMARK_MAIN();
