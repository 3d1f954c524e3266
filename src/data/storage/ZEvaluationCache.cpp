#include "data/storage/ZEvaluationCache.h"

#include "data/api/ICalculationExpression.h"

#include <QDebug>
#include <QDomElement>

#include <cmath>

namespace {

const QString kEpsilonAttribute = QStringLiteral("CacheEpsilon");

} // namespace

ZEvaluationCache::ZEvaluationCache(ZCalculationSupport::ICalculationExpression* expression)
    : mExpression(expression)
{
}

bool ZEvaluationCache::Save(QDomElement& element)
{
    if (element.isNull()) {
        return false;
    }
    element.setAttribute(kEpsilonAttribute, QString::number(mEpsilon, 'g', 17));
    return true;
}

bool ZEvaluationCache::Open(const QDomElement& element)
{
    mEpsilon = kOpenedEpsilon;
    if (!element.hasAttribute(kEpsilonAttribute)) {
        return true;
    }
    bool ok = false;
    const double epsilon = element.attribute(kEpsilonAttribute).toDouble(&ok);
    if (!ok || !std::isfinite(epsilon) || epsilon < 0.0) {
        qDebug().noquote() << QStringLiteral("ZEvaluationCache::Open: refused the epsilon \"%1\"")
                                  .arg(element.attribute(kEpsilonAttribute));
        return true;
    }
    mEpsilon = epsilon;
    return true;
}

uint32_t ZEvaluationCache::GetText(uint32_t, ZStoredString& out) const
{
    out.Clear();
    return DataErrorCode::InvalidOperation;
}

uint32_t ZEvaluationCache::GetValue(uint32_t, ZStoredValue& out) const
{
    out.Clear();
    return DataErrorCode::InvalidOperation;
}

int ZEvaluationCache::FindSortedPosition(const ZStoredValue&, bool& found) const
{
    found = false;
    return -1;
}

uint32_t ZEvaluationCache::EvaluateAt(const ZStoredValue& input, ZStoredValue& result)
{
    result.Clear();
    if (mExpression == nullptr) {
        return DataErrorCode::NoDataConnection;
    }
    const int status = mExpression->EvaluateAt(input, result);
    return status == ZCalculationSupport::EvaluationStatus::Valid ? DataErrorCode::NoError
                                                                  : DataErrorCode::InvalidValue;
}
