#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ZCalcFunctionTable;
class ZCalcNode;
struct ZCalcSymbol;

// What a rendering reads from outside the tree: the parser configuration, the locale, the analysed
// expression's status and the repository's names. Every lookup may be left empty; it then finds nothing.
struct ZCalcRenderContext
{
    // Operator and function spellings; without a catalogue symbol names are written as they are.
    const ZCalcFunctionTable* mCatalogue = nullptr;
    bool mDecimalComma = false;
    bool mRightToLeft = false;
    // From the expression status: validity (below 2 usable), result type and current value.
    int mValidity = 0;
    int mResultType = 0;
    double mValue = 0.0;
    // The calculation manager's display texts: 0 for a value that is not a number, 1 the current run.
    std::string mNotANumberText;
    std::string mCurrentRunLabel;
    // Name of a unit code for the measurement a symbol stands for.
    std::function<std::optional<std::string>(const ZCalcSymbol* symbol, std::int32_t unitCode)> mUnitName;
    // Name of a data set (kind and number of a DataSetId) of the measurement a symbol stands for.
    std::function<std::optional<std::string>(const ZCalcSymbol* symbol, std::int32_t kind,
                                             std::int32_t number)>
        mDataSetName;
    // The value in the number format of a data source; nothing when the source has no format.
    std::function<std::optional<std::string>(const QUuid& sourceId, double value)> mFormatValue;
};

// Writes one syntax tree out as infix text (optionally HTML with error spans) or as MathML. Names,
// units and texts that came from users are escaped in HTML and MathML output. Trees nested deeper
// than kMaxCalcTreeDepth are refused: the output stays empty and the render answers false.
class ZCalcRenderer
{
public:
    // MathML options.
    static constexpr std::uint32_t kMathMLTableRow = 1u << 12;
    static constexpr std::uint32_t kMathMLAppendValue = 1u << 13;
    static constexpr std::uint32_t kMathMLNamespaced = 1u << 14;

    ZCalcRenderer(const ZCalcRenderContext& context, const ZCalcNode* root, bool html, bool omitTarget,
                  bool currentRunLabels, bool machineReferences, bool suppressUnits);
    ZCalcRenderer(const ZCalcRenderer&) = delete;
    ZCalcRenderer& operator=(const ZCalcRenderer&) = delete;

    bool RenderText(QString& output);
    bool RenderMathML(QString& output, const QUuid& dataSourceId, std::uint32_t options);

private:
    bool TooDeep() const;
    void Append(const std::string& text) { mOutput += text; }
    void AppendUserText(const std::string& text);
    void AppendGap(const ZCalcNode* node, int index);
    // The blanks of a layout byte, then a token.
    void AppendToken(const ZCalcNode* node, int gapIndex, const std::string& token);
    void AppendDirectionMark();
    void AppendRtlMark();
    std::string FormatNumber(double value) const;
    std::string NumberText(const ZCalcNode* node) const;
    std::string OperatorSpelling(std::uint32_t kind) const;
    std::string FunctionName(const ZCalcNode* node) const;
    std::int32_t FunctionIdOf(const ZCalcNode* node) const;
    bool NeedsVisibleSeparation(const ZCalcNode* node) const;

    void TextNode(const ZCalcNode* node, int depth);
    void TextNodeBody(const ZCalcNode* node, int depth);
    void TextOperand(const ZCalcNode* operand, int precedence, int depth);
    void TextStatement(const ZCalcNode* node, bool braces, int closingGap, int depth);
    void TextReference(const ZCalcNode* node, const ZCalcSymbol* symbol, bool target);
    void TextCall(const ZCalcNode* node, int depth);

    void MathNode(const ZCalcNode* node, int depth);
    void MathNodeBody(const ZCalcNode* node, bool wrapped, bool& styleOpen, bool outerInsideError, int depth);
    void MathOperand(const ZCalcNode* operand, int precedence, int depth);
    void MathFenced(const ZCalcNode* inner, int depth);
    void MathCall(const ZCalcNode* node, bool& styleOpen, bool outerInsideError, int depth);
    void MathStatements(const ZCalcNode* node, int depth);
    void MathName(const std::string& name, bool full, bool quoted, const ZCalcSymbol* symbol,
                  const ZCalcNode* runSelector);
    void MathSubscripted(const std::string& name);
    void MathValue(const QUuid& dataSourceId);

    const ZCalcRenderContext& mContext;
    const ZCalcNode* mRoot;
    bool mHtml;
    bool mOmitTarget;
    bool mCurrentRunLabels;
    bool mMachineReferences;
    bool mSuppressUnits;
    bool mInsideError = false;
    bool mBare = false;
    std::string mSeparator;
    std::string mOutput;
};
