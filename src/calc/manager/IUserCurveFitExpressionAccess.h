#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace ZCalcParserLib {

// A user curve-fit formula as an editor sees it: its text, its validity, and the choice of the
// independent variable among the names it uses; the other names are the fit parameters.
class IUserCurveFitExpressionAccess
{
public:
    virtual ~IUserCurveFitExpressionAccess() = default;
    virtual void SetExpressionText(const QString& text) = 0;
    virtual QString GetExpressionText(bool mathML) = 0;
    // The formula with "%1" in place of the independent variable; empty while none is chosen.
    virtual QString GetTemplateText() = 0;
    // The validity code of the formula; 3 when there is none.
    virtual int GetValidity(QChar& unknownCharacter) = 0;
    virtual int GetParameterCount(bool includeIndependent) const = 0;
    // Whether the formula uses any name.
    virtual bool GetParameterNames(bool includeIndependent, QStringList& names) const = 0;
    // The position of the chosen name among the formula's names; -1 when it is not one of them.
    virtual int SetIndependentVariable(const QString& name) = 0;
    virtual int RenameIndependentVariable(const QString& oldName, const QString& newName) = 0;
};

} // namespace ZCalcParserLib
