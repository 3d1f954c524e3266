/*
 * Exercises user-written fit formulas from text to fitted parameters. A formula is created by the
 * calculation manager and handled through two faces: the access object sets the text, picks the
 * independent variable and reports names, while the expression object evaluates numbers. Parameter
 * values are passed by position, in the order in which names first occur in the text, and the
 * independent variable keeps a slot in that order. The last test puts such a formula behind a fit
 * function and lets a least-squares fit recover known parameters from computed points.
 */
#include "calc/ZCalcManager.h"
#include "calc/manager/IUserCurveFitExpressionAccess.h"
#include "data/analysis/CurveFitFunctions.h"
#include "data/analysis/ZCurveFit.h"
#include "data/repository/RepositoryFixture.h"

#include <QChar>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Only mValue is set, so position alone ties a value to a name. The caller must supply a filler
// for the slot of the independent variable, as in {3.0, 1.5, 0.0, 0.5} for a, b, t, c.
QVector<CurveFitParameter> Values(std::initializer_list<double> values)
{
    QVector<CurveFitParameter> parameters;
    for (double value : values) {
        CurveFitParameter parameter;
        parameter.mValue = value;
        parameters.append(parameter);
    }
    return parameters;
}

// User fit formulas made through the calculation manager's service, as a fit function makes them.
class UserCurveFitExpressionTest : public RepositoryTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up before the manager and goes down after it, so the manager
        // lives entirely within the fixture's lifetime.
        RepositoryTest::SetUp();
        ZCalcManager::CreateInstance();
        ZCalcManager::GetInstance()->Reset();
    }
    void TearDown() override
    {
        ZCalcManager::DestroyInstance();
        RepositoryTest::TearDown();
    }

    // A new formula of the service and its editing face.
    ZCalcParserLib::IUserCurveFitExpressionAccess* Make(const QString& text)
    {
        ZCalcManager* manager = ZCalcManager::GetInstance();
        mExpression = manager->CreateUserCurveFitExpression();
        ZCalcParserLib::IUserCurveFitExpressionAccess* access =
            manager->GetUserCurveFitExpressionAccess(mExpression);
        // A null string leaves the new formula with no text ever set, a state one test needs. An
        // empty but non-null string would still be passed on.
        if (access != nullptr && !text.isNull())
            access->SetExpressionText(text);
        return access;
    }
    static QStringList Names(ZCalcParserLib::IUserCurveFitExpressionAccess* access, bool includeIndependent)
    {
        QStringList names;
        access->GetParameterNames(includeIndependent, names);
        return names;
    }

    // Replaced by each call of Make, so it belongs to the latest formula. Tests evaluate through
    // it and edit through the access pointer that Make returns.
    ZCalculationSupport::IUserCurveFitExpression* mExpression = nullptr;
};

TEST_F(UserCurveFitExpressionTest, TheNamesOfAFormulaAreItsParametersInTheOrderOfFirstUse)
{
    struct Case
    {
        const char* text;
        const char* independent;
        QStringList withIndependent;
        int count;
    };
    // The expected lists also show what is not a parameter: function names, the pi sign (given as
    // its UTF-8 bytes) and e. A name used twice, such as k, is listed once, and the last case
    // picks the first name as the independent variable.
    const Case cases[] = {
        {"a*exp(-b*t)+c", "t", {"a", "b", "t", "c"}, 3},
        {"A*sin(w*x+\xCF\x80/2)", "x", {"A", "w", "x"}, 2},
        {"k*e^x+k", "x", {"k", "x"}, 1},
        {"m*x+b", "m", {"m", "x", "b"}, 2},
    };
    for (const Case& c : cases) {
        ZCalcParserLib::IUserCurveFitExpressionAccess* access = Make(QString::fromUtf8(c.text));
        ASSERT_NE(access, nullptr);
        QChar unknown;
        EXPECT_EQ(access->GetValidity(unknown), 0) << c.text;
        // The return value is the position in the full name list, for example 2 for t in a, b, t,
        // c.
        EXPECT_EQ(access->SetIndependentVariable(QString::fromUtf8(c.independent)),
                  c.withIndependent.indexOf(QString::fromUtf8(c.independent)))
            << c.text;
        EXPECT_EQ(Names(access, true), c.withIndependent) << c.text;
        QStringList without = c.withIndependent;
        without.removeAll(QString::fromUtf8(c.independent));
        EXPECT_EQ(Names(access, false), without) << c.text;
        EXPECT_EQ(access->GetParameterCount(false), c.count) << c.text;
        EXPECT_EQ(access->GetParameterCount(true), c.count + 1) << c.text;
    }
}

TEST_F(UserCurveFitExpressionTest, TheIndependentVariableCanBeChosenAgainAndIsForgottenWithANewText)
{
    ZCalcParserLib::IUserCurveFitExpressionAccess* access = Make(QStringLiteral("a*exp(-b*t)+c"));
    EXPECT_EQ(access->GetTemplateText(), QString()) << "no independent variable yet";
    ASSERT_EQ(access->SetIndependentVariable(QStringLiteral("t")), 2);
    EXPECT_EQ(access->GetTemplateText(), QStringLiteral("a*exp(-b*%1)+c"));
    EXPECT_EQ(access->GetExpressionText(false), QStringLiteral("a*exp(-b*t)+c"));
    // An unknown name gives -1 and leaves the earlier choice in place, so the count below is still
    // 3 rather than 4.
    EXPECT_EQ(access->SetIndependentVariable(QStringLiteral("q")), -1);
    EXPECT_EQ(access->GetParameterCount(false), 3) << "the choice of t stays";

    // b becomes the independent variable; t is the parameter at its place again.
    ASSERT_EQ(access->SetIndependentVariable(QStringLiteral("b")), 1);
    EXPECT_EQ(Names(access, false), (QStringList{"a", "t", "c"}));
    EXPECT_EQ(access->GetParameterCount(false), 3);
    double value = 0.0;
    // The slots are a, b, t, c. Now b takes 0.5 from the first argument and its slot value 0.0 is
    // ignored, while t is read from its slot as 4.0, giving 2*exp(-2)+1.
    ASSERT_TRUE(mExpression->EvaluateExpression(0.5, Values({2.0, 0.0, 4.0, 1.0}), value));
    EXPECT_DOUBLE_EQ(value, 2.0 * std::exp(-0.5 * 4.0) + 1.0);

    // Setting even the same text again drops the choice: all four names count as parameters and
    // the template is empty.
    access->SetExpressionText(QStringLiteral("a*exp(-b*t)+c"));
    EXPECT_EQ(access->GetParameterCount(false), 4);
    EXPECT_EQ(access->GetTemplateText(), QString());
}

TEST_F(UserCurveFitExpressionTest, RenamingTheIndependentVariableRewritesTheFormula)
{
    ZCalcParserLib::IUserCurveFitExpressionAccess* access = Make(QStringLiteral("a*x^2+b*x"));
    EXPECT_EQ(access->RenameIndependentVariable(QStringLiteral("q"), QStringLiteral("t")), -1)
        << "no such name";
    // Without a choice the old name is the one renamed, and it becomes the independent variable.
    ASSERT_EQ(access->RenameIndependentVariable(QStringLiteral("x"), QStringLiteral("t")), 1);
    EXPECT_EQ(access->GetExpressionText(false), QStringLiteral("a*t^2+b*t"));
    EXPECT_EQ(Names(access, true), (QStringList{"a", "t", "b"}));
    EXPECT_EQ(access->GetTemplateText(), QStringLiteral("a*%1^2+b*%1"));
    double value = 0.0;
    // The slot order is a, t, b, so 5.0 belongs to b and the 0.0 in the middle is the filler for
    // t. The result is 2*9+5*3 = 33.
    ASSERT_TRUE(mExpression->EvaluateExpression(3.0, Values({2.0, 0.0, 5.0}), value));
    EXPECT_DOUBLE_EQ(value, 2.0 * 9.0 + 5.0 * 3.0);
}

TEST_F(UserCurveFitExpressionTest, FormulasWithoutAUsableResultDoNotEvaluate)
{
    ZCalcParserLib::IUserCurveFitExpressionAccess* never = Make(QString());
    // A recognisable start value; the loop below resets it to show that a failed evaluation leaves
    // the output untouched.
    double value = 7.0;
    EXPECT_FALSE(mExpression->EvaluateExpression(1.0, Values({}), value));
    QChar unknown;
    EXPECT_EQ(never->GetValidity(unknown), 3);
    EXPECT_EQ(never->GetExpressionText(false), QString());
    EXPECT_EQ(never->GetParameterCount(true), 0);

    struct Case
    {
        const char* text;
        double x;
    };
    // One incomplete text and two domain errors. With a = -1 and x = 1 the root is taken of -1;
    // the logarithm gets x = -1 directly, where x holds the first slot and a the second.
    const Case cases[] = {{"a*", 1.0}, {"sqrt(a*x)", 1.0}, {"ln(x)+a", -1.0}};
    for (const Case& c : cases) {
        ZCalcParserLib::IUserCurveFitExpressionAccess* access = Make(QString::fromUtf8(c.text));
        access->SetIndependentVariable(QStringLiteral("x"));
        value = 7.0;
        EXPECT_FALSE(mExpression->EvaluateExpression(c.x, Values({-1.0, 0.0}), value)) << c.text;
        EXPECT_EQ(value, 7.0) << c.text;
    }
}

// The fit function of the curve fit holds the formula and the fit finds the parameters through it.
TEST_F(UserCurveFitExpressionTest, AFitThroughTheUserFunctionFindsTheParametersOfTheFormula)
{
    std::unique_ptr<ZData::IDataUserCurveFitFunction> function(CreateUserCurveFitFunction());
    ASSERT_NE(function->GetExpression(), nullptr);
    ZCalcParserLib::IUserCurveFitExpressionAccess* access =
        ZCalcManager::GetInstance()->GetUserCurveFitExpressionAccess(function->GetExpression());
    ASSERT_NE(access, nullptr);
    access->SetExpressionText(QStringLiteral("a*exp(-b*t)+c"));
    ASSERT_EQ(access->SetIndependentVariable(QStringLiteral("t")), 2);
    // The function's count includes the independent variable: a, b, t and c.
    ASSERT_EQ(function->GetParameterCount(), 4);

    std::vector<double> x;
    std::vector<double> y;
    // Noise-free points of 3*exp(-1.5*t)+0.5 for t from 0 to 3.9, so the exact parameters are
    // known.
    for (int i = 0; i < 40; ++i) {
        x.push_back(0.1 * i);
        y.push_back(3.0 * std::exp(-1.5 * x.back()) + 0.5);
    }
    // Checks every seventh point first, so a wrong formula or slot order shows up apart from any
    // trouble in the fit.
    for (std::size_t i = 0; i < x.size(); i += 7)
        EXPECT_DOUBLE_EQ(function->Evaluate(x[i], Values({3.0, 1.5, 0.0, 0.5})), y[i]) << x[i];

    ZCurveFit fit;
    fit.SetFitFunction(function.get());
    QVector<CurveFitParameter> start = Values({1.0, 1.0, 0.0, 0.0});
    // Slot 2 belongs to t, which the fit must not vary. That leaves three free values, matching
    // the count passed to Minimize.
    start[2].mFixed = true;
    fit.SetInitialParameters(start);
    fit.SetCollectedPoints(x, y);
    // Holds only the unfixed parameters, closed up: a, b, c. Index 2 is therefore c here, although
    // c sits in slot 3 of the full list. Minimize writes its results back into this array.
    double free[] = {1.0, 1.0, 0.0};
    lmmin::lm_control_struct control;
    control.ftol = 1e-12;
    control.xtol = 1e-12;
    control.epsilon = 1e-9;
    control.stepbound = 100.0;
    control.maxcall = 200;
    lmmin::lm_status_struct status;
    fit.Minimize(3, free, static_cast<int>(x.size()), nullptr, control, status);
    EXPECT_NEAR(free[0], 3.0, 1e-6);
    EXPECT_NEAR(free[1], 1.5, 1e-6);
    EXPECT_NEAR(free[2], 0.5, 1e-6);
}

} // namespace
