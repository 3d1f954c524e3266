#include "coding/BlocklyXMLRewrite.h"

#include "core/xml/OutsideXml.h"

#include <QDomDocument>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <vector>

void BlocklyImportNames::Clear()
{
    mWorkspaceVariableNames.clear();
    mWorkspaceVariableIds.clear();
    mWorkspaceProcedureNames.clear();
    mCollidingVariableNames.clear();
    mCollidingVariableIds.clear();
    mTakenVariableNames.clear();
}

namespace BlocklyXMLRewrite {
namespace {

const QString kIdMarker = QStringLiteral("id=\"");
const QString kArgStart = QStringLiteral("<arg name=\"");

struct Edit
{
    int mPos;
    int mLength;
    QString mText;
};

// Every edit refers to the original text, so no rewrite can be rewritten again by a later one.
QString ApplyEdits(const QString& xml, std::vector<Edit>& edits)
{
    if (edits.empty()) {
        return xml;
    }
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.mPos < b.mPos; });
    QString out;
    out.reserve(xml.size() + xml.size() / 8);
    int cursor = 0;
    int lastPos = -1;
    for (const Edit& edit : edits) {
        // The first edit of a range wins; an overlapping or repeated one is dropped.
        if (edit.mPos < cursor || edit.mPos == lastPos) {
            continue;
        }
        out.append(QStringView(xml).mid(cursor, edit.mPos - cursor));
        out.append(edit.mText);
        cursor = edit.mPos + edit.mLength;
        lastPos = edit.mPos;
    }
    out.append(QStringView(xml).mid(cursor));
    return out;
}

// The closing quote of an attribute value that starts at start: -1 when there is none, -2 when a "<"
// comes first, which no attribute value holds (the marker stood in text or markup).
int ValueEnd(const QString& xml, int start)
{
    const int quote = xml.indexOf(QLatin1Char('"'), start);
    if (quote < 0) {
        return -1;
    }
    return QStringView(xml).mid(start, quote - start).contains(QLatin1Char('<')) ? -2 : quote;
}

// Where marker next starts at or after from, found through its last character in one tight loop:
// a call per hit of a frequent character (quotes, ">") costs more than the scan itself.
int IndexOfMarker(const QString& xml, const QString& marker, int from)
{
    const int tail = marker.size() - 1;
    const char16_t last = marker.at(tail).unicode();
    const QStringView head = QStringView(marker).left(tail);
    const char16_t* data = reinterpret_cast<const char16_t*>(xml.constData());
    for (int at = std::max(from, 0) + tail; at < xml.size(); ++at) {
        if (data[at] == last && QStringView(data + at - tail, tail) == head) {
            return at - tail;
        }
    }
    return -1;
}

int IndexOfName(const QStringList& list, const QString& name)
{
    const int exact = list.indexOf(name);
    if (exact >= 0) {
        return exact;
    }
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QString ElementName(const QString& xml, int lessThan)
{
    int end = lessThan + 1;
    while (end < xml.size()) {
        const QChar c = xml.at(end);
        if (c.isSpace() || c == QLatin1Char('>') || c == QLatin1Char('/')) {
            break;
        }
        ++end;
    }
    return xml.mid(lessThan + 1, end - lessThan - 1);
}

// The element around an id attribute whose value starts at valueStart.
bool OccurrenceAt(const QString& xml, int valueStart, IdOccurrence& occurrence)
{
    const int s = xml.lastIndexOf(QLatin1Char('<'), valueStart - 1);
    if (s <= 0) {
        return false;
    }
    const QString element = ElementName(xml, s);
    IdOccurrence found;
    found.mStart = s;
    QString closing;
    if (element == QLatin1String("arg")) {
        const int name = xml.indexOf(QLatin1String("name=\""), s);
        if (name < 0) {
            return false;
        }
        found.mNameStart = name + 6;
        found.mNameEnd = ValueEnd(xml, found.mNameStart);
        if (found.mNameEnd < 0) {
            return false;
        }
        found.mArgument = true;
        closing = QStringLiteral("</arg>");
    } else if (element == QLatin1String("field")) {
        closing = QStringLiteral("</field>");
    } else if (element == QLatin1String("variable")) {
        closing = QStringLiteral("</variable>");
    } else {
        return false;
    }
    const int close = IndexOfMarker(xml, closing, valueStart);
    if (close < 0) {
        return false;
    }
    found.mEnd = close + closing.size();
    if (found.mArgument) {
        if (found.mNameEnd > close) {
            return false;
        }
    } else {
        const int gt = xml.lastIndexOf(QLatin1Char('>'), close - 1);
        if (gt < valueStart) {
            return false;
        }
        found.mNameStart = gt + 1;
        found.mNameEnd = close;
    }
    occurrence = found;
    return true;
}

// Most attribute values are not among the few ids an import looks for: a raw value whose length no
// key has (and that holds no entity) is passed over without a copy.
class KeyLengths
{
public:
    explicit KeyLengths(const QStringList& keys)
    {
        for (const QString& key : keys) {
            mLengths.insert(key.size());
        }
    }
    bool Admits(QStringView raw) const
    {
        return mLengths.contains(raw.size()) || raw.contains(QLatin1Char('&'));
    }

private:
    QSet<int> mLengths;
};

struct VariableAction
{
    bool mRename = false;
    QString mTarget; // the workspace id of a merge, the new name of a rename
};

bool EndsAt(const QString& xml, int at, const QString& marker)
{
    const int start = at + 1 - marker.size();
    return start >= 0 && QStringView(xml).mid(start, marker.size()) == marker;
}

// One pass over the original text: id attributes at their closing quote, argument names at theirs,
// variable and field texts at the ">" of their end tag.
QString ApplyVariableActions(const QString& xml, const QHash<QString, VariableAction>& actions,
                             const QHash<QString, QString>& nameTexts, QHash<QString, QString> argumentTags)
{
    static const QString kVariableEnd = QStringLiteral("</variable>");
    static const QString kFieldEnd = QStringLiteral("</field>");
    struct BareArgument
    {
        int mStart;
        int mEnd;
        QString mName;
    };
    std::vector<Edit> edits;
    // Arguments without an id follow a renamed argument, which may come later in the text.
    std::vector<BareArgument> bareArguments;
    const KeyLengths idLengths(actions.keys());
    const KeyLengths textLengths(nameTexts.keys());
    const char16_t* data = reinterpret_cast<const char16_t*>(xml.constData());
    int previousGt = -1;
    for (int at = 0; at < xml.size(); ++at) {
        const char16_t c = data[at];
        // Letters, digits and most markup lie above ">": one comparison passes them over.
        if (c > u'>') {
            continue;
        }
        if (c == u'>') {
            if (!nameTexts.isEmpty() && previousGt >= 0) {
                const QString& closing = EndsAt(xml, at, kFieldEnd) ? kFieldEnd : kVariableEnd;
                const int close = at + 1 - closing.size();
                const QStringView raw = QStringView(xml).mid(previousGt + 1, close - previousGt - 1);
                if (close > previousGt && EndsAt(xml, at, closing) && textLengths.Admits(raw) &&
                    !raw.contains(QLatin1Char('<'))) {
                    const auto target = nameTexts.constFind(DecodeXml(raw.toString()));
                    if (target != nameTexts.constEnd()) {
                        edits.push_back({previousGt + 1, int(raw.size()), EscapeXmlText(*target)});
                    }
                }
            }
            previousGt = at;
            continue;
        }
        if (c != u'"') {
            continue;
        }
        if (!actions.isEmpty() && EndsAt(xml, at, kIdMarker)) {
            const int valueStart = at + 1;
            const int quote = ValueEnd(xml, valueStart);
            if (quote < 0 || !idLengths.Admits(QStringView(xml).mid(valueStart, quote - valueStart))) {
                continue;
            }
            const auto action = actions.constFind(DecodeXml(xml.mid(valueStart, quote - valueStart)));
            if (action == actions.constEnd()) {
                continue;
            }
            IdOccurrence occurrence;
            if (!action->mRename) {
                edits.push_back({valueStart, quote - valueStart, EscapeXmlAttribute(action->mTarget)});
                at = quote;
            } else if (OccurrenceAt(xml, valueStart, occurrence)) {
                if (occurrence.mArgument) {
                    const QString oldName = DecodeXml(
                        xml.mid(occurrence.mNameStart, occurrence.mNameEnd - occurrence.mNameStart));
                    argumentTags.insert(oldName, action->mTarget);
                }
                edits.push_back({occurrence.mNameStart, occurrence.mNameEnd - occurrence.mNameStart,
                                 occurrence.mArgument ? EscapeXmlAttribute(action->mTarget)
                                                      : EscapeXmlText(action->mTarget)});
                // The occurrence ends with the ">" of its end tag.
                at = occurrence.mEnd - 1;
                previousGt = at;
            } else {
                at = quote;
            }
            continue;
        }
        if (EndsAt(xml, at, kArgStart)) {
            const int nameStart = at + 1;
            const int quote = ValueEnd(xml, nameStart);
            if (quote < 0) {
                continue;
            }
            const QString name = DecodeXml(xml.mid(nameStart, quote - nameStart));
            const auto target = nameTexts.constFind(name);
            if (target != nameTexts.constEnd()) {
                edits.push_back({nameStart, quote - nameStart, EscapeXmlAttribute(*target)});
            } else if (quote + 1 < xml.size() && data[quote + 1] == u'>') {
                bareArguments.push_back({nameStart, quote, name});
            }
        }
    }
    for (const BareArgument& argument : bareArguments) {
        const auto target = argumentTags.constFind(argument.mName);
        if (target != argumentTags.constEnd()) {
            edits.push_back({argument.mStart, argument.mEnd - argument.mStart, EscapeXmlAttribute(*target)});
        }
    }
    return ApplyEdits(xml, edits);
}

void AppendProcedure(const QDomElement& root, const QStringList& workspaceProcedureNames, bool collidingOnly,
                     QStringList& names, QStringList& blockIds, bool& appended)
{
    for (QDomElement block = root.firstChildElement(QStringLiteral("block")); !block.isNull();
         block = block.nextSiblingElement(QStringLiteral("block"))) {
        const QString type = block.attribute(QStringLiteral("type"));
        if (type != QLatin1String("procedures_defreturn") &&
            type != QLatin1String("procedures_defnoreturn")) {
            continue;
        }
        const QDomElement field = block.firstChildElement(QStringLiteral("field"));
        if (field.isNull()) {
            continue;
        }
        const QString name = field.text();
        if (!collidingOnly || workspaceProcedureNames.contains(name, Qt::CaseInsensitive)) {
            names.append(name);
            blockIds.append(block.attribute(QStringLiteral("id")));
            appended = true;
        }
    }
}

} // namespace

QString EscapeXmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            out += QLatin1String("&amp;");
        } else if (c == QLatin1Char('<')) {
            out += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QLatin1String("&gt;");
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if ((c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
                    c != QLatin1Char('\r')) ||
                   c.isSurrogate() || c.unicode() >= 0xFFFE) {
            // A character XML cannot hold, not even as a reference, would leave the text unreadable.
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

QString EscapeXmlAttribute(const QString& text)
{
    QString out = EscapeXmlText(text);
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

QString DecodeXml(const QString& raw)
{
    if (!raw.contains(QLatin1Char('&'))) {
        return raw;
    }
    QString out;
    out.reserve(raw.size());
    int i = 0;
    while (i < raw.size()) {
        const int semicolon = raw.at(i) == QLatin1Char('&') ? raw.indexOf(QLatin1Char(';'), i + 1) : -1;
        if (semicolon < 0 || semicolon - i > 10) {
            out += raw.at(i++);
            continue;
        }
        const QStringRef entity = raw.midRef(i + 1, semicolon - i - 1);
        QString decoded;
        if (entity == QLatin1String("amp")) {
            decoded = QStringLiteral("&");
        } else if (entity == QLatin1String("lt")) {
            decoded = QStringLiteral("<");
        } else if (entity == QLatin1String("gt")) {
            decoded = QStringLiteral(">");
        } else if (entity == QLatin1String("quot")) {
            decoded = QStringLiteral("\"");
        } else if (entity == QLatin1String("apos")) {
            decoded = QStringLiteral("'");
        } else if (entity.startsWith(QLatin1Char('#')) && entity.size() > 1) {
            bool ok = false;
            const bool hex = entity.at(1) == QLatin1Char('x') || entity.at(1) == QLatin1Char('X');
            const uint code = hex ? entity.mid(2).toUInt(&ok, 16) : entity.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t point = code;
                decoded = QString::fromUcs4(&point, 1);
            }
        }
        if (decoded.isEmpty()) {
            out += raw.at(i++);
            continue;
        }
        out += decoded;
        i = semicolon + 1;
    }
    return out;
}

NumberedName SplitTrailingNumber(const QString& name)
{
    int start = name.size();
    while (start > 0 && name.at(start - 1).isDigit()) {
        --start;
    }
    NumberedName result;
    if (start == name.size() && !name.isEmpty()) {
        result.mPattern = name + QStringLiteral("%1");
        result.mNumber = 1;
        return result;
    }
    qint64 value = 0;
    for (int i = start; i < name.size(); ++i) {
        value = value * 10 + name.at(i).digitValue();
        if (value > INT_MAX) {
            value = 0;
            break;
        }
    }
    result.mPattern = name.left(start) + QStringLiteral("%1");
    result.mNumber = static_cast<int>(value);
    return result;
}

namespace {

// The number is appended to the base rather than filled in, so a "%" in the name stays as it is.
template <typename Taken> QString UniqueName(const QString& name, const Taken& taken)
{
    if (name.isEmpty()) {
        return name;
    }
    const NumberedName split = SplitTrailingNumber(name);
    const QString base = split.mPattern.chopped(2);
    qint64 number = split.mNumber;
    while (true) {
        ++number;
        const QString candidate = base + QString::number(number);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

// New names for many imported names at once. Names only ever become taken, so a run of taken numbers
// found once is skipped by every later search of the same base: numbered names (item1 ... item200)
// stay linear instead of quadratic.
class UniqueNamer
{
public:
    explicit UniqueNamer(std::initializer_list<const QStringList*> lists)
    {
        for (const QStringList* list : lists) {
            for (const QString& name : *list) {
                mTaken.insert(name);
            }
        }
    }

    QString Make(const QString& name)
    {
        if (name.isEmpty()) {
            return name;
        }
        const NumberedName split = SplitTrailingNumber(name);
        const QString base = split.mPattern.chopped(2);
        QHash<qint64, qint64>& skips = mSkips[base];
        QVector<qint64> passed;
        qint64 number = qint64(split.mNumber) + 1;
        while (true) {
            const auto skip = skips.constFind(number);
            if (skip != skips.constEnd()) {
                passed.append(number);
                number = *skip;
                continue;
            }
            const QString candidate = base + QString::number(number);
            if (!mTaken.contains(candidate)) {
                for (const qint64 taken : passed) {
                    skips.insert(taken, number);
                }
                return candidate;
            }
            passed.append(number);
            ++number;
        }
    }

    void Take(const QString& name) { mTaken.insert(name); }

private:
    QSet<QString> mTaken;
    QHash<QString, QHash<qint64, qint64>>
        mSkips; // per base: a taken number and the first number to try after it
};

} // namespace

QString MakeUniqueName(const QString& name, const QStringList& first, const QStringList& second,
                       const QStringList& third)
{
    return UniqueName(name, [&](const QString& candidate) {
        return first.contains(candidate) || second.contains(candidate) || third.contains(candidate);
    });
}

bool FindBlockIdsReferencing(const QString& xml, const QString& needle, QStringList& ids)
{
    ids.clear();
    if (needle.isEmpty()) {
        return false;
    }
    bool found = false;
    int lastMarker = -1;
    // Hits only move forward, so the last marker at or before each is found by walking forward once.
    int marker = -1;
    int nextMarker = IndexOfMarker(xml, kIdMarker, 0);
    int hit = xml.indexOf(needle);
    while (hit > 0) {
        while (nextMarker >= 0 && nextMarker <= hit) {
            marker = nextMarker;
            nextMarker = IndexOfMarker(xml, kIdMarker, nextMarker + 1);
        }
        if (marker > 0 && marker != lastMarker) {
            lastMarker = marker;
            const int valueStart = marker + kIdMarker.size();
            const int quote = ValueEnd(xml, valueStart);
            if (quote >= 0) {
                ids.append(DecodeXml(xml.mid(valueStart, quote - valueStart)));
                found = true;
            }
        }
        if (hit > INT_MAX - 32) {
            break;
        }
        hit = xml.indexOf(needle, hit + 32);
    }
    return found;
}

bool FindIdOccurrence(const QString& xml, const QString& id, int from, IdOccurrence& occurrence)
{
    if (id.isEmpty() || from < 0) {
        return false;
    }
    while (true) {
        const int marker = IndexOfMarker(xml, kIdMarker, from);
        if (marker < 0) {
            return false;
        }
        const int valueStart = marker + kIdMarker.size();
        const int quote = ValueEnd(xml, valueStart);
        if (quote == -1) {
            return false;
        }
        if (quote >= 0 && DecodeXml(xml.mid(valueStart, quote - valueStart)) == id &&
            OccurrenceAt(xml, valueStart, occurrence)) {
            return true;
        }
        from = valueStart;
    }
}

bool CollectVariables(const QDomElement& root, const QStringList& workspaceNames, bool collidingOnly,
                      QStringList& names, QStringList& ids, QStringList& otherNames)
{
    const QDomElement variables = root.firstChildElement(QStringLiteral("variables"));
    bool read = false;
    for (QDomElement variable = variables.firstChildElement(QStringLiteral("variable")); !variable.isNull();
         variable = variable.nextSiblingElement(QStringLiteral("variable"))) {
        read = true;
        const QString name = variable.text();
        if (!collidingOnly || workspaceNames.contains(name, Qt::CaseInsensitive)) {
            names.append(name);
            ids.append(variable.attribute(QStringLiteral("id")));
        } else {
            otherNames.append(name);
        }
    }
    return read;
}

bool CollectProcedures(const QDomElement& root, const QStringList& workspaceProcedureNames,
                       bool collidingOnly, QStringList& names, QStringList& blockIds)
{
    bool appended = false;
    AppendProcedure(root, workspaceProcedureNames, collidingOnly, names, blockIds, appended);
    return appended;
}

void CollectWorkspaceNames(const QString& workspaceXml, BlocklyImportNames& lists)
{
    if (workspaceXml.isEmpty()) {
        return;
    }
    QDomDocument document;
    if (!ReadOutsideXml(workspaceXml.toUtf8(), document)) {
        return;
    }
    const QDomElement root = document.elementsByTagName(QStringLiteral("xml")).item(0).toElement();
    if (root.isNull()) {
        return;
    }
    CollectVariables(root, lists.mWorkspaceVariableNames, false, lists.mWorkspaceVariableNames,
                     lists.mWorkspaceVariableIds, lists.mTakenVariableNames);
    QStringList blockIds;
    CollectProcedures(root, lists.mWorkspaceProcedureNames, false, lists.mWorkspaceProcedureNames, blockIds);
}

void AddWorkspaceVariables(const QString& variableList, BlocklyImportNames& lists)
{
    if (variableList.isEmpty() || variableList.at(0) != QLatin1Char('{')) {
        return;
    }
    const int colon = variableList.indexOf(QLatin1Char(':'));
    const int brace = variableList.indexOf(QLatin1Char('}'));
    if (colon <= 0 || brace < 0 || colon > brace) {
        return;
    }
    const QString payload = variableList.mid(brace + 1);
    const QStringList parts = variableList.mid(colon + 1, brace - colon - 1).split(QLatin1Char(';'));
    int offset = 0;
    for (const QString& part : parts) {
        const QStringList lengths = part.split(QLatin1Char(','));
        if (lengths.size() != 2) {
            continue;
        }
        bool nameOk = false;
        bool idOk = false;
        const int nameLength = lengths.at(0).toInt(&nameOk);
        const int idLength = lengths.at(1).toInt(&idOk);
        if (!nameOk || !idOk || nameLength < 0 || idLength < 0) {
            continue;
        }
        // Lengths beyond the text present leave the rest unreadable.
        if (nameLength > payload.size() - offset || idLength > payload.size() - offset - nameLength) {
            return;
        }
        const QString name = payload.mid(offset, nameLength);
        const QString id = payload.mid(offset + nameLength, idLength);
        offset += nameLength + idLength;
        if (!lists.mWorkspaceVariableNames.contains(name)) {
            lists.mWorkspaceVariableNames.append(name);
            lists.mWorkspaceVariableIds.append(id);
        }
    }
}

QString MergeOrRenameVariables(const QString& xml, const QStringList& names, const QStringList& ids,
                               bool merge, const BlocklyImportNames& lists, const MatchVariable& match,
                               QVector<BlocklyRename>& renames)
{
    QHash<QString, VariableAction> actions;
    QHash<QString, QString> nameTexts;
    // Names handed out here count as taken, so two imported names never end up as one.
    UniqueNamer namer({&lists.mWorkspaceVariableNames, &names, &lists.mTakenVariableNames});
    QHash<QString, int> exactIndex;
    QHash<QString, int> foldedIndex;
    for (int w = lists.mWorkspaceVariableNames.size() - 1; w >= 0; --w) {
        exactIndex.insert(lists.mWorkspaceVariableNames.at(w), w);
        foldedIndex.insert(lists.mWorkspaceVariableNames.at(w).toCaseFolded(), w);
    }
    const int count = std::min(names.size(), ids.size());
    for (int i = 0; i < count; ++i) {
        const QString& oldName = names.at(i);
        const QString& id = ids.at(i);
        if (id.isEmpty() || actions.contains(id)) {
            continue;
        }
        // A merge asked for outright never uses the new name.
        const QString newName = merge ? QString() : namer.Make(oldName);
        const bool exact = exactIndex.contains(oldName);
        const int w = exact ? exactIndex.value(oldName) : foldedIndex.value(oldName.toCaseFolded(), -1);
        bool merging = merge;
        if (!merging && w >= 0 && match) {
            merging = !match(oldName, newName);
        }
        if (merging) {
            if (w < 0 || w >= lists.mWorkspaceVariableIds.size()) {
                continue;
            }
            actions.insert(id, {false, lists.mWorkspaceVariableIds.at(w)});
            if (!exact) {
                nameTexts.insert(oldName, lists.mWorkspaceVariableNames.at(w));
            }
        } else {
            actions.insert(id, {true, newName});
            renames.append({oldName, newName});
            namer.Take(newName);
        }
    }
    return ApplyVariableActions(xml, actions, nameTexts, {});
}

QString RenameProcedures(const QString& xml, const QStringList& names, const BlocklyImportNames& lists,
                         QVector<BlocklyRename>& renames)
{
    QHash<QString, QString> newNames;
    UniqueNamer namer({&lists.mWorkspaceProcedureNames, &names, &lists.mTakenVariableNames});
    for (const QString& name : names) {
        if (newNames.contains(name)) {
            continue;
        }
        const QString newName = namer.Make(name);
        newNames.insert(name, newName);
        namer.Take(newName);
        renames.append({name, newName});
    }
    if (newNames.isEmpty()) {
        return xml;
    }
    std::vector<Edit> edits;
    const QString nameField = QStringLiteral("<field name=\"NAME\">");
    const QString fieldEnd = QStringLiteral("</field>");
    for (int start = IndexOfMarker(xml, nameField, 0); start >= 0;
         start = IndexOfMarker(xml, nameField, start + 1)) {
        const int nameStart = start + nameField.size();
        const int close = xml.indexOf(QLatin1Char('<'), nameStart);
        if (close < 0 || !xml.midRef(close).startsWith(fieldEnd)) {
            continue;
        }
        const auto target = newNames.constFind(DecodeXml(xml.mid(nameStart, close - nameStart)));
        if (target != newNames.constEnd()) {
            edits.push_back({nameStart, close - nameStart, EscapeXmlText(*target)});
        }
    }
    const QString mutation = QStringLiteral("<mutation name=\"");
    for (int start = IndexOfMarker(xml, mutation, 0); start >= 0;
         start = IndexOfMarker(xml, mutation, start + 1)) {
        const int nameStart = start + mutation.size();
        const int quote = ValueEnd(xml, nameStart);
        if (quote < 0 || quote + 1 >= xml.size() || xml.at(quote + 1) != QLatin1Char('>')) {
            continue;
        }
        const auto target = newNames.constFind(DecodeXml(xml.mid(nameStart, quote - nameStart)));
        if (target != newNames.constEnd()) {
            edits.push_back({nameStart, quote - nameStart, EscapeXmlAttribute(*target)});
        }
    }
    return ApplyEdits(xml, edits);
}

bool NextVariablePrompt(const BlocklyImportNames& lists, QString& id, QString& oldName, QString& newName)
{
    if (lists.mCollidingVariableNames.isEmpty() || lists.mCollidingVariableIds.isEmpty()) {
        return false;
    }
    id = lists.mCollidingVariableIds.first();
    oldName = lists.mCollidingVariableNames.first();
    newName = MakeUniqueName(oldName, lists.mWorkspaceVariableNames, lists.mCollidingVariableNames,
                             lists.mTakenVariableNames);
    return true;
}

bool ResolveVariablePrompt(QString& importedText, BlocklyImportNames& lists, bool rename, const QString& id,
                           const QString& newName, QVector<BlocklyRename>& renames)
{
    const int k = lists.mCollidingVariableIds.indexOf(id);
    if (k < 0 || k >= lists.mCollidingVariableNames.size() || id.isEmpty()) {
        return false;
    }
    const QString oldName = lists.mCollidingVariableNames.at(k);
    QHash<QString, VariableAction> actions;
    if (rename) {
        actions.insert(id, {true, newName});
        importedText = ApplyVariableActions(importedText, actions, {}, {});
        renames.append({oldName, newName});
        lists.mTakenVariableNames.append(newName);
    } else {
        const int w = IndexOfName(lists.mWorkspaceVariableNames, oldName);
        if (w < 0 || w >= lists.mWorkspaceVariableIds.size()) {
            return false;
        }
        actions.insert(id, {false, lists.mWorkspaceVariableIds.at(w)});
        importedText = ApplyVariableActions(importedText, actions, {}, {});
    }
    lists.mCollidingVariableIds.removeAt(k);
    lists.mCollidingVariableNames.removeAt(k);
    return true;
}

bool CollectBlockPositions(const QDomElement& root, QVector<int>& xs, QVector<int>& ys, QRect& bounds)
{
    bool any = false;
    for (QDomElement block = root.firstChildElement(QStringLiteral("block")); !block.isNull();
         block = block.nextSiblingElement(QStringLiteral("block"))) {
        if (!block.hasAttribute(QStringLiteral("x")) || !block.hasAttribute(QStringLiteral("y"))) {
            continue;
        }
        bool xOk = false;
        bool yOk = false;
        const int x = block.attribute(QStringLiteral("x")).toInt(&xOk);
        const int y = block.attribute(QStringLiteral("y")).toInt(&yOk);
        // A position the text rewrite could not find again is left out of the bounds as well.
        if (!xOk || !yOk) {
            continue;
        }
        xs.append(x);
        ys.append(y);
        const QRect spot(x, y, 1, 1);
        bounds = any ? bounds.united(spot) : spot;
        any = true;
    }
    return any;
}

QString MoveBlocksIntoView(const QString& xml, const QRect& view, const QRect& bounds, const QVector<int>& xs,
                           const QVector<int>& ys)
{
    // 64-bit throughout: positions from a file may sit at the ends of the int range.
    const auto span = [](qint64 first, qint64 last) { return last - first + 1; };
    const qint64 dx = span(view.left(), view.right()) / 2 + view.left() -
                      span(bounds.left(), bounds.right()) / 2 - bounds.left();
    const qint64 dy = span(view.top(), view.bottom()) / 2 + view.top() -
                      span(bounds.top(), bounds.bottom()) / 2 - bounds.top();
    QHash<QString, QString> moves;
    const int count = std::min(xs.size(), ys.size());
    for (int i = 0; i < count; ++i) {
        const QString from = QStringLiteral("x=\"%1\" y=\"%2\"").arg(xs.at(i)).arg(ys.at(i));
        if (!moves.contains(from)) {
            moves.insert(from, QStringLiteral("x=\"%1\" y=\"%2\"").arg(xs.at(i) + dx).arg(ys.at(i) + dy));
        }
    }
    if (moves.isEmpty()) {
        return xml;
    }
    std::vector<Edit> edits;
    const QString xStart = QStringLiteral("x=\"");
    const QString yStart = QStringLiteral("\" y=\"");
    for (int start = IndexOfMarker(xml, xStart, 0); start >= 0;
         start = IndexOfMarker(xml, xStart, start + 1)) {
        const int middle = xml.indexOf(QLatin1Char('"'), start + xStart.size());
        if (middle < 0) {
            break;
        }
        if (!xml.midRef(middle).startsWith(yStart)) {
            continue;
        }
        const int end = xml.indexOf(QLatin1Char('"'), middle + yStart.size());
        if (end < 0) {
            break;
        }
        // Two int values and their quotes never run longer than this.
        if (end + 1 - start > 40) {
            continue;
        }
        const auto target = moves.constFind(xml.mid(start, end + 1 - start));
        if (target != moves.constEnd()) {
            edits.push_back({start, end + 1 - start, *target});
        }
    }
    return ApplyEdits(xml, edits);
}

} // namespace BlocklyXMLRewrite
