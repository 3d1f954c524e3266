/*
 * Turns the compact tree text of the tests into syntax nodes and back. Parse descends by calling
 * itself, with one read position shared by the nested calls. Names go through Symbol, so a name
 * stands for the same record in every tree built by one object. Print writes a tree in the same
 * notation, which lets tests compare trees as strings.
 */
#include "calc/CalcTreeText.h"

#include "calc/language/ZCalcSymbol.h"

#include <cctype>

namespace {
// Indexed by node kind, so the order must follow the kind values. A kind without an entry would
// leave a null pointer here, which KindOf must not compare with.
const char* const kNames[kNodeKindCount] = {
    "Invalid",   "Num",   "Deg",   "Ref", "RunSel", "Add",      "Sub",   "Mul",     "Div",  "Imp",
    "Abs",       "Pos",   "Neg",   "Pow", "Sup",    "Gt",       "Lt",    "Ne",      "Eq",   "Ge",
    "Le",        "Call",  "UCall", "Def", "Xform",  "Args",     "Stmts", "Assign",  "Par",  "Str",
    "BadAssign", "Model", "Range", "If",  "IfElse", "ThenElse", "Inf",   "DataSet", "Empty"};

// An unknown name gives kNodeInvalid, so a misspelt kind builds an Invalid node instead of
// failing.
std::uint32_t KindOf(const std::string& name)
{
    for (std::uint32_t k = 0; k < kNodeKindCount; ++k) {
        if (name == kNames[k])
            return k;
    }
    return kNodeInvalid;
}

bool IsWordChar(char c)
{
    // isalnum needs a value in the range of unsigned char. Bytes from 0x80 up let UTF-8 names
    // through; the dot and minus serve numbers such as -2.5.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
           static_cast<unsigned char>(c) >= 0x80;
}

std::string Word(const std::string& text, std::size_t& pos)
{
    const std::size_t start = pos;
    while (pos < text.size() && IsWordChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}
} // namespace

CalcTreeText::CalcTreeText(std::map<std::string, int> functionIds) : mFunctionIds(std::move(functionIds)) {}

ZCalcSymbol* CalcTreeText::Symbol(const std::string& name)
{
    bool created = false;
    ZCalcSymbol* symbol = mTable.Find(name.c_str(), true, created);
    // Only a new record gets a kind here, so a kind that a test has set beforehand survives later
    // lookups by Build.
    if (created) {
        auto it = mFunctionIds.find(name);
        if (it != mFunctionIds.end()) {
            symbol->mKind = kSymbolBuiltInFunction;
            symbol->mFunctionId = it->second;
        } else {
            symbol->mKind = kSymbolVariable;
        }
    }
    return symbol;
}

ZCalcNode* CalcTreeText::Build(const std::string& text)
{
    std::size_t pos = 0;
    return Parse(text, pos);
}

// The first character decides: ? for an unresolved name, a digit or minus for a number, a small
// letter for a reference, otherwise a kind name. For Call:max(Args(a,b))#1 it reads Call, then max
// as the symbol, calls itself for Args, and reads the mark last.
ZCalcNode* CalcTreeText::Parse(const std::string& text, std::size_t& pos)
{
    ZCalcNode* node = nullptr;
    const bool unresolved = pos < text.size() && text[pos] == '?';
    if (unresolved)
        ++pos;
    const std::string word = Word(text, pos);
    if (unresolved) {
        node = CreateNode(kNodeReference);
        node->mText = word;
    } else if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-')) {
        node = CreateNode(kNodeNumber);
        node->mNumber = std::stod(word);
        // Keeps the spelling, so that 10.9 prints as 10.9 and not as the 10.900000 of to_string.
        node->mText = word;
    } else if (!word.empty() && std::islower(static_cast<unsigned char>(word[0]))) {
        node = MakeSymbolNode(Symbol(word), nullptr);
    } else {
        node = CreateNode(KindOf(word));
        if (node->mKind == kNodeParentheses)
            node->mInteger = 1;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            node->SetSymbol(Symbol(Word(text, pos)));
        }
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            ZCalcNode* children[2] = {nullptr, nullptr};
            for (int i = 0; i < 2 && pos < text.size() && text[pos] != ')'; ++i) {
                children[i] = Parse(text, pos);
                if (pos < text.size() && text[pos] == ',')
                    ++pos;
            }
            ++pos;
            // A kind whose left slot is a payload takes its only child on the right.
            if (HasNodeLeftKind(node->mKind)) {
                node->mLeft = children[0];
                node->mRight = children[1];
            } else {
                // For these kinds the text must give a single child, as only the first is
                // attached.
                node->mRight = children[0];
            }
        }
    }
    if (pos < text.size() && text[pos] == '#') {
        ++pos;
        node->mState = std::stoi(Word(text, pos));
    }
    return node;
}

std::string CalcTreeText::Print(const ZCalcNode* node)
{
    if (!node)
        return "null";
    std::string out;
    const ZCalcSymbol* symbol = node->GetSymbol();
    if (node->mKind == kNodeNumber) {
        out = node->mText ? *node->mText : std::to_string(node->mNumber);
    } else if (node->mKind == kNodeReference && !symbol) {
        out = "?" + node->mText.value_or(std::string());
    } else if (node->mKind == kNodeReference && !node->mRight) {
        out = symbol->mName;
    } else {
        out = node->mKind < kNodeKindCount ? kNames[node->mKind] : "Kind" + std::to_string(node->mKind);
        if (symbol && node->mKind != kNodeReference)
            out += ":" + symbol->mName;
        const ZCalcNode* left = WalkLeft(node);
        const ZCalcNode* right = WalkRight(node);
        if (left || right) {
            out += "(";
            if (left)
                out += Print(left);
            if (left && right)
                out += ",";
            if (right)
                out += Print(right);
            out += ")";
        }
    }
    // Mark 0 is left out, so an expected text without # also checks that the node has no mark.
    if (node->mState != 0)
        out += "#" + std::to_string(node->mState);
    return out;
}
