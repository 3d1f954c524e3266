/*
 * Checks the helpers that turn values into JavaScript source: string escaping, number formatting,
 * and the two calls built from them, one raising an engine event and one handing a reply to
 * nativeBridge. Each result is compared as exact script text.
 */
#include "core/page/JavascriptText.h"
#include "core/page/RaiseEngineEvent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JavascriptText, EscapesEverythingThatCouldLeaveAStringLiteral)
{
    // A slash is escaped only after "<", so "</script>" cannot close a script element while "m/s"
    // stays readable. Some literals are split because a hex escape takes every hex digit that
    // follows: "\xa8b" would swallow the b.
    struct Case
    {
        QString in;
        QString out;
    } const cases[] = {
        {QStringLiteral("plain text"), QStringLiteral("plain text")},
        {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        {QStringLiteral("it's"), QStringLiteral("it\\'s")},
        {QStringLiteral("say \"x\""), QStringLiteral("say \\\"x\\\"")},
        {QStringLiteral("l1\nl2\rl3"), QStringLiteral("l1\\nl2\\rl3")},
        {QString::fromUtf8("a\xe2\x80\xa8"
                           "b\xe2\x80\xa9"
                           "c"),
         QStringLiteral("a\\u2028b\\u2029c")},
        {QStringLiteral("</script><b>"), QStringLiteral("<\\/script><b>")},
        {QStringLiteral("m/s"), QStringLiteral("m/s")},
        {QStringLiteral("tab\tbell\x07"), QStringLiteral("tab\\u0009bell\\u0007")},
        {QString::fromUtf8("\xc2\xb0"
                           "C \xce\xbc"
                           "m"),
         QString::fromUtf8("\xc2\xb0"
                           "C \xce\xbc"
                           "m")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsEscape(c.in), c.out) << c.in.toStdString();
    }
}

TEST(JavascriptText, NumbersAreScriptSourceWhateverTheLocale)
{
    struct Case
    {
        double in;
        const char* out;
    } const cases[] = {
        {7200.0, "7200"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsNumber(c.in), QLatin1String(c.out));
    }
    // The sum is not exactly 0.3, so it survives only if enough digits are written to read back
    // the same double.
    EXPECT_EQ(JsNumber(0.1 + 0.2).toDouble(), 0.1 + 0.2);
}

TEST(JavascriptText, EngineEventScriptKeepsNamesInsideTheirLiterals)
{
    EXPECT_EQ(EngineEventScript(QStringLiteral("{0000}"), QStringLiteral("SubsytemReset"), QString()),
              QStringLiteral("(new EventManager()).Raise('{0000}','SubsytemReset',{});"));
    // The quotes would close the literal if left bare, and the %1 must come out as it went in, not
    // be taken for a placeholder.
    const QString name = QStringLiteral("x'); alert(1); ('%1");
    EXPECT_EQ(EngineEventScript(name, QStringLiteral("E"), QStringLiteral("a: 1")),
              QStringLiteral("(new EventManager()).Raise('x\\'); alert(1); (\\'%1','E',{a: 1});"));
}

TEST(JavascriptText, ReceiveCallWrapsTheReply)
{
    EXPECT_EQ(JsReceiveCall(QString::fromUtf8("{\"r\":\"a\xe2\x80\xa8\"}")),
              QStringLiteral("nativeBridge.receive({\"r\":\"a\\u2028\"});"));
}

} // namespace
