#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class KorvoMacroOperation;
class KorvoMacroOpInput;

// One token of an equation text and, once the tree is built, its operands.
struct InfixNode
{
    enum Kind : int32_t
    {
        kPunctuation = 0,
        kNumber = 1,
        kOperator = 2,
        kFunction = 3,
        kName = 4,
    };

    QString mText;
    int32_t mKind = kName;
    int32_t mPrecedence = 0;
    std::vector<InfixNode*> mChildren; // not owned: nodes of the same expression's token list
};

// An equation text on its way to an operation tree: its tokens, the read position and the nesting
// depth while the expression tree is built, and the root of that tree.
class InfixExpression
{
public:
    explicit InfixExpression(const QString& text);
    InfixExpression(const InfixExpression&) = delete;
    InfixExpression& operator=(const InfixExpression&) = delete;

    // Splits the text into tokens; a leading "name =" becomes the target and is skipped.
    void Tokenize();
    // Builds the expression tree from the tokens; false (with a log line) when they do not form one.
    bool Build();
    // The operation tree of the expression; null (with a log line) for an unknown name, a reference
    // that is not one, a wrong operand count or a tree deeper than kMaxEquationDepth. Every [n] node
    // is appended to inputs.
    std::unique_ptr<KorvoMacroOperation> CreateOperations(std::vector<KorvoMacroOpInput*>& inputs) const;

    const std::vector<std::unique_ptr<InfixNode>>& GetTokens() const { return mTokens; }
    const QString& GetTarget() const { return mTarget; }
    const InfixNode* GetRoot() const { return mRoot; }

private:
    void AddToken(const QString& text);
    bool BuildSubtree(InfixNode* function, InfixNode*& result);
    bool ConvertPending(const std::vector<InfixNode*>& pending, InfixNode*& result);
    std::unique_ptr<KorvoMacroOperation> Convert(const InfixNode* node, int depth,
                                                 std::vector<KorvoMacroOpInput*>& inputs) const;

    QString mText;
    QString mTarget;
    std::vector<std::unique_ptr<InfixNode>> mTokens;
    size_t mPosition = 0;
    int mDepth = 0;
    InfixNode* mRoot = nullptr; // not owned: one of mTokens
};

// Parses an equation text into its operation tree (null, with log lines, when it does not parse),
// appending every [n] node to inputs.
std::unique_ptr<KorvoMacroOperation> ParseEquation(const QString& text,
                                                   std::vector<KorvoMacroOpInput*>& inputs);
