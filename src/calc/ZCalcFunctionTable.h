#pragma once

#include <QMap>
#include <QString>

#include <cstdint>

// The calculation functions' table of display names in the current language: the language's
// Windows id and, per function id, a name shown in place of the catalogue's own.
class ZCalcFunctionTable
{
public:
    std::uint16_t mLanguageId = 0;

    void SetFunctionName(int functionId, const QString& name) { mNames.insert(functionId, name); }
    QString GetFunctionName(int functionId) const { return mNames.value(functionId); }

private:
    QMap<int, QString> mNames;
};
