#pragma once

#include <QByteArray>
#include <QString>

// Translates the Korvocode assembly text of an Actuon program into the bytes of its stack machine.
// This build does not assemble yet: every program is refused with an error text, so nothing is
// uploaded to a device.
class KorvocodeAssembler
{
public:
    // True with the finished code, false with the error text set.
    bool Assemble(const QString& source);
    const QByteArray& GetCode() const { return mCode; }
    const QString& GetErrorText() const { return mErrorText; }

private:
    QByteArray mCode;
    QString mErrorText;
};
