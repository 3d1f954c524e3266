// Formula text and stored trees from outside. The first byte chooses: even bytes parse the rest as a
// formula (with the decimal point or the decimal comma), odd bytes read it as a stored tree element.
// Every formula the parser accepts is rendered as text, and that text must parse back to the same tree
// (brackets aside) and is then evaluated; every stored tree that reads back is rendered, written again
// and freed. Formulas name [Temperature], a typed-in measurement of the repository in "°C", also
// readable in "K", with a data set of the run "Run 1", and the constant [g].
#include "../tests/calc/CalcParserSetup.h"
#include "../tests/calc/CalcTestRuns.h"
#include "../tests/calc/CalcTestUnits.h"
#include "calc/evaluation/ZCalcCompiledProgram.h"
#include "calc/evaluation/ZCalcEvaluator.h"
#include "calc/evaluation/ZCalcTransformBinding.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/language/ZCalcExpressionLoadContext.h"
#include "calc/language/ZCalcNodeList.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcRenderer.h"
#include "calc/language/ZCalcTrace.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/language/ZCalcSymbol.h"
#include "core/settings/ApplicationPaths.h"
#include "core/strings/Latin1Literal.h"
#include "data/measurements/ZUserEnteredDataMeasurement.h"
#include "data/repository/ZDataRepository.h"
#include "data/sets/ZDataSet.h"

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

const QUuid kTemperatureId(QStringLiteral("{5a1c0de0-0000-4000-8000-000000000001}"));
const QUuid kRunOneId(QStringLiteral("{5a1c0de0-0000-4000-8000-000000000002}"));
const QUuid kGravityId(QStringLiteral("{5a1c0de0-0000-4000-8000-000000000003}"));

// The tests' unit group, its first unit written with the degree sign.
class DegreeUnits : public CalcTestUnits
{
public:
    QString GetUnitName(UnitType code) const override
    {
        return code == kCelsius ? QStringLiteral("°C") : CalcTestUnits::GetUnitName(code);
    }
};

// What the formulas name, made once per process: the parser of each input reads units and runs from
// this repository. The repository goes before the runs, units and folder it uses.
class Sources
{
public:
    Sources()
    {
        QDir(mStaging.path()).mkdir(Latin1Literal("data"));
        SetExperimentStagingPath(QDir(mStaging.path()));
        ZDataRepository::CreateInstance();
        ZDataToken token;
        ZDataRepository::GetInstance()->CreateUserEnteredDataMeasurement(
            token, Latin1Literal("Temperature"), ZUserEnteredDataMeasurement::kNumbers, true, kTemperatureId);
        ZData::IDataMeasurement* temperature =
            ZDataRepository::GetInstance()->GetDataMeasurement(kTemperatureId);
        if (temperature == nullptr)
            std::abort();
        temperature->SetUnit(CalcTestUnits::kCelsius);
        QUuid runId = kRunOneId;
        ZDataSet* run = temperature->GetOrCreateDataSet(1, 1, runId);
        if (run == nullptr || run->GetName() != Latin1Literal("Run 1"))
            std::abort();
        for (const double t : {0.0, 1.0, 2.0})
            run->AppendValue(ZStoredValue(t), ZStoredValue(20.0 + t));
    }
    ~Sources() { ZDataRepository::DestroyInstance(); }
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;

private:
    QTemporaryDir mStaging;
    DegreeUnits mUnits;
    CalcTestRuns mRuns{{QStringLiteral("Run 1")}};
};

const ZCalcFunctionTable& Catalogue()
{
    static ZCalcFunctionTable catalogue;
    return catalogue;
}

std::unique_ptr<ZCalcParser> MakeParser(bool decimalComma)
{
    auto parser = std::make_unique<ZCalcParser>(&Catalogue());
    parser->SetDecimalComma(decimalComma);
    PrepareCalcParser(*parser);
    parser->SetFunctionDisabled(63, true);
    ZCalcDataSourceManager* sources = parser->GetDataSourceManager();
    sources->BindDataSourceSymbol("g", kGravityId, kSymbolConstant);
    return parser;
}

// Formulas the parser accepts: usable (validity below 2), not kept as text.
bool IsAccepted(const ZCalcExpression* expression)
{
    if (expression == nullptr || expression->GetTree() == nullptr || expression->GetStatus().mValidity >= 2)
        return false;
    const std::uint32_t kind = expression->GetTree()->mKind;
    return kind != kNodeExpressionString && kind != kNodeBadAssignment;
}

// A measurement named without brackets reads its source's own unit; written back in brackets it names
// that unit explicitly. Both mean the same, so the explicit own unit is dropped before comparing.
void DropOwnUnits(ZCalcNode* node, const ZCalcDataSourceManager& sources)
{
    if (node == nullptr)
        return;
    if (node->mKind == kNodeReference && node->GetSymbol() != nullptr && node->mRight != nullptr &&
        node->mRight->mKind == kNodeRunSelector && node->mRight->mRight == nullptr &&
        node->mRight->mInteger == sources.GetSourceUnit(node->GetSymbol())) {
        FreeTree(node->mRight);
        node->mRight = nullptr;
    }
    if (HasNodeLeft(node))
        DropOwnUnits(node->mLeft, sources);
    if (HasNodeRight(node))
        DropOwnUnits(node->mRight, sources);
}

bool SameFormula(const ZCalcNode* a, const ZCalcNode* b, const ZCalcDataSourceManager& sources)
{
    ZCalcNode* left = CopyTree(a);
    ZCalcNode* right = CopyTree(b);
    DropOwnUnits(left, sources);
    DropOwnUnits(right, sources);
    const bool same = TreesEqualWithoutParentheses(left, right);
    FreeTree(left);
    FreeTree(right);
    return same;
}

// Whatever the formula, evaluating it in both angle modes, once and at a few points with its data-set
// calls bound to transforms, gives a value or a status and nothing worse.
void Evaluate(ZCalcNode* tree)
{
    ZCalcNodeList calls;
    CollectNodesOfKind(tree, kNodeFunctionCall, kNodeInvalid, calls);
    BindTransforms(calls, 0);
    for (const std::uint8_t degrees : {std::uint8_t{0}, std::uint8_t{1}}) {
        EvaluateTreeOnce(&degrees, tree);
        for (const double x : {-1.5, 0.0, 2.0})
            EvaluateTreeAt(&degrees, tree, ZStoredValue(x));
        ClearConstantCaches(tree);
    }
}

// One column of values in every state a data set can hold.
class StatesReader : public ICalcInputReader
{
public:
    static constexpr std::uint32_t kCount = 9;

    int ReadValue(std::int32_t column, std::uint32_t pointIndex, ZStoredValue& value) override
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const ZStoredValue values[kCount] = {
            ZStoredValue(1.5),
            ZStoredValue(),
            ZStoredValue::FromRaw(ZStoredValue::StateImaginary, 2.0),
            ZStoredValue(nan),
            ZStoredValue::FromRaw(0x10000001u, 2.5),
            ZStoredValue::FromRaw(0x401u, -3.0),
            ZStoredValue(std::numeric_limits<double>::infinity()),
            ZStoredValue(-0.0),
            ZStoredValue(170.5),
        };
        if (column != 0 || pointIndex >= kCount)
            return 1;
        value = values[pointIndex];
        return 0;
    }
    std::uint32_t GetPointCount() const override { return kCount; }
};

bool SameBits(const ZStoredValue& a, const ZStoredValue& b)
{
    const double x = a.GetValue();
    const double y = b.GetValue();
    return a.GetAttribute() == b.GetAttribute() && std::memcmp(&x, &y, sizeof x) == 0;
}

// With every measurement read from one column, a formula the program compiles gives the walk's bits.
void CompareCompiled(ZCalcNode* tree)
{
    std::vector<ZCalcNode*> pending{tree};
    while (!pending.empty()) {
        ZCalcNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        const ZCalcSymbol* symbol = node->GetSymbol();
        if (node->mKind == kNodeReference && symbol != nullptr && symbol->mKind != kSymbolConstant &&
            symbol->mKind != kSymbolFitVariable && symbol->mKind != kSymbolFitParameter) {
            node->mState = 3;
            node->mInputIndex = 0;
        }
        pending.push_back(WalkLeft(node));
        pending.push_back(WalkRight(node));
    }
    std::unique_ptr<ZCalcCompiledProgram> program = ZCalcCompiledProgram::Compile(tree);
    if (!program)
        return;
    StatesReader reader;
    ZCalcDataInput input;
    input.mColumn = 0;
    const QList<ZCalcDataInput*> inputs{&input};
    ZCalcPointInputs pointInputs;
    pointInputs.mDataInputs = &inputs;
    pointInputs.mReader = &reader;
    constexpr std::uint32_t kCount = StatesReader::kCount;
    for (const std::uint8_t degrees : {std::uint8_t{0}, std::uint8_t{1}}) {
        ZStoredValue y[kCount];
        std::uint32_t statuses[kCount];
        program->Run(&degrees, pointInputs, 0, kCount, y, statuses);
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const ZCalcEvaluationResult walked =
                EvaluateTreeAtPoint(&degrees, tree, QUuid(), i, -1, &inputs, &reader, nullptr);
            if (walked.mStatus != statuses[i] || !SameBits(walked.mY, y[i])) {
                std::fprintf(stderr, "point %u: walked %u/%.17g, compiled %u/%.17g\n", i,
                             walked.mY.GetAttribute(), walked.mY.GetValue(), y[i].GetAttribute(),
                             y[i].GetValue());
                std::abort();
            }
        }
    }
}

void RoundTrip(const std::string& text, bool decimalComma)
{
    std::unique_ptr<ZCalcParser> parser = MakeParser(decimalComma);
    // Raw bytes reach the language only from inside the engine; they must not crash it.
    parser->ParseUtf8(text, false);
    // Formulas from the page and from files arrive as text, always valid UTF-8: the round trip is held
    // to those; other bytes only have to parse without harm.
    const QString asText = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    parser->Reset(true);
    parser->ParseText(asText, false);
    if (asText.toUtf8() != QByteArray(text.data(), static_cast<int>(text.size())) ||
        !IsAccepted(parser->GetExpression()))
        return;
    QString rendered;
    parser->RenderInfix(rendered);
    std::unique_ptr<ZCalcExpression> first(parser->TakeExpression());

    // The page's parse request drops direction marks before parsing; the renderer writes them.
    rendered.remove(QChar(0x200E)).remove(QChar(0x200F));
    parser->Reset(true);
    parser->ParseText(rendered, false);
    const ZCalcExpression* second = parser->GetExpression();
    if (second == nullptr ||
        !SameFormula(first->GetTree(), second->GetTree(), *parser->GetDataSourceManager())) {
        std::fprintf(stderr, "formula:  %s\nrendered: %s\n", text.c_str(), rendered.toUtf8().constData());
        std::abort();
    }
    Evaluate(first->GetTree());
    CompareCompiled(first->GetTree());
}

void ReadStored(const QByteArray& bytes)
{
    std::unique_ptr<ZCalcParser> parser = MakeParser(false);
    ZCalcNode* root = ZCalcExpressionLoadContext::ReadTreeFromXmlBytes(bytes, parser.get());
    if (root == nullptr)
        return;
    ZCalcRenderContext context;
    context.mCatalogue = &Catalogue();
    QString text;
    ZCalcRenderer(context, root, false, false, false, false, false).RenderText(text);
    QDomDocument document;
    QDomElement expression = document.createElement(QStringLiteral("Expression"));
    document.appendChild(expression);
    ZCalcExpressionLoadContext(parser.get(), 2, 1.1).WriteTree(expression, root);
    FreeTree(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (qInstallMessageHandler(Quiet), SetCalcTraceEnabled(false), true);
    static const Sources sources;
    (void)quiet;
    (void)sources;
    if (size == 0)
        return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    if ((data[0] & 1) == 0)
        RoundTrip(std::string(rest, size - 1), (data[0] & 2) != 0);
    else
        ReadStored(QByteArray(rest, static_cast<int>(size - 1)));
    return 0;
}
