#pragma once

#include "calc/manager/IUserCurveFitExpressionAccess.h"
#include "data/api/IUserCurveFitExpression.h"

#include <QVector>

class ZCalcScopeContainer;
class ZCalcScopedExpression;
struct ZCalcSymbol;

// A formula typed by the user as the model of a curve fit. It lives in a scope of its own, so every
// name that is not a function or an outer constant is one of its variables: one chosen as the
// independent variable, the others the fit parameters, numbered in the order the formula uses them.
class ZUserCurveFitExpression final : public ZCalculationSupport::IUserCurveFitExpression,
                                      public ZCalcParserLib::IUserCurveFitExpressionAccess
{
public:
    ZUserCurveFitExpression() = default;
    ZUserCurveFitExpression(const ZUserCurveFitExpression&) = delete;
    ZUserCurveFitExpression& operator=(const ZUserCurveFitExpression&) = delete;
    ~ZUserCurveFitExpression() override;

    // IUserCurveFitExpression
    int GetParameterCount(bool includeIndependent) const override;
    bool EvaluateExpression(double x, const QVector<CurveFitParameter>& parameters, double& value) override;

    // IUserCurveFitExpressionAccess
    void SetExpressionText(const QString& text) override;
    QString GetExpressionText(bool mathML) override;
    QString GetTemplateText() override;
    int GetValidity(QChar& unknownCharacter) override;
    bool GetParameterNames(bool includeIndependent, QStringList& names) const override;
    int SetIndependentVariable(const QString& name) override;
    int RenameIndependentVariable(const QString& oldName, const QString& newName) override;

private:
    ZCalcScopedExpression* Line() const;
    // The formula's variables in the order of first use, outer constants left out, each numbered.
    void CollectParameters();

    int mLineIndex = -1;
    ZCalcSymbol* mIndependent = nullptr;   // owned by mScope
    ZCalcScopeContainer* mScope = nullptr; // owned
    QVector<ZCalcSymbol*> mParameters;     // owned by mScope
};
