/*
 * Saves formula trees as nested XML elements and builds the trees again from them. Reading goes
 * from an element to its checked kind, then to its layout, then to the attributes and children
 * that kind uses, and recursion handles the children. Writing mirrors this, so a change to which
 * attribute or child slot a kind uses must be made in both switches. Both directions carry a depth
 * and stop at kMaxCalcTreeDepth. The decimal mode and the rules version held by the context change
 * what is read, so they must be set before reading starts.
 */
#include "calc/language/ZCalcExpressionLoadContext.h"

#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeElementNames.h"
#include "calc/language/ICalcTransformBindingAccess.h"
#include "core/xml/OutsideXml.h"
#include "core/xml/XmlAttributes.h"

#include <QDomDocument>
#include <QStringList>

#include <cmath>
#include <cstdint>

namespace {

using namespace CalcTreeXml;

// Reader and writer share these names, so changing one makes stored trees unreadable in that
// attribute. Two go one way: kLegacyDataSet is read but not written, and kLanguageId is written
// but not read.
const QString kType = QStringLiteral("Type");
const QString kLayout = QStringLiteral("WSCount");
const QString kArgumentSeparator = QStringLiteral("ArgSep");
const QString kValue = QStringLiteral("Value");
const QString kString = QStringLiteral("String");
const QString kLegacyDataSet = QStringLiteral("DataSetID");
const QString kFunctionType = QStringLiteral("FuncType");
const QString kLanguageId = QStringLiteral("SymLangID");
const QString kErrorColumn = QStringLiteral("ErrCol");
const QString kErrorLength = QStringLiteral("ErrLen");

// Rules version of files whose smooth widths may be even or below 5.
constexpr double kFirstRulesVersion = 1.0;

// The default stands in for a missing attribute only. Text that does not parse gives 0, so a bad
// group number becomes 0 and not kDefaultDataGroupNumber.
std::uint32_t ReadUnsignedAttribute(const QDomElement& element, const QString& name,
                                    std::uint32_t defaultValue)
{
    if (!element.hasAttribute(name))
        return defaultValue;
    std::uint32_t value = 0;
    return XmlTextToUInt(element.attribute(name), value) ? value : 0;
}

QString Utf8Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Fills the gaps from a comma list. A part that is no number gives 0, and the cast keeps the low 8
// bits, so "300" becomes 44. A list of more than four parts is ignored whole, which keeps the
// index inside mGap; a shorter one leaves the remaining gaps as they were.
void ReadLayout(ZCalcNode* node, const QDomElement& element, std::uint32_t storedKind)
{
    if (element.hasAttribute(kLayout)) {
        const QStringList parts = element.attribute(kLayout).split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (parts.size() <= 4) {
            for (int i = 0; i < parts.size(); ++i)
                node->mGap[i] = static_cast<std::uint8_t>(parts[i].toUShort());
        }
    }
    // In an argument list the fourth slot holds the separator character instead of a gap, so ","
    // is kept as 44. It is set after the list is read and so wins over a fourth number there.
    if (storedKind == kNodeArgumentList) {
        const QString separator = element.attribute(kArgumentSeparator);
        if (!separator.isEmpty())
            node->mGap[3] = static_cast<std::uint8_t>(separator.at(0).toLatin1());
    }
}

void WriteLayout(QDomElement& element, const ZCalcNode* node)
{
    // Just these two kinds save the fourth slot as a gap. An argument list saves it as the
    // separator character and an expression string as its error length, each in an attribute of
    // its own.
    const bool four = node->mKind == kNodeFunctionDefinition || node->mKind == kNodeBranchIfThEl;
    QString layout = QStringLiteral("%1,%2,%3").arg(node->mGap[0]).arg(node->mGap[1]).arg(node->mGap[2]);
    if (four)
        layout += QLatin1Char(',') + QString::number(node->mGap[3]);
    element.setAttribute(kLayout, layout);
    if (node->mKind == kNodeArgumentList && node->mGap[3] != 0)
        element.setAttribute(kArgumentSeparator, QString(QChar(static_cast<ushort>(node->mGap[3]))));
}

void WriteSymbolName(QDomElement& element, const ZCalcSymbol* symbol)
{
    element.setAttribute(kName, Utf8Text(symbol->mName));
}

// Used where the symbol is a reference or an assignment target: the source id goes along with the
// name, while user functions are saved by name alone.
void WriteTarget(QDomElement& element, const ZCalcSymbol* symbol)
{
    WriteSymbolName(element, symbol);
    element.setAttribute(kSourceId, symbol->mSourceId.toString());
}

void WriteFunction(QDomElement& element, std::int32_t functionId, const std::string& name,
                   const QString& language)
{
    element.setAttribute(kLanguageId, language);
    element.setAttribute(kFunctionType, QString::number(functionId));
    element.setAttribute(kName, Utf8Text(name));
}

// The finite test is needed because infinity equals its own floor and would otherwise count as an
// integer.
bool IsIntegerValue(double value)
{
    return std::isfinite(value) && std::floor(value) == value;
}

} // namespace

// Takes the element that contains the tree, not the root node's own element. The container counts
// as level 0, which makes its first node child level 1.
ZCalcNode* ZCalcExpressionLoadContext::ReadTree(const QDomElement& expression)
{
    return ReadChildAt(expression, true, 0);
}

// False means that some part lay too deep and was left out; the rest has still been appended to
// the expression. A null root appends nothing and gives true.
bool ZCalcExpressionLoadContext::WriteTree(QDomElement& expression, const ZCalcNode* root)
{
    QDomDocument document = expression.ownerDocument();
    return WriteNodeAt(document, expression, root, 1);
}

// Here the element is itself the node, unlike in ReadTree.
ZCalcNode* ZCalcExpressionLoadContext::ReadNode(const QDomElement& element)
{
    return ReadNodeAt(element, 1);
}

bool ZCalcExpressionLoadContext::WriteNode(QDomElement& parent, const ZCalcNode* node)
{
    QDomDocument document = parent.ownerDocument();
    return WriteNodeAt(document, parent, node, 1);
}

// Counts depth afresh from the given element, so the child gets the full depth allowance wherever
// the element sits in its document.
ZCalcNode* ZCalcExpressionLoadContext::ReadChild(const QDomElement& element, bool first)
{
    return ReadChildAt(element, first, 0);
}

ZCalcNode* ZCalcExpressionLoadContext::ReadArgumentChild(const QDomElement& element, bool first)
{
    return ReadArgumentChildAt(element, first, 0);
}

// depth is the element's own level, the first node of a tree being level 1; deeper levels are refused
// so that neither this reader nor the walks over the tree it returns can run out of stack.
ZCalcNode* ZCalcExpressionLoadContext::ReadNodeAt(const QDomElement& element, int depth)
{
    // Callers pass the result of a child search unchecked, so a null element is a normal case here
    // and means that there is no child.
    if (element.isNull() || depth > kMaxCalcTreeDepth || !element.hasAttribute(kType))
        return nullptr;
    const int storedKind = ReadIntAttribute(element, kType, 0);
    // Compared while still signed, so a negative number is refused before the cast could turn it
    // into a large kind.
    if (storedKind < static_cast<int>(kNodeNumber) || storedKind > static_cast<int>(kNodeEmptyParam))
        return nullptr;
    const auto kind = static_cast<std::uint32_t>(storedKind);
    // A transform binding is made again when the expression is analysed; until then it is a call.
    auto* node = new ZCalcNode(kind == kNodeXform ? kNodeFunctionCall : kind);
    ReadLayout(node, element, kind);
    // Must follow ReadLayout: an expression string puts its error length in mGap[3], which a
    // fourth layout value would overwrite. The payload goes by the node's own kind, so a stored
    // transform is read as a function call. From here on the node is returned even if some of its
    // attributes or children are missing.
    ReadKindPayload(node, element, depth);
    return node;
}

// With a single child, first and last are the same element. Kinds that must tell one child from
// two use HasSecondChild or ReadArgumentChildAt instead.
ZCalcNode* ZCalcExpressionLoadContext::ReadChildAt(const QDomElement& element, bool first, int depth)
{
    const QDomElement child =
        first ? element.firstChildElement(kNodeTag) : element.lastChildElement(kNodeTag);
    return ReadNodeAt(child, depth + 1);
}

// The right child is the second one, not the last, so one child is not read into both slots. A
// list with one child gets an empty parameter on the right; a list without children gets null on
// both sides.
ZCalcNode* ZCalcExpressionLoadContext::ReadArgumentChildAt(const QDomElement& element, bool first, int depth)
{
    const QDomElement firstChild = element.firstChildElement(kNodeTag);
    if (firstChild.isNull())
        return nullptr;
    if (first)
        return ReadNodeAt(firstChild, depth + 1);
    const QDomElement second = firstChild.nextSiblingElement(kNodeTag);
    // The placeholder would sit one level below the list, so it obeys the same depth limit as a
    // node that is read.
    if (second.isNull())
        return depth < kMaxCalcTreeDepth ? MakeEmptyParam(nullptr) : nullptr;
    return ReadNodeAt(second, depth + 1);
}

// The slot matters as much as the child: signs, absolute value and parentheses keep their operand
// in mLeft, while calls, definitions and assignments use mRight. WriteNodeAt saves from the same
// slots.
void ZCalcExpressionLoadContext::ReadKindPayload(ZCalcNode* node, const QDomElement& element, int depth)
{
    switch (node->mKind) {
    case kNodeNumber:
    case kNodeDegreeNumber: {
        double value = 0.0;
        if (element.hasAttribute(kValue))
            XmlTextToDouble(element.attribute(kValue), value);
        node->mNumber = value;
        // The text is kept beside the value, and the separator is converted in the text alone;
        // mNumber does not depend on the decimal mode.
        node->mText = ReadTextAttribute(element, kString);
        if (node->mText)
            ConvertDecimalSeparator(*node->mText);
        break;
    }
    case kNodeReference: {
        // There are three outcomes: a bound symbol, which also gets its child; a name flagged
        // unresolved, for which text is made from the element; and neither, where the plain name
        // is kept.
        bool unresolved = false;
        ZCalcSymbol* symbol = nullptr;
        if (ResolveSymbolAttribute(element, kName, false, unresolved, symbol)) {
            node->SetSymbol(symbol);
            node->mRight = ReadChildAt(element, false, depth);
        } else if (unresolved) {
            node->mText = MakeUnresolvedReferenceText(element);
        } else {
            // Unbound, the name stays as the node's text so that saving keeps it; a reference without
            // symbol has no walkable child, so none is read.
            node->mText = ReadTextAttribute(element, kName);
        }
        break;
    }
    case kNodeRunSelector:
        node->mInteger = ReadIntAttribute(element, kBaseUnit, 0);
        node->mRight = ReadChildAt(element, false, depth);
        // Without a child, the data set may be given as a plain number on the selector.
        // DataSetID="3" becomes a child with mInteger 1 and mInteger2 3, and saving then writes
        // that child instead of the attribute. Zero counts as absent.
        if (!node->mRight) {
            const int legacyNumber = ReadIntAttribute(element, kLegacyDataSet, 0);
            if (legacyNumber != 0) {
                node->mRight = CreateNode(kNodeDataSetId);
                node->mRight->mInteger = 1;
                node->mRight->mInteger2 = legacyNumber;
            }
        }
        break;
    case kNodeAbsoluteValue:
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
        node->mLeft = ReadChildAt(element, true, depth);
        break;
    case kNodeParentheses:
        // WriteNodeAt does not save this value, so it has to be set again at each read.
        node->mInteger = 1;
        node->mLeft = ReadChildAt(element, true, depth);
        break;
    case kNodeFunctionCall:
        ReadFunctionCall(node, element, depth);
        break;
    case kNodeUserFunctionCall:
        if (const std::optional<std::string> name = ReadTextAttribute(element, kName))
            node->SetSymbol(LookUpName(*name));
        node->mRight = ReadChildAt(element, false, depth);
        break;
    case kNodeFunctionDefinition:
        if (const std::optional<std::string> name = ReadTextAttribute(element, kName)) {
            // Data source symbols take precedence. A name not found there is declared, unless it
            // starts with "[", in which case the definition stays without a symbol. The empty test
            // comes first because front() needs at least one character.
            ZCalcSymbol* function = FindDataSourceSymbolByName(*name);
            if (!function && (name->empty() || name->front() != '['))
                function = DeclareName(*name);
            node->SetSymbol(function);
        }
        node->mRight = ReadChildAt(element, false, depth);
        break;
    case kNodeArgumentList:
        node->mLeft = ReadArgumentChildAt(element, true, depth);
        node->mRight = ReadArgumentChildAt(element, false, depth);
        break;
    case kNodeAssignment:
    case kNodeBadAssignment: {
        // Unlike a reference, a target that does not resolve leaves no text on the node; the right
        // side is read either way.
        bool unresolved = false;
        ZCalcSymbol* target = nullptr;
        if (ResolveSymbolAttribute(element, kName, true, unresolved, target))
            node->SetSymbol(target);
        node->mRight = ReadChildAt(element, false, depth);
        break;
    }
    case kNodeExpressionString:
        node->mText = ReadTextAttribute(element, kString);
        node->mInteger = ReadIntAttribute(element, kErrorColumn, 0);
        node->mGap[3] = static_cast<std::uint8_t>(ReadUnsignedAttribute(element, kErrorLength, 0));
        break;
    case kNodeModelRange:
        node->mLeft = ReadChildAt(element, true, depth);
        // Without this test a range with one child would get that child on both sides.
        if (HasSecondChild(element))
            node->mRight = ReadChildAt(element, false, depth);
        break;
    case kNodeInfinity:
        node->mInteger = static_cast<std::int8_t>(ReadIntAttribute(element, kValue, 0));
        node->mText = ReadTextAttribute(element, kString);
        break;
    case kNodeDataSetId:
        node->mInteger = ReadIntAttribute(element, kDataGroup, 0);
        // Read as unsigned because it is written so: -1 is saved as 4294967295 and comes back as
        // -1.
        node->mInteger2 = static_cast<std::int32_t>(
            ReadUnsignedAttribute(element, kDataGroupNumber, kDefaultDataGroupNumber));
        break;
    case kNodeEmptyParam:
        break;
    default:
        node->mLeft = ReadChildAt(element, true, depth);
        node->mRight = ReadChildAt(element, false, depth);
        break;
    }
}

void ZCalcExpressionLoadContext::ReadFunctionCall(ZCalcNode* node, const QDomElement& element, int depth)
{
    // A missing type gives -1, and a missing name leaves found null; LocalizedFunctionSymbol then
    // picks the symbol from the two. The arguments must be read before the width correction, which
    // works on them.
    const int functionId = ReadIntAttribute(element, kFunctionType, -1);
    ZCalcSymbol* found = nullptr;
    if (const std::optional<std::string> name = ReadTextAttribute(element, kName))
        found = LookUpName(*name);
    node->SetSymbol(LocalizedFunctionSymbol(functionId, found));
    node->mRight = ReadChildAt(element, false, depth);
    if (functionId == static_cast<int>(CalcFunctionId::Smooth))
        CorrectSmoothWidth(node);
}

// Files of the first rules version allowed smoothing widths that are even or below 5; the width now
// has to be odd and at least 5, so the stored width is raised to the next one that is.
void ZCalcExpressionLoadContext::CorrectSmoothWidth(ZCalcNode* call) const
{
    if (mRulesVersion != kFirstRulesVersion || !call->mRight)
        return;
    ZCalcNode* width = WalkLeft(call->mRight);
    // A width given as anything but a whole number literal, such as a reference or a sum, is left
    // alone.
    if (!width || width->mKind != kNodeNumber || !IsIntegerValue(width->mNumber))
        return;
    const double value = width->mNumber;
    std::optional<std::string>& text = width->mText;
    // 2, 3 and 4 become 5, and 6 becomes 7. The text is changed along with the number so that both
    // still agree. An even last digit is at most 8, so raising it by one needs no carry: "10"
    // becomes "11".
    if (value >= 2 && value < 5) {
        width->mNumber = 5;
        if (text && !text->empty())
            text->front() = '5';
    } else if (std::fmod(value, 2.0) == 0.0) {
        width->mNumber = value + 1;
        if (text && !text->empty())
            text->back() = static_cast<char>(text->back() + 1);
    }
}

// Mode 0 leaves text alone, 1 turns a point into a comma and 2 a comma into a point. Call it
// before reading, since numbers are converted as their nodes are read.
void ZCalcExpressionLoadContext::SetDecimalMode(bool savedDecimalComma, bool currentDecimalComma)
{
    if (savedDecimalComma == currentDecimalComma)
        mDecimalMode = 0;
    else
        mDecimalMode = currentDecimalComma ? 1 : 2;
}

void ZCalcExpressionLoadContext::ConvertDecimalSeparator(std::string& text) const
{
    if (mDecimalMode == 0)
        return;
    const char from = mDecimalMode == 1 ? '.' : ',';
    const char to = mDecimalMode == 1 ? ',' : '.';
    // Replaces the first separator and no later one; in mode 1 "2.5" becomes "2,5".
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text[at] = to;
}

// Children go deeper than reading accepts only in trees that were not read or parsed; their deep part
// is left out rather than written into a file that could not be read back.
bool ZCalcExpressionLoadContext::WriteNodeAt(QDomDocument& document, QDomElement& parent,
                                             const ZCalcNode* node, int depth)
{
    // A missing child is no loss, so it counts as success and callers can pass empty slots.
    if (!node)
        return true;
    if (depth > kMaxCalcTreeDepth)
        return false;
    QDomElement element = document.createElement(kNodeTag);
    element.setAttribute(kType, QString::number(node->mKind));
    WriteLayout(element, node);
    const ZCalcSymbol* symbol = node->GetSymbol();
    // A kind that leaves these null saves no children, even if the node has some.
    const ZCalcNode* left = nullptr;
    const ZCalcNode* right = nullptr;
    switch (node->mKind) {
    case kNodeInvalid:
        break;
    case kNodeNumber:
    case kNodeDegreeNumber:
        element.setAttribute(kValue, DoubleToXmlText(node->mNumber));
        // Written even without text, so such a number reads back with empty text instead of none.
        element.setAttribute(kString, Utf8Text(node->mText.value_or(std::string())));
        break;
    case kNodeReference:
        // The child is saved only with a symbol, as the reader takes none without one.
        if (symbol) {
            WriteTarget(element, symbol);
            right = node->mRight;
        } else if (node->mText) {
            element.setAttribute(kName, Utf8Text(*node->mText));
        }
        break;
    case kNodeRunSelector:
        element.setAttribute(kBaseUnit, QString::number(node->mInteger));
        right = node->mRight;
        break;
    case kNodeAbsoluteValue:
    case kNodeUnaryPlus:
    case kNodeUnaryMinus:
    case kNodeParentheses:
        left = node->mLeft;
        break;
    case kNodeFunctionCall:
        if (symbol)
            WriteFunction(element, symbol->mFunctionId, symbol->mName,
                          QString::number(symbol->mLanguageId, 16));
        right = node->mRight;
        break;
    case kNodeUserFunctionCall:
    case kNodeFunctionDefinition:
        if (symbol)
            WriteSymbolName(element, symbol);
        right = node->mRight;
        break;
    case kNodeXform: {
        // Saves the function behind the binding, because the reader turns this kind back into a
        // call and needs its type and name. Without a binding, -2 and an empty name are written.
        const ZCalcSymbol* function =
            node->mBinding ? CalcTransformBindings().BoundFunctionSymbol(*node->mBinding) : nullptr;
        WriteFunction(element, function ? function->mFunctionId : -2,
                      function ? function->mName : std::string(),
                      QString::number(function ? function->mLanguageId : 0));
        right = node->mRight;
        break;
    }
    case kNodeAssignment:
    case kNodeBadAssignment:
        if (symbol)
            WriteTarget(element, symbol);
        right = node->mRight;
        break;
    case kNodeExpressionString:
        if (node->mText)
            element.setAttribute(kString, Utf8Text(*node->mText));
        element.setAttribute(kErrorColumn, QString::number(node->mInteger));
        element.setAttribute(kErrorLength, QString::number(node->mGap[3]));
        break;
    case kNodeInfinity:
        element.setAttribute(kValue, QString::number(node->mInteger));
        if (node->mText)
            element.setAttribute(kString, Utf8Text(*node->mText));
        break;
    case kNodeDataSetId:
        element.setAttribute(kDataGroup, QString::number(node->mInteger));
        element.setAttribute(kDataGroupNumber, QString::number(static_cast<std::uint32_t>(node->mInteger2)));
        break;
    case kNodeEmptyParam:
        break;
    default:
        // Kinds below kNodeKindCount save both sides; one beyond it leaves an element with just
        // its type and layout.
        if (node->mKind < kNodeKindCount) {
            left = node->mLeft;
            right = node->mRight;
        }
        break;
    }
    // Left goes before right because the reader tells them apart by position. Both calls are made
    // before the results are combined, so a cut on the left does not keep the right from being
    // written.
    const bool leftWritten = WriteNodeAt(document, element, left, depth + 1);
    const bool rightWritten = WriteNodeAt(document, element, right, depth + 1);
    parent.appendChild(element);
    return leftWritten && rightWritten;
}

// Keeps a missing attribute apart from an empty one: an empty definition name is still looked up
// and declared, a missing one is skipped.
std::optional<std::string> ZCalcExpressionLoadContext::ReadTextAttribute(const QDomElement& element,
                                                                         const QString& name)
{
    if (!element.hasAttribute(name))
        return std::nullopt;
    return element.attribute(name).toUtf8().toStdString();
}

// As with unsigned values, unreadable text gives 0 and not the default: a missing function type is
// -1, a garbled one 0.
int ZCalcExpressionLoadContext::ReadIntAttribute(const QDomElement& element, const QString& name,
                                                 int defaultValue)
{
    if (!element.hasAttribute(name))
        return defaultValue;
    std::int32_t value = 0;
    return XmlTextToInt(element.attribute(name), value) ? value : 0;
}

// Leaves out untouched when the attribute is missing.
bool ZCalcExpressionLoadContext::ReadStringAttribute(const QDomElement& element, const QString& name,
                                                     QString& out)
{
    if (!element.hasAttribute(name))
        return false;
    out = element.attribute(name);
    return true;
}

// Also works without children, as the sibling of a null element is null again.
bool ZCalcExpressionLoadContext::HasSecondChild(const QDomElement& element)
{
    return !element.firstChildElement(kNodeTag).nextSiblingElement(kNodeTag).isNull();
}

ZCalcNode* ZCalcExpressionLoadContext::ReadTreeFromXmlBytes(const QByteArray& bytes, ZCalcParser* parser)
{
    QDomDocument document;
    if (!ReadOutsideXml(bytes, document))
        return nullptr;
    // The main scope and the first rules version, so that every correction applies.
    ZCalcExpressionLoadContext context(parser, 1, kFirstRulesVersion);
    // The document element is the container, so the tree is its first node child. Null comes back
    // both for bytes that are not accepted and for a document without a readable node.
    return context.ReadTree(document.documentElement());
}
