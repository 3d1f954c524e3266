/*
 * Turns the names and numbers of formula text into symbols, measurement records and doubles.
 * Function names live in mSymbols: registration writes them there, and lookup falls back from the
 * typed spelling to its ASCII lower-case form. Names that belong to a scope are reached through
 * mScopeRegistry and CalcParserServices(), so declarations and bracket names give null without a
 * registry. The built-in functions have to be registered before their aliases, because an alias
 * takes its id from a canonical name already in the table. Records made for bracket names belong
 * to the parser until FreeReferenceRecords deletes them.
 */
#include "calc/language/ZCalcParser.h"

#include "calc/language/ICalcParserServices.h"
#include "calc/language/ZCalcExpressionText.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcMeasurementReference.h"
#include "calc/language/ZCalcSymbol.h"

#include <algorithm>
#include <charconv>
#include <cmath>

// Names of the front end: function registration, lookup and declaration, bracketed measurement names and
// numbers in formula text.

namespace {

// Changes only A to Z. The bytes of multi-byte UTF-8 characters pass through untouched, so "SIN"
// becomes "sin" while a capital such as "Ä" keeps its case.
std::string AsciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The text as the C library would read a number from its start, whatever the process locale.
double ConvertNumber(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    // The sign is taken off by hand because std::from_chars accepts a leading minus but not a
    // leading plus.
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // A second sign means there is no number. Without this test from_chars would accept the minus
    // of "+-5" and return a value.
    if (begin == end || *begin == '+' || *begin == '-')
        return 0.0;
    double value = 0.0;
    // Reads the longest valid prefix, so "2.5abc" gives 2.5 and trailing characters are ignored.
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0.0;
    // Out of range: the C library's answer is an infinity or zero of the right sign.
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value untouched when the number is out of range, so the sign of the
        // exponent picks the result: "1e-999" gives 0.0 and "1e999" gives HUGE_VAL.
        const char* e = std::find_if(begin, result.ptr, [](char c) { return c == 'e' || c == 'E'; });
        const bool tiny = e != result.ptr && e + 1 != result.ptr && e[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

// Only ASCII number characters, separators and the degree sign.
bool IsPlainNumberText(const std::string& text)
{
    // Empty text passes as plain; ConvertNumber then turns it into 0.0.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == ',' || c == 'e' || c == 'E' ||
            c == ';')
            continue;
        // The degree sign is the two bytes C2 B0. Its second byte is skipped here, since on its
        // own it would fail the test in the next round.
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
    // Removes only the space character; tabs and no-break spaces stay.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

// Finds or creates the table entry for the name and marks it as a built-in function. The fields
// are set whether or not the entry is new, so registering a name again replaces its id, argument
// count and language.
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

// Enters each catalogue function under its localised name and, where that spelling is still free,
// under its ASCII lower-case form too. The lower-case entry is what lets FindFunctionSymbol and
// LookUpName accept other capitalisations.
bool ZCalcParser::RegisterBuiltInFunctions()
{
    if (mCatalogue == nullptr)
        return false;
    for (std::uint32_t index = 0; index < ZCalcFunctionTable::mFunctionCount; ++index) {
        // The catalogue is addressed in two ways: GetId, GetName and GetArgCount take the index,
        // while the localised name is asked for by function id.
        const std::uint32_t id = mCatalogue->GetId(index);
        QByteArray name = mCatalogue->GetLocalizedNameUtf8(static_cast<int>(id));
        // A function without a localised name is entered under its catalogue name instead.
        if (name.isEmpty())
            name = mCatalogue->GetName(index);
        const std::string text = name.toStdString();
        if (!RegisterFunction(text, static_cast<std::int32_t>(id),
                              static_cast<std::int32_t>(mCatalogue->GetArgCount(index)),
                              mCatalogue->mLanguageId))
            continue;
        const ZCalcSymbol* registered = mSymbols.Find(text.c_str());
        const std::string lower = AsciiLower(text);
        // A name that is already lower case finds itself here and needs no second entry. A
        // lower-case spelling that another function holds is left with that function.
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
    // Says only that the catalogue has entries. A name that could not be registered is skipped and
    // does not change the result.
    return ZCalcFunctionTable::mFunctionCount > 0;
}

// Adds one more name for a built-in function. It refuses an unknown canonical name, a symbol that
// is no built-in function, an empty alias and an alias already in the table, so an alias cannot
// take over an existing name.
bool ZCalcParser::RegisterFunctionAliases(const std::string& canonicalName, std::uint16_t languageId,
                                          const std::string& alias)
{
    const ZCalcSymbol* canonical = mSymbols.Find(canonicalName.c_str());
    if (canonical == nullptr || canonical->mKind != kSymbolBuiltInFunction || alias.empty() ||
        mSymbols.Find(alias.c_str()) != nullptr)
        return false;
    const std::int32_t id = canonical->mFunctionId;
    // The catalogue's argument count is preferred; the count stored with the canonical symbol
    // serves when no catalogue is set.
    const std::int32_t count =
        mCatalogue != nullptr
            ? static_cast<std::int32_t>(mCatalogue->GetArgCountById(static_cast<std::uint32_t>(id)))
            : canonical->mArgumentCount;
    return RegisterFunction(alias, id, count, languageId);
}

// Pairs aliases with languages by position. With three aliases and two language ids, the third
// alias gets language 0. The result is true as soon as one alias was added.
bool ZCalcParser::RegisterFunctionAliases(const std::string& canonicalName,
                                          const QList<std::uint16_t>& languageIds, const QStringList& aliases)
{
    bool any = false;
    for (int i = 0; i < aliases.size(); ++i) {
        const std::uint16_t language = i < languageIds.size() ? languageIds[i] : 0;
        // The call stands to the left of || so that it runs for each alias. The other way round,
        // the first success would short-circuit the remaining registrations.
        any = RegisterFunctionAliases(canonicalName, language, aliases[i].toStdString()) || any;
    }
    return any;
}

// Removes the alias only while it still carries the function id of the canonical name, so a name
// that now means another function survives. The canonical name must still be in the table, which
// means aliases have to go before it does.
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

// Needs the exact spelling and the matching id, with no lower-case fallback. Other spellings of
// the same function, such as the lower-case entry made at registration, stay in the table.
bool ZCalcParser::RemoveFunctionName(const std::string& name, std::int32_t functionId)
{
    ZCalcSymbol* symbol = mSymbols.Find(name.c_str());
    if (symbol == nullptr || symbol->mFunctionId != functionId)
        return false;
    mSymbols.Remove(symbol, true);
    return true;
}

// Disabling leaves the symbols in mSymbols and only records the id; the lookups test that list. An
// id is stored once however often it is disabled, and one call with false enables it again.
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

// Searches without adding to the table, unlike LookUpName. A disabled built-in function gives
// null, while symbols of other kinds are returned without that test.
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
    if (name.empty())
        return false;
    // The function table answers for a symbol of whatever kind; the scope chain below counts only
    // for user functions. A user function is therefore still known when a built-in function of the
    // same name is disabled.
    if (FindFunctionSymbol(name) != nullptr)
        return true;
    const ZCalcSymbol* scoped =
        mScopeRegistry != nullptr ? CalcParserServices().SymbolInScopeChain(*mScopeRegistry, name, mScopeKind)
                                  : nullptr;
    return scoped != nullptr && scoped->mKind == kSymbolUserFunction;
}

// Finds the symbol for a typed name, first in the function table and then among the user functions
// of the scope chain. A spelling matched only through its lower-case form is added to the table as
// an entry of its own, so "SIN" is found directly the next time.
ZCalcSymbol* ZCalcParser::LookUpName(const std::string& text)
{
    if (text.empty())
        return nullptr;
    ZCalcSymbol* symbol = mSymbols.Find(text.c_str());
    if (symbol == nullptr) {
        const std::string lower = AsciiLower(text);
        const ZCalcSymbol* known = lower != text ? mSymbols.Find(lower.c_str()) : nullptr;
        // A disabled function is not copied to the new spelling, so looking it up leaves no entry
        // behind.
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
        ZCalcSymbol* scoped = CalcParserServices().SymbolInScopeChain(*mScopeRegistry, text, mScopeKind);
        if (scoped != nullptr && scoped->mKind == kSymbolUserFunction)
            symbol = scoped;
    }
    // An entry found under its exact spelling has not been tested yet, and its function may have
    // been disabled after it was registered.
    if (symbol != nullptr && symbol->mKind == kSymbolBuiltInFunction &&
        IsFunctionDisabled(symbol->mFunctionId))
        return nullptr;
    return symbol;
}

// Gives the symbol for a name used in a scope, trying existing symbols before it asks for a new
// one. The create flag governs only the search for a source by plain name; the last step may make
// a symbol whatever its value.
ZCalcSymbol* ZCalcParser::DeclareName(const std::string& text, std::int32_t scopeKind, bool create)
{
    if (mScopeRegistry == nullptr)
        return nullptr;
    std::string name = text;
    std::uint32_t quoteClass = 0;
    const QByteArray letter = ZCalcFunctionTable::FindGreekLetter(text);
    // Null, not empty, is the sign that the text names no Greek letter. A Greek name skips the
    // normalising step, so its quote class stays 0.
    const bool greek = !letter.isNull();
    if (greek)
        name = letter.toStdString();
    else if (std::optional<std::string> normalised = NormaliseSymbolName(text, quoteClass))
        name = std::move(*normalised);
    if (name.empty())
        return nullptr;

    ZCalcSymbol* symbol = CalcParserServices().SymbolInScopeChain(*mScopeRegistry, name, scopeKind);
    // Scope kind 3 also sees the local symbols of the scope of kind 2, so a name declared there is
    // reused and not declared a second time.
    if (symbol == nullptr && scopeKind == 3) {
        if (const ZCalcScopeContainer* outer = CalcParserServices().ScopeOfKind(*mScopeRegistry, 2))
            symbol = CalcParserServices().LocalSymbolOfScope(*outer, name.c_str());
    }
    // For kinds 0 to 2, constants come before sources, so a constant wins when both have the name.
    if (symbol == nullptr && scopeKind >= 0 && scopeKind <= 2) {
        symbol = CalcParserServices().ConstantOfName(*mScopeRegistry, name);
        if (symbol == nullptr && create)
            symbol = CalcParserServices().SourceSymbolOfPlainName(*mScopeRegistry, name);
    }
    if (symbol == nullptr)
        symbol = CalcParserServices().SymbolInScopeOrNew(*mScopeRegistry, name, scopeKind);
    if (symbol == nullptr)
        return nullptr;
    // The symbol carries the converted name, so the spelling that was typed is kept beside it.
    if (greek)
        mTypedSpellings.insert(symbol, text);
    // Set on existing symbols as well, so the latest use of a name decides its quote class.
    symbol->mQuoteClass = quoteClass;
    return symbol;
}

// Splits a run name into source, unit and data set. "[Dose (mg), Run 1]" gives base "[Dose]", unit
// "mg" and data set "Run 1", unless a source called "[Dose (mg)]" exists. That one then becomes
// the base and the unit stays empty.
bool ZCalcParser::SplitRunName(const std::string& text, std::string& base, std::string& unit,
                               std::string& dataSet)
{
    base.clear();
    unit.clear();
    dataSet.clear();
    const std::size_t open = text.rfind('(');
    std::size_t comma = text.rfind(", ");
    // A ", " before the last opening parenthesis is taken as part of the name, as in "[A, B
    // (mg)]", and does not start a data set.
    if (comma != std::string::npos && open != std::string::npos && comma < open)
        comma = std::string::npos;
    // The data-set name runs from after ", " to before the closing bracket.
    const auto takeDataSet = [&]() {
        const std::size_t from = comma + 2;
        // The test keeps the unsigned length from wrapping below zero when nothing follows the
        // separator.
        dataSet = from + 1 <= text.size() ? text.substr(from, text.size() - from - 1) : std::string();
    };
    if (comma != std::string::npos) {
        // The whole text before the comma is tried as a source first, so a source whose own name
        // ends in parentheses is not cut into name and unit.
        const std::string candidate = TrimTrailingBlanks(text.substr(0, comma)) + "]";
        if (mScopeRegistry != nullptr &&
            CalcParserServices().SourceSymbolOfBracketedName(*mScopeRegistry, candidate) != nullptr) {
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

// Control bytes of the encoded form of a reference: "[", mark, source id, optional fields, mark,
// "]". ZCalcRenderer::TextReference writes the form without fields when it makes machine
// references.
constexpr char kEncodedMark = '\x1A';
constexpr char kEncodedUnitCode = '\x1B';
constexpr char kEncodedUnitName = '\x1C';
constexpr char kEncodedDataSet = '\x1D';
// The 36 characters of a written UUID plus its two braces.
constexpr std::size_t kBracedIdLength = 38;

// Ends the value of a field at the start of the next one, which is why values need no length or
// closing byte.
bool IsEncodedField(char c)
{
    return c == kEncodedUnitCode || c == kEncodedUnitName || c == kEncodedDataSet;
}

// A braced id of exactly 38 characters starting at pos, which must lie inside [pos, end).
QUuid ReadBracedId(const std::string& text, std::size_t pos, std::size_t end)
{
    // The order of the tests matters: end - pos is unsigned and would wrap if pos were past end. A
    // null id means failure to the callers, and malformed text gives the same null id.
    if (pos > end || end - pos < kBracedIdLength)
        return QUuid();
    return QUuid::fromString(QLatin1String(text.data() + pos, static_cast<int>(kBracedIdLength)));
}

} // namespace

// Makes a record for a bracketed name, encoded or readable. Given a registry and some text it
// returns a record even when nothing matches; mSymbol is then null and mText keeps the text. The
// caller must not delete the record.
ZCalcMeasurementReference* ZCalcParser::ResolveBracketName(const std::string& text)
{
    if (mScopeRegistry == nullptr || text.empty())
        return nullptr;
    auto* record = new ZCalcMeasurementReference;
    mReferenceRecords.push_back(record);

    // Four bytes is the shortest text with two brackets and two separate marks; with less, both
    // tests could hit the same byte.
    const bool encoded = text.size() >= 4 && text[1] == kEncodedMark && text[text.size() - 2] == kEncodedMark;
    if (encoded) {
        // Source id, then fields each introduced by a control byte; anything else leaves it unresolved.
        const std::size_t end = text.size() - 2;
        // Position 2 is just behind "[" and the mark, and end is the index of the closing mark, so
        // the fields lie in [pos, end).
        std::size_t pos = 2;
        const QUuid sourceId = ReadBracedId(text, pos, end);
        bool valid = !sourceId.isNull();
        // After a short or malformed id this may run past end, but valid is false by then and the
        // loop does not start.
        pos += kBracedIdLength;
        std::int32_t unitCode = -1;
        std::string unitName;
        QUuid dataSetId;
        // Fields may come in whatever order, and a repeated field replaces the earlier value. One
        // unknown field byte or bad value makes the whole reference invalid.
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
                // The number must fill its field: an empty field or "12x" is rejected.
                valid = result.ec == std::errc() && result.ptr == text.data() + stop;
            } else if (field == kEncodedUnitName)
                unitName = text.substr(pos, stop - pos);
            else
                valid = false;
            pos = stop;
        }
        if (valid) {
            record->mSymbol = CalcParserServices().SourceSymbolOfId(*mScopeRegistry, sourceId);
            if (record->mSymbol != nullptr) {
                // A unit name takes precedence over a unit code when both are given.
                record->mUnitCode =
                    unitName.empty()
                        ? unitCode
                        : CalcParserServices().UnitOfUnitName(*mScopeRegistry, record->mSymbol, unitName);
                // A unit of another group cannot be converted to: the source's own unit stands instead.
                const std::int32_t own =
                    CalcParserServices().UnitOfSourceSymbol(*mScopeRegistry, record->mSymbol);
                // The bits above the low eight are the group: 0x0102 and 0x0105 share group 1,
                // while 0x0203 is in group 2 and is set back to -1 here.
                if (record->mUnitCode >= 0 && own >= 0 && (record->mUnitCode >> 8) != (own >> 8))
                    record->mUnitCode = -1;
                record->mDataSetId = dataSetId;
            }
        }
    } else {
        record->mSymbol = CalcParserServices().SourceSymbolOfBracketedName(*mScopeRegistry, text);
        std::string base;
        std::string unit;
        std::string dataSet;
        // Splitting is tried only after the complete text has failed, so a source whose name
        // contains a comma or parentheses is found as it stands.
        if (record->mSymbol == nullptr && SplitRunName(text, base, unit, dataSet)) {
            record->mSymbol = CalcParserServices().SourceSymbolOfBracketedName(*mScopeRegistry, base);
            if (record->mSymbol != nullptr) {
                if (!unit.empty())
                    record->mUnitCode =
                        CalcParserServices().UnitOfUnitName(*mScopeRegistry, record->mSymbol, unit);
                if (!dataSet.empty())
                    record->mDataSetId =
                        CalcParserServices().DataSetOfRunName(*mScopeRegistry, record->mSymbol, dataSet);
            }
        }
        // In scope kind 5 the brackets may also surround an ordinary scope name. The limits leave
        // an inner name of 0 to 255 bytes.
        if (record->mSymbol == nullptr && mScopeKind == 5 && text.size() >= 2 && text.size() <= 257)
            record->mSymbol =
                CalcParserServices().SymbolInScopeChain(*mScopeRegistry, text.substr(1, text.size() - 2), 5);
    }
    // Here -1 means that no usable unit was given, so the source's own unit is filled in for both
    // forms.
    if (record->mSymbol != nullptr && record->mUnitCode == -1)
        record->mUnitCode = CalcParserServices().UnitOfSourceSymbol(*mScopeRegistry, record->mSymbol);
    if (record->mSymbol == nullptr)
        record->mText = text;
    return record;
}

// Pointers returned by ResolveBracketName are invalid after this call, so whatever still holds one
// must be finished with it first.
void ZCalcParser::FreeReferenceRecords()
{
    for (ZCalcMeasurementReference* record : mReferenceRecords)
        delete record;
    // Emptying the list makes a second call harmless, since the deleted pointers are gone from it.
    mReferenceRecords.clear();
}

// ---- Numbers ----

double ZCalcParser::ParseNumber(const std::string& text) const
{
    const auto convert = [this](std::string number) {
        // With a decimal comma "2,5" becomes "2.5". Without it the comma stays and the number ends
        // there, giving 2.
        if (mDecimalComma)
            std::replace(number.begin(), number.end(), ',', '.');
        return ConvertNumber(number);
    };
    if (IsPlainNumberText(text))
        return convert(text);
    // Only text with other characters is widened to UTF-16, so that native digits can be mapped to
    // ASCII before the same conversion runs.
    QString wide = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    for (QChar& c : wide) {
        const ushort u = c.unicode();
        // Arabic-Indic, extended Arabic-Indic and full-width digits are mapped by their distance
        // from zero: U+0663 is 3 above U+0660 and becomes "3". The Arabic decimal separator U+066B
        // becomes a point.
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
