#pragma once

#include <QString>

// Builders of script text for the page. Every text from a user, a file or a device that goes into
// a script passes through JsEscape; every number through JsNumber.

// The text escaped for the inside of a JavaScript string literal in either quote style, also safe
// inside an HTML script element: backslash, both quotes, CR, LF, U+2028, U+2029, "</" and the other
// control characters are written as escapes.
QString JsEscape(const QString& text);

// A number as JavaScript source: NaN, Infinity and -Infinity by name, otherwise the shortest text
// that reads back to the same double, independent of the C locale ("7200", "0.1", "1e+21").
QString JsNumber(double value);

// A number as the page's event texts write it: six significant digits like "%g" ("20", "1e-05",
// "1.23457e+06"), independent of the C locale; NaN, Infinity and -Infinity by name.
QString JsNumber6(double value);

// "nativeBridge.receive(<reply>);" for one JSON reply text. The line and paragraph separators, legal
// in JSON strings but not in older script parsers, are written as escapes.
QString JsReceiveCall(const QString& replyJson);
