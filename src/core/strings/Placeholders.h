#pragma once

#include <QString>

// QString::arg for the process-wide formats, which stay empty until they are installed: a format without
// a placeholder is returned unchanged instead of filling the log with "Argument missing" warnings.

// format.arg(value), or format when it has no "%<digit>".
QString FillFirstPlaceholder(const QString& format, const QString& value);
// "%1" and "%2" replaced in one pass, so a "%2" inside first stays as it is.
QString FillPlaceholders(const QString& format, const QString& first, const QString& second);
