#include "experimentfile/import/ImportCalcParser.h"

#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcParser.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"
#include "core/ids/ZExperimentUIDManager.h"

#include <QDomDocument>

namespace ImportHelper {

namespace {

constexpr int kArgumentKind = 2;
// The language id the name is registered under (English).
constexpr uint16_t kLastLanguageId = 0x409;
constexpr int kTransactionKind = 1;
// A formula of validity 2 or more is not usable.
constexpr int kFirstUnusableValidity = 2;

// The running calculation manager's front end is the current one again when the scope ends: other
// code reaches the current front end (names, transforms), and a conversion's parser is current only
// while it works.
class ManagerParserBack
{
public:
    ManagerParserBack() = default;
    ManagerParserBack(const ManagerParserBack&) = delete;
    ManagerParserBack& operator=(const ManagerParserBack&) = delete;
    ~ManagerParserBack()
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        if (ZCalcParser* parser = manager != nullptr ? manager->GetParser() : nullptr) {
            parser->MakeCurrent();
        }
    }
};

} // namespace

ImportCalcParser::ImportCalcParser()
    : mCatalogue(std::make_unique<ZCalcFunctionTable>()),
      mParser(std::make_unique<ZCalcParser>(mCatalogue.get())),
      // No data sources of its own: a formula's source would be a live one of the running repository.
      mContainer(std::make_unique<ZCalcScopeContainer>(kScope, false))
{
    const ManagerParserBack back;
    mParser->CreateScopeRegistry();
    mParser->GetScopeRegistry()->RegisterContainer(mContainer.get());
    mParser->RegisterBuiltInFunctions();
    // As in the calculation manager: "neg" exists for rewriting trees only.
    mParser->SetFunctionDisabled(CalcFunctionId::Neg, true);
    mParser->SetScopeKind(kScope);
    mParser->RegisterFunction("last", kLastFunctionId, kArgumentKind, kLastLanguageId);
}

ImportCalcParser::~ImportCalcParser()
{
    const ManagerParserBack back;
    mContainer.reset();
    if (ZCalcScopeRegistry* registry = mParser->GetScopeRegistry()) {
        registry->UnregisterContainer(kScope);
    }
    mParser.reset();
}

bool ImportCalcParser::ParseExpression(const QString& text, int32_t angleSetting, int32_t secondSetting,
                                       const QUuid& existingId, QUuid& newId)
{
    const ManagerParserBack back;
    ZCalcTransactionInfo transaction(kTransactionKind);
    mParser->SetAngleInDegrees(angleSetting == 1);
    mParser->SetTMOption(secondSetting == 2);
    const int index = mParser->ParseAndStoreExpression(text, kScope, -1, false, QUuid(), &transaction);
    // The container keeps a text that does not parse as an error line, where the user can mend it; a
    // line it refused leaves the expression with the parser.
    if (index < 0 || mParser->OwnsExpression() || mParser->GetValidity() >= kFirstUnusableValidity) {
        return false;
    }
    const ZCalcScopedExpression* line = mContainer->GetLine(index);
    ZCalcNode* root = line != nullptr ? line->GetTree() : nullptr;
    if (root == nullptr || root->mKind != kNodeAssignment || root->GetSymbol() == nullptr) {
        return false;
    }
    // The id the source of the result will have once the experiment is opened: the symbol carries it
    // to this line's tree and to every line that uses it, the line's element gets it when written.
    const QUuid id = existingId.isNull() ? ZExperimentUIDManager::GetInstance()->CreateUID() : existingId;
    root->GetSymbol()->mSourceId = id;
    mLineIds[index] = id;
    newId = id;
    return true;
}

bool ImportCalcParser::BindDataSourceSymbol(const QString& name, const QUuid& id)
{
    const ManagerParserBack back;
    return mParser->BindDataSourceSymbol(name, id);
}

QDomElement ImportCalcParser::WriteCalculationContainer(QDomElement& parent)
{
    const ManagerParserBack back;
    QDomElement element = parent.ownerDocument().createElement(QStringLiteral("Container"));
    mContainer->Save(element);
    // What the container writes for a line whose result has a data source.
    for (QDomElement line = element.firstChildElement(QStringLiteral("Expression")); !line.isNull();
         line = line.nextSiblingElement(QStringLiteral("Expression"))) {
        bool numeric = false;
        const auto found = mLineIds.find(line.attribute(QStringLiteral("Index")).toInt(&numeric));
        if (numeric && found != mLineIds.end() && !line.hasAttribute(QStringLiteral("EUID"))) {
            line.setAttribute(QStringLiteral("EUID"), found->second.toString(QUuid::WithBraces));
        }
    }
    parent.appendChild(element);
    return element;
}

} // namespace ImportHelper
