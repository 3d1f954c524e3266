// Runs the imported-block rewriting on arbitrary block XML, workspace XML, variable list text and
// names. Every operation ends; when the block XML is well-formed (and has no comments, whose text no
// escaping can guard), every rewrite of it stays well-formed with the same number of elements.
#include "FuzzBytes.h"

#include "coding/BlocklyXMLRewrite.h"
#include "core/xml/OutsideXml.h"

#include <QDomDocument>

using namespace BlocklyXMLRewrite;

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Bytes that are not valid UTF-8 become replacement characters here, so the rewriting works on
// decoded text and not on the raw input.
QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// Gives -1 for text that does not parse. A real count is never negative, so a rewrite that broke
// the XML cannot match the count taken before it.
int ElementCount(const QString& xml)
{
    QDomDocument document;
    if (!ReadOutsideXml(xml.toUtf8(), document)) {
        return -1;
    }
    return document.elementsByTagName(QStringLiteral("*")).count();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(Quiet);
    // The parts are, in order, block XML, workspace XML, variable list, name and new name. They
    // are indexed without a size test, so five must come back even for short input.
    const std::vector<std::string> parts = ZeroSeparatedParts(data, size, 5);
    const QString xml = Utf8(parts[0]);
    const QString name = Utf8(parts[3]);
    const QString newName = Utf8(parts[4]);

    BlocklyImportNames lists;
    CollectWorkspaceNames(Utf8(parts[1]), lists);
    AddWorkspaceVariables(Utf8(parts[2]), lists);
    Check(lists.mWorkspaceVariableNames.size() == lists.mWorkspaceVariableIds.size());

    QDomDocument document;
    const bool parsed = ReadOutsideXml(xml.toUtf8(), document);
    // A value of -1 turns keepsShape off for the whole input.
    const int elements = parsed && !xml.contains(QLatin1String("<!--")) ? ElementCount(xml) : -1;
    const auto keepsShape = [elements](const QString& rewritten) {
        Check(elements < 0 || ElementCount(rewritten) == elements);
    };

    // Seeding both lists with one pair gives the merge below something to work on even when the
    // XML did not parse.
    QStringList names{name};
    QStringList ids{newName};
    QStringList others;
    if (parsed) {
        const QDomElement root = document.documentElement();
        CollectVariables(root, lists.mWorkspaceVariableNames, true, names, ids, others);
        lists.mCollidingVariableNames = names;
        lists.mCollidingVariableIds = ids;
        QStringList procedures, blockIds;
        CollectProcedures(root, lists.mWorkspaceProcedureNames, false, procedures, blockIds);
        QVector<BlocklyRename> renames;
        keepsShape(RenameProcedures(xml, procedures << name, lists, renames));
        QVector<int> xs, ys;
        QRect bounds;
        if (CollectBlockPositions(root, xs, ys, bounds)) {
            keepsShape(MoveBlocksIntoView(xml, QRect(-50, 7, 1000, 600), bounds, xs, ys));
        }
    }

    QVector<BlocklyRename> renames;
    for (const bool merge : {true, false}) {
        // Answers by the length of newName: two characters say yes, three say no, and the answer
        // is the same for every question of one input.
        const auto ask = [&newName](const QString&, const QString&) { return newName.size() % 2 == 0; };
        keepsShape(MergeOrRenameVariables(xml, names, ids, merge, lists, ask, renames));
    }
    // Unlike the rewrites above, which each start from xml, the prompts build on each other's
    // result in text.
    QString text = xml;
    QString id, oldName, proposed;
    for (int answered = 0; NextVariablePrompt(lists, id, oldName, proposed); ++answered) {
        const bool rename = answered % 2 == 0;
        // Even turns rename to newName, odd turns pass the proposed name. A refused answer drops
        // the front pair from both lists, which keeps them parallel and stops the same prompt from
        // coming back for ever.
        if (!ResolveVariablePrompt(text, lists, rename, id, rename ? newName : proposed, renames)) {
            lists.mCollidingVariableIds.removeFirst();
            lists.mCollidingVariableNames.removeFirst();
        }
        keepsShape(text);
    }

    QStringList referencing;
    FindBlockIdsReferencing(xml, name, referencing);
    IdOccurrence occurrence;
    for (int from = 0; FindIdOccurrence(xml, newName, from, occurrence);) {
        Check(occurrence.mStart < occurrence.mEnd && occurrence.mNameStart <= occurrence.mNameEnd &&
              occurrence.mNameEnd <= occurrence.mEnd && occurrence.mEnd <= xml.size());
        // Going on from mEnd passes the match just found. The check above rules out an empty one,
        // which could be found at the same place again and again.
        from = occurrence.mEnd;
    }
    MakeUniqueName(name, names, others, lists.mTakenVariableNames);
    return 0;
}
