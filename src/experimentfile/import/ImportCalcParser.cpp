#include "experimentfile/import/ImportCalcParser.h"

#include "calc/language/ZCalcFunctionTable.h"
#include "calc/language/ZCalcParser.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcTransactionInfo.h"
#include "core/ids/ZExperimentUIDManager.h"
#include "data/api/ICalculationExpression.h"

#include <QDomDocument>

namespace ImportHelper {

namespace {

constexpr int kArgumentKind = 2;
// The language id the name is registered under (English).
constexpr uint16_t kLastLanguageId = 0x409;
constexpr int kTransactionKind = 1;

} // namespace

ImportCalcParser::ImportCalcParser()
    : mCatalogue(std::make_unique<ZCalcFunctionTable>()),
      mParser(std::make_unique<ZCalcParser>(mCatalogue.get())),
      mContainer(std::make_unique<ZCalcScopeContainer>(kScope, true))
{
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
    mContainer.reset();
    if (ZCalcScopeRegistry* registry = mParser->GetScopeRegistry()) {
        registry->UnregisterContainer(kScope);
    }
    mParser.reset();
}

bool ImportCalcParser::ParseExpression(const QString& text, int32_t angleSetting, int32_t secondSetting,
                                       const QUuid& existingId, QUuid& newId)
{
    ZCalcTransactionInfo transaction(kTransactionKind);
    mParser->SetAngleInDegrees(angleSetting == 1);
    mParser->SetTMOption(secondSetting == 2);
    // With an id the container makes no data source of its own in the running repository.
    const QUuid id = existingId.isNull() ? ZExperimentUIDManager::GetInstance()->CreateUID() : existingId;
    const int index = mParser->ParseAndStoreExpression(text, kScope, -1, false, id, &transaction);
    if (index < 0) {
        return false;
    }
    const ZCalculationSupport::ICalculationExpression* expression = mContainer->GetExpression(index);
    newId = expression != nullptr ? expression->GetDataSourceId() : QUuid();
    return true;
}

bool ImportCalcParser::BindDataSourceSymbol(const QString& name, const QUuid& id)
{
    return mParser->BindDataSourceSymbol(name, id);
}

QDomElement ImportCalcParser::WriteCalculationContainer(QDomElement& parent)
{
    QDomElement element = parent.ownerDocument().createElement(QStringLiteral("Container"));
    mContainer->Save(element);
    parent.appendChild(element);
    return element;
}

} // namespace ImportHelper
