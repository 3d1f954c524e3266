#pragma once

#include "calc/language/ZCalcSymbolList.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <optional>
#include <string>
#include <vector>

class ZCalcDataSourceManager;
class ZCalcNode;
class ZCalcParser;
class ZCalcScopedExpression;
struct ZCalcSymbol;

// Writes an expression's syntax tree as nested "ASTNode" elements and reads it back, binding the stored
// names to the symbols of the running program; one object per open or save of a scope container.
// While opening it also keeps what the container needs to rebind its expressions in dependency order.
class ZCalcExpressionLoadContext
{
public:
    // A parser may be null: then no stored name is bound to a symbol.
    ZCalcExpressionLoadContext(ZCalcParser* parser, int scopeKind, double rulesVersion);
    ~ZCalcExpressionLoadContext();
    ZCalcExpressionLoadContext(const ZCalcExpressionLoadContext&) = delete;
    ZCalcExpressionLoadContext& operator=(const ZCalcExpressionLoadContext&) = delete;

    // The tree below the first "ASTNode" child of an expression element; null when there is none. The
    // caller owns the nodes; they are in no parser's node list.
    ZCalcNode* ReadTree(const QDomElement& expression);
    // Appends the root's element with its subtree; nothing for a null root. False when part of the tree
    // lies deeper than reading accepts and was left out.
    bool WriteTree(QDomElement& expression, const ZCalcNode* root);
    // One element and what lies below it. No node for a missing or unknown "Type" or below the depth
    // limit (kMaxCalcTreeDepth levels).
    ZCalcNode* ReadNode(const QDomElement& element);
    bool WriteNode(QDomElement& parent, const ZCalcNode* node);
    // The first or the last "ASTNode" child read as a node.
    ZCalcNode* ReadChild(const QDomElement& element, bool first);
    // An argument list's first argument, or its second one (an empty parameter when the first argument
    // has no following sibling).
    ZCalcNode* ReadArgumentChild(const QDomElement& element, bool first);

    // Binds the name in that attribute: true with the symbol when one was found. unresolved is set for a
    // bracketed data-source name whose source no longer exists.
    bool ResolveSymbolAttribute(const QDomElement& element, const QString& attribute, bool assignmentTarget,
                                bool& unresolved, ZCalcSymbol*& symbol);
    // The text kept in place of a data-source reference that could not be bound: its name with unit and
    // run, "[Position (m), Run 2]".
    std::string MakeUnresolvedReferenceText(const QDomElement& element) const;

    // Number texts are converted from the saved decimal separator to the current one.
    void SetDecimalMode(bool savedDecimalComma, bool currentDecimalComma);
    // 0 no conversion, 1 decimal point to decimal comma, 2 decimal comma to decimal point.
    int GetDecimalMode() const { return mDecimalMode; }
    double GetRulesVersion() const { return mRulesVersion; }
    int GetScopeKind() const { return mScopeKind; }

    // A UTF-8 copy of the attribute; none when it is absent.
    static std::optional<std::string> ReadTextAttribute(const QDomElement& element, const QString& name);
    // The attribute as a decimal integer; defaultValue when absent, 0 when it is not a number.
    static int ReadIntAttribute(const QDomElement& element, const QString& name, int defaultValue);
    // False (out untouched) when the attribute is absent.
    static bool ReadStringAttribute(const QDomElement& element, const QString& name, QString& out);
    // Whether the element has at least two "ASTNode" children.
    static bool HasSecondChild(const QDomElement& element);
    // Names of the outer scope's symbols: never looked up as data-source names.
    bool IsReservedName(const QString& name) const { return mReservedNames.contains(name); }

    // Validity code and unknown character an expression had when it was saved.
    void SetSavedValidity(const ZCalcScopedExpression* expression, int code);
    bool GetSavedValidity(const ZCalcScopedExpression* expression, int& code) const;
    void SetSavedUnknownCharacter(const ZCalcScopedExpression* expression, char16_t character);
    bool GetSavedUnknownCharacter(const ZCalcScopedExpression* expression, char16_t& character) const;

    // Parks the expression at that index until the listed symbols are defined (a copy of the list;
    // replaces what was parked under the index).
    void AddPendingExpression(int index, const ZCalcSymbolList& missing);
    // Notes the symbol as defined and releases the expressions that waited only for it (or for its
    // linked data-source symbol); true when some expression is ready.
    bool MarkSymbolDefined(ZCalcSymbol* symbol);
    int GetReadyCount() const { return static_cast<int>(mReady.size()); }
    // The index that became ready last; -1 when none is ready.
    int PopReady();
    // Takes the symbols already defined during this load out of list.
    void RemoveDefinedSymbols(ZCalcSymbolList& list) const;
    // Links a symbol of a scope to its data-source symbol; false without one.
    bool BindSymbol(ZCalcSymbol* symbol);
    void Reset();

    // The tree of untrusted XML text: the document element is read as an expression element. Null for
    // text that is not well-formed, nested too deep or holds no tree. The caller owns the result.
    static ZCalcNode* ReadTreeFromXmlBytes(const QByteArray& bytes, ZCalcParser* parser);

private:
    ZCalcNode* ReadNodeAt(const QDomElement& element, int depth);
    ZCalcNode* ReadChildAt(const QDomElement& element, bool first, int depth);
    ZCalcNode* ReadArgumentChildAt(const QDomElement& element, bool first, int depth);
    void ReadKindPayload(ZCalcNode* node, const QDomElement& element, int depth);
    void ReadFunctionCall(ZCalcNode* node, const QDomElement& element, int depth);
    bool WriteNodeAt(QDomDocument& document, QDomElement& parent, const ZCalcNode* node, int depth);
    void ConvertDecimalSeparator(std::string& text) const;
    void CorrectSmoothWidth(ZCalcNode* call) const;
    void ReleaseDependents(ZCalcSymbol* symbol);

    // The few services of the parser front end that binding needs; each answers null without a parser.
    ZCalcDataSourceManager* DataSourceManager() const;
    ZCalcSymbol* LookUpName(const std::string& name) const;
    ZCalcSymbol* DeclareName(const std::string& name) const;
    ZCalcSymbol* FindOrCreateInScope(const std::string& name) const;
    ZCalcSymbol* LocalizedFunctionSymbol(int functionId, ZCalcSymbol* found) const;
    ZCalcSymbol* FindDataSourceSymbolByName(const std::string& name) const;
    ZCalcSymbol* FindDataSourceSymbolById(const QUuid& id) const;
    bool LinkDataSourceSymbol(ZCalcSymbol* symbol) const;
    QStringList OuterScopeSymbolNames() const;

    ZCalcParser* mParser = nullptr; // not owned
    int mScopeKind = 0;
    double mRulesVersion = 1.0;
    std::map<int, ZCalcSymbolList> mPending;
    std::map<const ZCalcScopedExpression*, int> mSavedValidity;
    std::map<const ZCalcScopedExpression*, char16_t> mSavedUnknownChar;
    std::vector<int> mReady;
    QStringList mReservedNames;
    ZCalcSymbolList mDefined;
    int mDecimalMode = 0;
};
