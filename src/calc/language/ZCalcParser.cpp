#include "calc/language/ZCalcParser.h"

#include "calc/language/ZCalcAnalysisServices.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcMeasurementReference.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/language/ZCalcTreeView.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "core/locale/ZLocaleSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

ZCalcParser* gCurrent = nullptr;

bool IsKnownToCurrentParser(const std::string& name)
{
    return gCurrent != nullptr && gCurrent->IsKnownFunctionName(name);
}

std::string AsciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Everything but the two window sizes that a reset keeps.
void ResetStatus(ZCalcExpressionStatus& status)
{
    status.mFlags = 0;
    status.mTypeFlags = 0;
    status.mMaxA = 0;
    status.mValidity = 3;
    status.mResultType = 0;
    status.mValue = 0.0;
    status.mText.clear();
}

// The text as the C library would read a number from its start, whatever the process locale.
double ConvertNumber(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    // Out of range: the C library's answer is an infinity or zero of the right sign.
    if (result.ec == std::errc::result_out_of_range) {
        const char* e = std::find_if(begin, result.ptr, [](char c) { return c == 'e' || c == 'E'; });
        const bool tiny = e != result.ptr && e + 1 != result.ptr && e[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// Only ASCII number characters, separators and the degree sign.
bool IsPlainNumberText(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',' || c == 'e' || c == 'E' ||
            c == ';')
            continue;
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xB0') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

std::string TrimTrailingBlanks(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

ZCalcParser::ZCalcParser(const ZCalcFunctionTable* catalogue) : mCatalogue(catalogue)
{
    Reset(true);
    mStatus.mValidity = 4;
    gCurrent = this;
    SetCalcNameLookup(&IsKnownToCurrentParser);
}

ZCalcParser::~ZCalcParser()
{
    Reset(true);
    mScopeRegistry.reset();
    mTypedSpellings.clear();
    mDisabledFunctionIds.clear();
    mSymbols.Clear();
    mNodes.ClearAndDeleteNodes();
    mUndefinedSymbols.Clear();
    if (gCurrent == this)
        gCurrent = nullptr;
}

ZCalcParser* ZCalcParser::Current()
{
    return gCurrent;
}

bool ZCalcParser::GetOptions(ZCalcExpressionSettings& settings) const
{
    settings.mUsesDegrees = mAngleInDegrees;
    settings.mUsesDecimalComma = mDecimalComma;
    settings.mUsesTM = mTMOption;
    return mTMOption;
}

// ---- Names ----

bool ZCalcParser::RegisterFunction(const std::string& name, std::int32_t functionId,
                                   std::int32_t argumentCount, std::uint16_t languageId)
{
    if (name.empty())
        return false;
    bool created = false;
    ZCalcSymbol* symbol = mSymbols.Find(name.c_str(), true, created);
    if (symbol == nullptr)
        return false;
    symbol->mKind = kSymbolBuiltInFunction;
    symbol->mScopeKind = -1;
    symbol->mFunctionId = functionId;
    symbol->mArgumentCount = argumentCount;
    symbol->mLanguageId = languageId;
    return true;
}

bool ZCalcParser::RegisterBuiltInFunctions()
{
    if (mCatalogue == nullptr)
        return false;
    for (std::uint32_t index = 0; index < ZCalcFunctionTable::mFunctionCount; ++index) {
        const std::uint32_t id = mCatalogue->GetId(index);
        QByteArray name = mCatalogue->GetLocalizedNameUtf8(static_cast<int>(id));
        if (name.isEmpty())
            name = mCatalogue->GetName(index);
        const std::string text = name.toStdString();
        if (!RegisterFunction(text, static_cast<std::int32_t>(id),
                              static_cast<std::int32_t>(mCatalogue->GetArgCount(index)),
                              mCatalogue->mLanguageId))
            continue;
        const ZCalcSymbol* registered = mSymbols.Find(text.c_str());
        const std::string lower = AsciiLower(text);
        if (registered == nullptr || mSymbols.Find(lower.c_str()) != nullptr)
            continue;
        bool created = false;
        ZCalcSymbol* alias = mSymbols.Find(lower.c_str(), true, created);
        if (alias == nullptr)
            continue;
        alias->mKind = registered->mKind;
        alias->mScopeKind = registered->mScopeKind;
        alias->mFunctionId = registered->mFunctionId;
        alias->mArgumentCount = registered->mArgumentCount;
        alias->mLanguageId = registered->mLanguageId;
    }
    return ZCalcFunctionTable::mFunctionCount > 0;
}

bool ZCalcParser::RegisterFunctionAliases(const std::string& canonicalName, std::uint16_t languageId,
                                          const std::string& alias)
{
    const ZCalcSymbol* canonical = mSymbols.Find(canonicalName.c_str());
    if (canonical == nullptr || canonical->mKind != kSymbolBuiltInFunction || alias.empty() ||
        mSymbols.Find(alias.c_str()) != nullptr)
        return false;
    const std::int32_t id = canonical->mFunctionId;
    const std::int32_t count =
        mCatalogue != nullptr
            ? static_cast<std::int32_t>(mCatalogue->GetArgCountById(static_cast<std::uint32_t>(id)))
            : canonical->mArgumentCount;
    return RegisterFunction(alias, id, count, languageId);
}

bool ZCalcParser::RegisterFunctionAliases(const std::string& canonicalName,
                                          const QList<std::uint16_t>& languageIds, const QStringList& aliases)
{
    bool any = false;
    for (int i = 0; i < aliases.size(); ++i) {
        const std::uint16_t language = i < languageIds.size() ? languageIds[i] : 0;
        any = RegisterFunctionAliases(canonicalName, language, aliases[i].toStdString()) || any;
    }
    return any;
}

void ZCalcParser::RemoveFunctionAliases(const std::string& canonicalName, const std::string& alias)
{
    const ZCalcSymbol* canonical = mSymbols.Find(canonicalName.c_str());
    if (canonical == nullptr || alias == canonicalName)
        return;
    ZCalcSymbol* symbol = mSymbols.Find(alias.c_str());
    if (symbol != nullptr && symbol->mFunctionId == canonical->mFunctionId)
        mSymbols.Remove(symbol, true);
}

void ZCalcParser::RemoveFunctionAliases(const std::string& canonicalName, const QStringList& aliases)
{
    for (const QString& alias : aliases)
        RemoveFunctionAliases(canonicalName, alias.toStdString());
}

bool ZCalcParser::RemoveFunctionName(const std::string& name, std::int32_t functionId)
{
    ZCalcSymbol* symbol = mSymbols.Find(name.c_str());
    if (symbol == nullptr || symbol->mFunctionId != functionId)
        return false;
    mSymbols.Remove(symbol, true);
    return true;
}

void ZCalcParser::SetFunctionDisabled(std::int32_t functionId, bool disabled)
{
    if (disabled) {
        if (!mDisabledFunctionIds.contains(functionId))
            mDisabledFunctionIds.append(functionId);
    } else
        mDisabledFunctionIds.removeAll(functionId);
}

bool ZCalcParser::IsFunctionDisabled(std::int32_t functionId) const
{
    return mDisabledFunctionIds.contains(functionId);
}

ZCalcSymbol* ZCalcParser::FindFunctionSymbol(const std::string& name) const
{
    ZCalcSymbol* symbol = mSymbols.Find(name.c_str());
    if (symbol == nullptr)
        symbol = mSymbols.Find(AsciiLower(name).c_str());
    if (symbol != nullptr && symbol->mKind == kSymbolBuiltInFunction &&
        IsFunctionDisabled(symbol->mFunctionId))
        return nullptr;
    return symbol;
}

bool ZCalcParser::IsKnownFunctionName(const std::string& name) const
{
    return !name.empty() && FindFunctionSymbol(name) != nullptr;
}

ZCalcSymbol* ZCalcParser::LookUpName(const std::string& text)
{
    if (text.empty())
        return nullptr;
    ZCalcSymbol* symbol = mSymbols.Find(text.c_str());
    if (symbol == nullptr) {
        const std::string lower = AsciiLower(text);
        const ZCalcSymbol* known = lower != text ? mSymbols.Find(lower.c_str()) : nullptr;
        if (known != nullptr &&
            !(known->mKind == kSymbolBuiltInFunction && IsFunctionDisabled(known->mFunctionId))) {
            bool created = false;
            symbol = mSymbols.Find(text.c_str(), true, created);
            if (symbol != nullptr) {
                symbol->mKind = known->mKind;
                symbol->mScopeKind = known->mScopeKind;
                symbol->mFunctionId = known->mFunctionId;
                symbol->mArgumentCount = known->mArgumentCount;
            }
        }
    }
    if (symbol == nullptr && mScopeRegistry != nullptr) {
        ZCalcSymbol* scoped = mScopeRegistry->FindSymbolInScopes(text, mScopeKind);
        if (scoped != nullptr && scoped->mKind == kSymbolUserFunction)
            symbol = scoped;
    }
    if (symbol != nullptr && symbol->mKind == kSymbolBuiltInFunction &&
        IsFunctionDisabled(symbol->mFunctionId))
        return nullptr;
    return symbol;
}

ZCalcSymbol* ZCalcParser::DeclareName(const std::string& text, std::int32_t scopeKind, bool create)
{
    if (mScopeRegistry == nullptr)
        return nullptr;
    std::string name = text;
    std::uint32_t quoteClass = 0;
    const QByteArray letter = ZCalcFunctionTable::FindGreekLetter(text);
    const bool greek = !letter.isNull();
    if (greek)
        name = letter.toStdString();
    else if (std::optional<std::string> normalised = NormaliseSymbolName(text, quoteClass))
        name = std::move(*normalised);
    if (name.empty())
        return nullptr;

    ZCalcSymbol* symbol = mScopeRegistry->FindSymbolInScopes(name, scopeKind);
    if (symbol == nullptr && scopeKind == 3) {
        if (const ZCalcScopeContainer* outer = mScopeRegistry->GetContainer(2))
            symbol = outer->FindLocalSymbol(name.c_str());
    }
    if (symbol == nullptr && scopeKind >= 0 && scopeKind <= 2) {
        symbol = mScopeRegistry->FindConstant(name);
        if (symbol == nullptr && create)
            symbol = mScopeRegistry->FindDataSourceSymbolByName(name);
    }
    if (symbol == nullptr)
        symbol = mScopeRegistry->FindOrCreateSymbol(name, scopeKind);
    if (symbol == nullptr)
        return nullptr;
    if (greek)
        mTypedSpellings.insert(symbol, text);
    symbol->mQuoteClass = quoteClass;
    return symbol;
}

bool ZCalcParser::SplitRunName(const std::string& text, std::string& base, std::string& unit,
                               std::string& dataSet)
{
    base.clear();
    unit.clear();
    dataSet.clear();
    const std::size_t open = text.rfind('(');
    std::size_t comma = text.rfind(", ");
    if (comma != std::string::npos && open != std::string::npos && comma < open)
        comma = std::string::npos;
    // The data-set name runs from after ", " to before the closing bracket.
    const auto takeDataSet = [&]() {
        const std::size_t from = comma + 2;
        dataSet = from + 1 <= text.size() ? text.substr(from, text.size() - from - 1) : std::string();
    };
    if (comma != std::string::npos) {
        const std::string candidate = TrimTrailingBlanks(text.substr(0, comma)) + "]";
        if (mScopeRegistry != nullptr && mScopeRegistry->FindDataSourceSymbol(candidate) != nullptr) {
            base = candidate;
            takeDataSet();
            return true;
        }
    }
    if (open == std::string::npos) {
        if (comma == std::string::npos)
            return false;
        base = TrimTrailingBlanks(text.substr(0, comma)) + "]";
        takeDataSet();
        return true;
    }
    const std::size_t close = text.find(')', open);
    if (close == std::string::npos)
        return comma != std::string::npos;
    std::size_t unitOpen = open;
    std::size_t unitEnd = close;
    // A unit name may itself end in parentheses.
    if (close + 1 < text.size() && text[close + 1] == ')' && open > 0) {
        const std::size_t before = text.rfind('(', open - 1);
        if (before != std::string::npos) {
            unitOpen = before;
            unitEnd = close + 1;
        }
    }
    unit = text.substr(unitOpen + 1, unitEnd - unitOpen - 1);
    base = TrimTrailingBlanks(text.substr(0, unitOpen)) + "]";
    if (comma != std::string::npos)
        takeDataSet();
    return true;
}

namespace {

constexpr char kEncodedMark = '\x1A';
constexpr char kEncodedUnitCode = '\x1B';
constexpr char kEncodedUnitName = '\x1C';
constexpr char kEncodedDataSet = '\x1D';
constexpr std::size_t kBracedIdLength = 38;

bool IsEncodedField(char c)
{
    return c == kEncodedUnitCode || c == kEncodedUnitName || c == kEncodedDataSet;
}

// A braced id of exactly 38 characters starting at pos, which must lie inside [pos, end).
QUuid ReadBracedId(const std::string& text, std::size_t pos, std::size_t end)
{
    if (pos > end || end - pos < kBracedIdLength)
        return QUuid();
    return QUuid::fromString(QLatin1String(text.data() + pos, static_cast<int>(kBracedIdLength)));
}

} // namespace

ZCalcMeasurementReference* ZCalcParser::ResolveBracketName(const std::string& text)
{
    if (mScopeRegistry == nullptr || text.empty())
        return nullptr;
    auto* record = new ZCalcMeasurementReference;
    mReferenceRecords.push_back(record);

    const bool encoded = text.size() >= 4 && text[1] == kEncodedMark && text[text.size() - 2] == kEncodedMark;
    if (encoded) {
        // Source id, then fields each introduced by a control byte; anything else leaves it unresolved.
        const std::size_t end = text.size() - 2;
        std::size_t pos = 2;
        const QUuid sourceId = ReadBracedId(text, pos, end);
        bool valid = !sourceId.isNull();
        pos += kBracedIdLength;
        std::int32_t unitCode = -1;
        std::string unitName;
        QUuid dataSetId;
        while (valid && pos < end) {
            const char field = text[pos++];
            if (field == kEncodedDataSet) {
                dataSetId = ReadBracedId(text, pos, end);
                valid = !dataSetId.isNull();
                pos += kBracedIdLength;
                continue;
            }
            std::size_t stop = pos;
            while (stop < end && !IsEncodedField(text[stop]))
                ++stop;
            if (field == kEncodedUnitCode) {
                const auto result = std::from_chars(text.data() + pos, text.data() + stop, unitCode);
                valid = result.ec == std::errc() && result.ptr == text.data() + stop;
            } else if (field == kEncodedUnitName)
                unitName = text.substr(pos, stop - pos);
            else
                valid = false;
            pos = stop;
        }
        if (valid) {
            record->mSymbol = mScopeRegistry->FindDataSourceSymbolById(sourceId);
            if (record->mSymbol != nullptr) {
                record->mUnitCode =
                    unitName.empty() ? unitCode : mScopeRegistry->FindUnitByName(record->mSymbol, unitName);
                record->mDataSetId = dataSetId;
            }
        }
    } else {
        record->mSymbol = mScopeRegistry->FindDataSourceSymbol(text);
        std::string base;
        std::string unit;
        std::string dataSet;
        if (record->mSymbol == nullptr && SplitRunName(text, base, unit, dataSet)) {
            record->mSymbol = mScopeRegistry->FindDataSourceSymbol(base);
            if (record->mSymbol != nullptr) {
                if (!unit.empty())
                    record->mUnitCode = mScopeRegistry->FindUnitByName(record->mSymbol, unit);
                if (!dataSet.empty())
                    record->mDataSetId = mScopeRegistry->FindDataSetIdByName(record->mSymbol, dataSet);
            }
        }
        if (record->mSymbol == nullptr && mScopeKind == 5 && text.size() >= 2 && text.size() <= 257)
            record->mSymbol = mScopeRegistry->FindSymbolInScopes(text.substr(1, text.size() - 2), 5);
    }
    if (record->mSymbol != nullptr && record->mUnitCode == -1)
        record->mUnitCode = mScopeRegistry->GetSourceUnit(record->mSymbol);
    if (record->mSymbol == nullptr)
        record->mText = text;
    return record;
}

void ZCalcParser::FreeReferenceRecords()
{
    for (ZCalcMeasurementReference* record : mReferenceRecords)
        delete record;
    mReferenceRecords.clear();
}

// ---- Numbers ----

double ZCalcParser::ParseNumber(const std::string& text) const
{
    const auto convert = [this](std::string number) {
        if (mDecimalComma)
            std::replace(number.begin(), number.end(), ',', '.');
        return ConvertNumber(number);
    };
    if (IsPlainNumberText(text))
        return convert(text);
    QString wide = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    for (QChar& c : wide) {
        const ushort u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669)
            c = QChar('0' + (u - 0x0660));
        else if (u >= 0x06F0 && u <= 0x06F9)
            c = QChar('0' + (u - 0x06F0));
        else if (u >= 0xFF10 && u <= 0xFF19)
            c = QChar('0' + (u - 0xFF10));
        else if (u == 0x066B)
            c = QChar('.');
    }
    return convert(wide.toStdString());
}

// ---- Scanner-facing state ----

void ZCalcParser::SetTokenLocation(const ZCalcTokenLocation& location)
{
    if (mErrorSeen)
        return;
    mErrorLocation[0] = location.mBeginLine - 1;
    mErrorLocation[1] = location.mBeginColumn - 1;
    mErrorLocation[2] = location.mEndLine - 1;
    mErrorLocation[3] = location.mEndColumn - 1;
}

void ZCalcParser::CloseParenthesis(std::int32_t position)
{
    --mParenDepth;
    if (mParenDepth >= 0 || (mStatus.mValidity == kLexicalUnknownCharacter && mUnknownCharLength > 0))
        return;
    ReportError(0, position, 0, position + 1);
    mStatus.mValidity = 35;
}

// ---- Node builders ----

ZCalcNode* ZCalcParser::MakeNumberFromText(const std::string& text, bool degrees, bool keepText)
{
    ZCalcNode* node = CreateNode(degrees ? kNodeDegreeNumber : kNodeNumber, &mNodes);
    node->mNumber = ParseNumber(text);
    node->mText = text;
    const ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    const QString digits = locale.GetNativeDigits();
    if (keepText || locale.GetUseWesternDigits() || digits.size() != 10)
        return node;
    const QString point = locale.GetDecimalPoint();
    const QString typed = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const bool foreign = std::any_of(typed.begin(), typed.end(),
                                     [&](QChar c) { return !digits.contains(c) && !point.contains(c); });
    if (!foreign)
        return node;
    // The same number in the language's digits and decimal point.
    QString native;
    for (QChar c : typed) {
        if (c >= QChar('0') && c <= QChar('9'))
            native += digits[c.unicode() - '0'];
        else if (c == QChar('.') || (mDecimalComma && c == QChar(',')))
            native += point;
        else
            native += c;
    }
    if (native != typed)
        node->mText = native.toStdString();
    return node;
}

ZCalcNode* ZCalcParser::MakeSymbolReference(ZCalcSymbol* symbol)
{
    ZCalcNode* node = MakeSymbolNode(symbol, &mNodes);
    if (symbol != nullptr && symbol->mKind == kSymbolUndefined)
        mUndefinedSymbols.AppendUnique(symbol);
    return node;
}

ZCalcNode* ZCalcParser::MakeReference(ZCalcMeasurementReference* record)
{
    if (record == nullptr)
        return CreateNode(kNodeInvalid, &mNodes);
    const auto owned = std::find(mReferenceRecords.begin(), mReferenceRecords.end(), record);
    if (owned != mReferenceRecords.end())
        mReferenceRecords.erase(owned);
    ZCalcNode* node = nullptr;
    if (record->mSymbol == nullptr) {
        node = CreateNode(kNodeReference, &mNodes);
        node->mText = record->mText;
    } else {
        node = MakeSymbolReference(record->mSymbol);
        if (record->mUnitCode != -1 || !record->mDataSetId.isNull()) {
            ZCalcNode* selector = CreateNode(kNodeRunSelector, &mNodes);
            selector->mInteger = record->mUnitCode;
            node->mRight = selector;
            std::int32_t group = 0;
            std::int32_t number = 0;
            const ZCalcDataSourceManager* manager = GetDataSourceManager();
            if (manager != nullptr && !record->mDataSetId.isNull() &&
                manager->GetDataSetGroup(false, record->mSymbol->mSourceId, record->mDataSetId, group,
                                         number)) {
                ZCalcNode* dataSet = CreateNode(kNodeDataSetId, &mNodes);
                dataSet->mInteger = group;
                dataSet->mInteger2 = number;
                selector->mRight = dataSet;
            }
        }
    }
    delete record;
    return node;
}

ZCalcNode* ZCalcParser::MakeAssignment(ZCalcSymbol* target, ZCalcNode* value)
{
    ZCalcNode* node = MakeNode(kNodeAssignment, nullptr, value, &mNodes);
    node->SetSymbol(target);
    if (target != nullptr && target->mKind == kSymbolUndefined)
        mNewTarget = target;
    return node;
}

namespace {

ZCalcNode* MakeExpressionString(const std::string& text, std::int32_t beginColumn, std::int32_t length,
                                ZCalcNodeList* list)
{
    ZCalcNode* node = CreateNode(kNodeExpressionString, list);
    node->mText = text;
    node->mInteger = beginColumn;
    node->mGap[3] = static_cast<std::uint8_t>(std::clamp(length, 0, 255));
    return node;
}

} // namespace

ZCalcNode* ZCalcParser::MakeBadAssignment(ZCalcSymbol* target, const std::string& text)
{
    ZCalcNode* node = CreateNode(kNodeBadAssignment, &mNodes);
    node->SetSymbol(target);
    node->mRight =
        MakeExpressionString(text, mErrorLocation[1], mErrorLocation[3] - mErrorLocation[1], &mNodes);
    return node;
}

ZCalcNode* ZCalcParser::MakeAssignmentWithoutValue(ZCalcSymbol* target)
{
    ReportError(0, 0, 0, 1);
    ZCalcNode* node = CreateNode(kNodeBadAssignment, &mNodes);
    node->SetSymbol(target);
    node->mRight = MakeExpressionString(std::string(), 0, 0, &mNodes);
    return node;
}

// ---- Statements and expressions ----

ZCalcExpression* ZCalcParser::NewExpression(ZCalcNode* root) const
{
    ZCalcExpressionSettings settings;
    GetOptions(settings);
    return new ZCalcExpression(settings, root, mStatus);
}

void ZCalcParser::AnalyseExpression(ZCalcExpression* expression)
{
    static const ZCalcRepositoryAnalysisServices services;
    ZCalcSemanticChecker checker;
    checker.SetServices(&services);
    checker.mAllowMeasurementReferences = mAllowDataReferences;
    checker.mCheckLinkedTarget = mPrivateTarget;
    ZCalcSymbolList undefined;
    mAnalysisResult = expression->Analyse(checker, &undefined, true) ? 1 : 0;
    mUndefinedSymbols.AppendAll(undefined);
}

void ZCalcParser::CompleteStatement(ZCalcNode* root)
{
    if (mStatus.mValidity != 0) {
        mNodes.ClearAndDeleteNodes();
        return;
    }
    bool moved = false;
    if (root != nullptr && root->mKind == kNodeAssignment && root->GetSymbol() != nullptr) {
        ZCalcSymbol* target = root->GetSymbol();
        if (target->mScopeKind != mScopeKind && mScopeRegistry != nullptr) {
            ZCalcSymbol* replacement = nullptr;
            if (target->mScopeKind == 4 && target->mName.size() >= 2)
                replacement = mScopeRegistry->FindOrCreateSymbol(
                    target->mName.substr(1, target->mName.size() - 2), mScopeKind);
            else if (target->mScopeKind != 2) {
                replacement = mScopeRegistry->FindOrCreateSymbol(target->mName, mScopeKind);
                moved = replacement != nullptr;
            }
            if (replacement != nullptr) {
                if (mNewTarget == target)
                    mNewTarget = replacement;
                root->SetSymbol(replacement);
            }
        }
    }
    FinishStatement(root, moved ? kFlagTargetMoved : 0);
}

void ZCalcParser::FinishStatement(ZCalcNode* root, std::uint32_t flags)
{
    ZCalcSymbol* original = nullptr;
    if (root != nullptr && root->mKind == kNodeAssignment && root->GetSymbol() != nullptr) {
        original = root->GetSymbol();
        if (mPrivateTarget) {
            if (mPrivateTargetCopy != nullptr) {
                mPrivateTargetCopy->mBody = nullptr;
                DeleteSymbol(mPrivateTargetCopy);
            }
            ZCalcSymbol* copy = CreateSymbol(original->mName.c_str());
            copy->mScopeKind = original->mScopeKind;
            copy->mQuoteClass = original->mQuoteClass;
            copy->mLink = original;
            root->SetSymbol(copy);
            mPrivateTargetCopy = copy;
        }
    }
    if (mOwnsExpression)
        delete mExpression;
    mExpression = NewExpression(root);
    mOwnsExpression = true;
    AnalyseExpression(mExpression);
    if (flags != 0)
        mExpression->AddFlags(flags, 0);
    mStatus = mExpression->GetStatus();
    if (!mUndefinedSymbols.IsEmpty() && original != nullptr)
        mUndefinedSymbols.Remove(original);
    if (mStatus.mValidity == 1)
        mAnalysisResult = 0;
    mNodes.Clear();
}

void ZCalcParser::Reset(bool clearTokens)
{
    ResetStatus(mStatus);
    mErrorSeen = false;
    mPrivateTarget = false;
    mAnalysisResult = 0;
    mScannerContext.Reset();
    if (mOwnsExpression)
        delete mExpression;
    mExpression = nullptr;
    mOwnsExpression = true;
    mNewTarget = nullptr;
    if (mPrivateTargetCopy != nullptr) {
        // The copy never owns the tree it may define: that belongs to an expression.
        mPrivateTargetCopy->mBody = nullptr;
        DeleteSymbol(mPrivateTargetCopy);
        mPrivateTargetCopy = nullptr;
    }
    mParenDepth = 0;
    mUnknownCharLength = 0;
    mUndefinedSymbols.Clear();
    mScanText.clear();
    mScanning = false;
    (void)clearTokens;
    mTypedSpellings.clear();
    FreeReferenceRecords();
    // Nodes of a statement that never completed.
    mNodes.ClearAndDeleteNodes();
}

void ZCalcParser::CreateScopeRegistry()
{
    mScopeRegistry = std::make_unique<ZCalcScopeRegistry>(this);
}

ZCalcDataSourceManager* ZCalcParser::GetDataSourceManager() const
{
    return mScopeRegistry != nullptr ? mScopeRegistry->GetDataSourceManager() : nullptr;
}

ZCalcExpression* ZCalcParser::TakeExpression()
{
    ZCalcExpression* expression = mExpression;
    mExpression = nullptr;
    mOwnsExpression = true;
    return expression;
}

// ---- Parse driver ----

int ZCalcParser::ParseText(const QString& text, bool privateTarget)
{
    Parse(text.toStdString(), privateTarget);
    return 0;
}

int ZCalcParser::ParseUtf8(const std::string& text, bool privateTarget)
{
    Parse(text, privateTarget);
    return 0;
}

void ZCalcParser::Parse(const std::string& text, bool privateTarget)
{
    gCurrent = this;
    mPrivateTarget = privateTarget;
    if (text.empty()) {
        if (mOwnsExpression)
            delete mExpression;
        ResetStatus(mStatus);
        mStatus.mValidity = 4;
        mExpression = NewExpression(nullptr);
        mOwnsExpression = true;
        return;
    }
    (void)text;
}

void ZCalcParser::RunGrammar(const std::string& text)
{
    (void)text;
}

void ZCalcParser::MakeErrorExpression(const std::string& text)
{
    (void)text;
}

// ---- Interface operations ----

bool ZCalcParser::BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId)
{
    return mScopeRegistry != nullptr && mScopeRegistry->BindDataSourceSymbol(displayName, sourceId);
}

ZCalcSymbol* ZCalcParser::FindDataSourceSymbol(const std::string& name)
{
    return mScopeRegistry != nullptr ? mScopeRegistry->FindDataSourceSymbol(name) : nullptr;
}

bool ZCalcParser::SplitAssignment(QString& text, QString& name, std::uint32_t& quoteClass)
{
    (void)text;
    (void)name;
    (void)quoteClass;
    return true;
}

void ZCalcParser::CommitPrivateTarget(bool copyValues)
{
    (void)copyValues;
}

bool ZCalcParser::MakeDataAssignment(const QString& name, bool mark)
{
    (void)name;
    (void)mark;
    return false;
}

bool ZCalcParser::ListUndefinedSymbols(QStringList& names, int scopeKind)
{
    (void)scopeKind;
    names.clear();
    return false;
}

bool ZCalcParser::IsUndefinedSymbol(const ZCalcSymbol* symbol) const
{
    return symbol != nullptr && mUndefinedSymbols.Contains(symbol);
}

bool ZCalcParser::RewriteNegCalls()
{
    return false;
}

ZCalcScopeContainer* ZCalcParser::GetScopeContainer(int scopeKind) const
{
    return mScopeRegistry != nullptr ? mScopeRegistry->GetContainer(scopeKind) : nullptr;
}

bool ZCalcParser::SetScopeContainer(int scopeKind, ZCalcScopeContainer* container)
{
    if (mScopeRegistry == nullptr)
        return false;
    if (container != nullptr)
        mScopeRegistry->RegisterContainer(container);
    else
        mScopeRegistry->UnregisterContainer(scopeKind);
    return true;
}

int ZCalcParser::StoreExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                 ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    (void)scopeKind;
    (void)line;
    (void)allowDuplicate;
    (void)sourceId;
    (void)transaction;
    return -1;
}

int ZCalcParser::StoreExpressionInCurrentScope(int line, bool allowDuplicate, const QUuid& sourceId,
                                               ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return StoreExpression(mScopeKind, line, allowDuplicate, sourceId, transaction);
}

int ZCalcParser::InsertExpression(int scopeKind, int line, bool allowDuplicate, const QUuid& sourceId,
                                  ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    (void)scopeKind;
    (void)line;
    (void)allowDuplicate;
    (void)sourceId;
    (void)transaction;
    return -1;
}

int ZCalcParser::AppendExpression(int scopeKind)
{
    (void)scopeKind;
    return -1;
}

int ZCalcParser::ParseAndStoreExpression(const QString& text, int scopeKind, int line, bool allowDuplicate,
                                         const QUuid& sourceId,
                                         ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    Reset(true);
    ParseText(text, false);
    return StoreExpression(scopeKind, line, allowDuplicate, sourceId, transaction);
}

std::uint32_t ZCalcParser::GetRootKind() const
{
    return mExpression != nullptr && mExpression->GetTree() != nullptr ? mExpression->GetTree()->mKind : 0;
}

void ZCalcParser::GetExpressionStatus(ZCalcExpressionStatus& status) const
{
    if (mExpression != nullptr)
        status = mExpression->GetStatus();
    else
        status = ZCalcExpressionStatus();
}

ZCalcSymbol* ZCalcParser::GetAssignedSymbol(bool original) const
{
    (void)original;
    return nullptr;
}

bool ZCalcParser::GetAssignedSourceId(QUuid& sourceId, bool& defined) const
{
    (void)sourceId;
    (void)defined;
    return false;
}

bool ZCalcParser::RetargetAssignment(const QString& name, int scopeKind)
{
    (void)name;
    (void)scopeKind;
    return false;
}

void ZCalcParser::MarkDataAssignment()
{
    if (mExpression != nullptr)
        mExpression->AddFlags(kFlagDataAssignment, 0);
}

int ZCalcParser::RenderInfix(QString& text) const
{
    (void)text;
    return -1;
}

bool ZCalcParser::ShowExpressionTree(ICalcTreeSink* sink, int scopeKind, int line) const
{
    (void)sink;
    (void)scopeKind;
    (void)line;
    return false;
}

bool ZCalcParser::DumpExpression(std::FILE* stream, int scopeKind, int line) const
{
    (void)stream;
    (void)scopeKind;
    (void)line;
    return false;
}

bool ZCalcParser::DumpScope(int scopeKind) const
{
    return GetScopeContainer(scopeKind) != nullptr;
}

void ZCalcParser::DumpDataSourceSymbols(int detailed) const
{
    if (const ZCalcDataSourceManager* manager = GetDataSourceManager())
        manager->DumpSymbols(detailed != 0);
}
