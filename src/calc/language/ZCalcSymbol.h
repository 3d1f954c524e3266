#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

class ZCalcNode;
struct ZCalcSymbol;

// Kinds of a symbol record; the numbers are stored with calculations and must not change.
enum CalcSymbolKind : std::uint32_t
{
    kSymbolUndefined = 0,
    kSymbolVariable = 1,
    kSymbolConstant = 2,
    kSymbolFitVariable = 3,
    kSymbolFitParameter = 4,
    kSymbolMeasurement = 5,
    kSymbolModelRangeMeasurement = 6,
    kSymbolSensorMeasurement = 7,
    kSymbolTimeMeasurement = 8,
    kSymbolCalculationMeasurement = 9,
    kSymbolUserDataMeasurement = 10,
    kSymbolOtherMeasurement = 11,
    kSymbolBuiltInFunction = 12,
    kSymbolUserFunction = 13,
    kSymbolBeingDeleted = 14,
    kSymbolRunParameter = 15,
    kSymbolTrialParameter = 16,
};

// One cell of a symbol's reference list (or a user function's parameter list): the cells belong to the
// list's owner, the symbols they point to do not.
struct ZCalcReferenceCell
{
    ZCalcSymbol* mSymbol = nullptr;
    ZCalcReferenceCell* mNext = nullptr;
};

// Frees every cell of a list (never the symbols); works on lists of any length without recursion.
void FreeReferenceList(ZCalcReferenceCell* list);
// A new list with the same symbols in the same order.
ZCalcReferenceCell* CopyReferenceList(const ZCalcReferenceCell* list);
int ReferenceListLength(const ZCalcReferenceCell* list);

// Whether a symbol kind matches a searched kind: a search for kind 5 matches every measurement kind 5..11.
bool SymbolKindMatches(std::uint32_t kind, std::uint32_t searched);

// One name of the calculation language: a variable, constant, measurement, function or fit parameter.
// Tables own their records; syntax-tree nodes point to them and keep them alive while they do.
struct ZCalcSymbol
{
    std::uint32_t mKind = kSymbolUndefined;
    std::int32_t mScopeKind = -1;
    std::uint32_t mQuoteClass = 0;
    // The name in UTF-8; the key under which the record is entered in its table. Empty: no name.
    std::string mName;
    std::uint16_t mLanguageId = 0;
    bool mBound = false;
    // Partner record (data-source symbol and the symbol assigned by its calculation); not owned.
    ZCalcSymbol* mLink = nullptr;
    // Kind 2: the value (NaN shows as not a number).
    double mValue = 0.0;
    // A data line's value is written by its line's calculation thread while the threads of the
    // formulas that use it read it.
    double LoadValue() const
    {
        double value;
        __atomic_load(&mValue, &value, __ATOMIC_RELAXED);
        return value;
    }
    void StoreValue(double value) { __atomic_store(&mValue, &value, __ATOMIC_RELAXED); }
    // Kind 4: the parameter's index.
    std::int64_t mParameterIndex = 0;
    // Kinds 1..4 and 13: the defining Assignment or FunctionDefinition node. Owned unless mBound.
    ZCalcNode* mBody = nullptr;
    // Kind 12: catalogue function id.
    std::int32_t mFunctionId = 0;
    // Kinds 1..11: symbols the definition references; kind 13: the parameters. Cells owned.
    ZCalcReferenceCell* mReferences = nullptr;
    // Kind 12: argument count from the catalogue.
    std::int32_t mArgumentCount = 0;
    QUuid mSourceId;

    ZCalcSymbol() = default;
    explicit ZCalcSymbol(std::string name) : mName(std::move(name)) {}
    ZCalcSymbol(const ZCalcSymbol&) = delete;
    ZCalcSymbol& operator=(const ZCalcSymbol&) = delete;
    // Heap records end through DeleteSymbol, which waits while syntax-tree nodes still point to them.
    ~ZCalcSymbol();

    bool HasName() const { return !mName.empty(); }
    // Number of syntax-tree nodes that currently point to this record.
    int NodeUseCount() const { return mNodeUses; }
    // Set when the record was deleted while nodes still pointed to it; it goes once the last one lets go.
    bool IsParked() const { return mParked; }

    // Records that were deleted while trees still referenced them and are waiting for those trees.
    static int ParkedCount();

private:
    friend class ZCalcNode;
    friend void DeleteSymbol(ZCalcSymbol* symbol);
    void AddNodeUse() { ++mNodeUses; }
    void DropNodeUse();

    int mNodeUses = 0;
    bool mParked = false;
};

// A record in the fresh state, entered in no table.
ZCalcSymbol* CreateSymbol(const char* name);
// Puts a record its owner allocated into the fresh state (what it owned is released first).
void InitSymbol(ZCalcSymbol* symbol, const char* name);
// Frees the defining tree (kinds 1..4 unless bound, and 13), the reference list and the name, and clears
// the partner's back link; the record stays allocated.
void ReleaseSymbol(ZCalcSymbol* symbol);
// Releases and frees the record. A record that syntax-tree nodes still point to is parked instead: what
// it owns is released at once, its name and kind stay for those nodes, and the last of them frees it.
void DeleteSymbol(ZCalcSymbol* symbol);

// Rewrites a typed identifier into its lookup form: quotes removed, or "_digits" turned into subscript
// digits. Empty when the typed text is used as it is. quoteClass receives the name's quote class.
std::optional<std::string> NormaliseSymbolName(const std::string& text, std::uint32_t& quoteClass);
