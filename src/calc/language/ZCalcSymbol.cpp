#include "calc/language/ZCalcSymbol.h"

#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcScanner.h"

#include <cctype>
#include <vector>

namespace {
int gParkedCount = 0;

bool OwnsBody(const ZCalcSymbol* symbol)
{
    if (symbol->mKind == kSymbolUserFunction)
        return true;
    return symbol->mKind >= kSymbolVariable && symbol->mKind <= kSymbolFitParameter && !symbol->mBound;
}

void CutLink(ZCalcSymbol* symbol)
{
    if (symbol->mLink && symbol->mLink->mLink == symbol)
        symbol->mLink->mLink = nullptr;
    symbol->mLink = nullptr;
}
} // namespace

void FreeReferenceList(ZCalcReferenceCell* list)
{
    while (list) {
        ZCalcReferenceCell* next = list->mNext;
        delete list;
        list = next;
    }
}

ZCalcReferenceCell* CopyReferenceList(const ZCalcReferenceCell* list)
{
    ZCalcReferenceCell* head = nullptr;
    ZCalcReferenceCell** tail = &head;
    for (; list; list = list->mNext) {
        *tail = new ZCalcReferenceCell{list->mSymbol, nullptr};
        tail = &(*tail)->mNext;
    }
    return head;
}

int ReferenceListLength(const ZCalcReferenceCell* list)
{
    int count = 0;
    for (; list; list = list->mNext)
        ++count;
    return count;
}

bool SymbolKindMatches(std::uint32_t kind, std::uint32_t searched)
{
    if (searched == kSymbolMeasurement)
        return kind >= kSymbolMeasurement && kind <= kSymbolOtherMeasurement;
    return kind == searched;
}

ZCalcSymbol::~ZCalcSymbol() = default;

int ZCalcSymbol::ParkedCount()
{
    return gParkedCount;
}

void ZCalcSymbol::DropNodeUse()
{
    --mNodeUses;
    if (mParked && mNodeUses == 0) {
        --gParkedCount;
        delete this;
    }
}

ZCalcSymbol* CreateSymbol(const char* name)
{
    return new ZCalcSymbol(name ? std::string(name) : std::string());
}

void InitSymbol(ZCalcSymbol* symbol, const char* name)
{
    if (!symbol)
        return;
    ReleaseSymbol(symbol);
    symbol->mKind = kSymbolUndefined;
    symbol->mScopeKind = -1;
    symbol->mQuoteClass = 0;
    symbol->mName = name ? std::string(name) : std::string();
    symbol->mLanguageId = 0;
    symbol->mBound = false;
    symbol->mValue = 0.0;
    symbol->mParameterIndex = 0;
    symbol->mFunctionId = 0;
    symbol->mArgumentCount = 0;
    symbol->mSourceId = QUuid();
}

namespace {
// What the record owns besides its name; the nodes of its own body let go of it on the way.
void ReleaseContents(ZCalcSymbol* symbol)
{
    ZCalcNode* body = symbol->mBody;
    const bool ownsBody = OwnsBody(symbol);
    symbol->mBody = nullptr;
    if (body && ownsBody)
        FreeTree(body);
    FreeReferenceList(symbol->mReferences);
    symbol->mReferences = nullptr;
    CutLink(symbol);
}
} // namespace

void ReleaseSymbol(ZCalcSymbol* symbol)
{
    if (!symbol)
        return;
    ReleaseContents(symbol);
    symbol->mName.clear();
}

void DeleteSymbol(ZCalcSymbol* symbol)
{
    if (!symbol || symbol->mParked)
        return;
    ReleaseContents(symbol);
    // Trees still point to the record: it keeps its name and kind for them and goes with the last one.
    if (symbol->mNodeUses > 0) {
        symbol->mParked = true;
        ++gParkedCount;
        return;
    }
    delete symbol;
}

std::optional<std::string> NormaliseSymbolName(const std::string& text, std::uint32_t& quoteClass)
{
    quoteClass = 0;
    if (!text.empty() && text.front() == '"') {
        if (text.size() < 2 || text.back() != '"' || text.find('_') != std::string::npos)
            return std::nullopt;
        std::string inner = text.substr(1, text.size() - 2);
        // Two quotes with nothing between them name nothing.
        if (inner.empty())
            return std::nullopt;
        quoteClass = ClassifyName(inner);
        // A quoted name that would not read back as itself unquoted (another token, or a Greek letter's
        // name) is written with its quotes everywhere, as a target too.
        if (quoteClass == 0 &&
            (!IsPlainCalcName(inner) || !ZCalcFunctionTable::FindGreekLetter(inner).isEmpty()))
            quoteClass = 2;
        // Blanks around a name survive only inside quotes; a target written without them is trimmed.
        if (std::isspace(static_cast<unsigned char>(inner.front())) ||
            std::isspace(static_cast<unsigned char>(inner.back())))
            quoteClass = 2;
        return inner;
    }
    const std::size_t underscore = text.find('_');
    const bool single =
        underscore != std::string::npos && text.find('_', underscore + 1) == std::string::npos;
    if (single) {
        bool digits = true;
        for (std::size_t i = underscore + 1; i < text.size(); ++i)
            digits = digits && text[i] >= '0' && text[i] <= '9';
        if (digits) {
            std::string result = text.substr(0, underscore);
            for (std::size_t i = underscore + 1; i < text.size(); ++i) {
                result += '\xE2';
                result += '\x82';
                result += static_cast<char>(0x80 + (text[i] - '0'));
            }
            // "eta_" names a variable eta, which unquoted would read back as the Greek letter.
            if (!ZCalcFunctionTable::FindGreekLetter(result).isEmpty())
                quoteClass = 2;
            return result;
        }
        return std::nullopt;
    }
    if (text.size() > 1 && text.find(' ', 1) != std::string::npos)
        quoteClass = 1;
    return std::nullopt;
}
