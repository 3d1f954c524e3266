#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Switches the C library's number conventions to a decimal comma ("de_DE.UTF-8" when the machine has
// it, else a numeric-only German locale generated with localedef into a temporary folder) while it lives,
// so tests can show that machine-readable numbers do not follow the C locale.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // True when printf now writes a decimal comma.
    bool IsActive() const { return mActive; }
    QString Error() const { return mError; }

private:
    bool Activate(const char* name);

    QTemporaryDir mFolder;
    QByteArray mPreviousNumeric;
    QByteArray mPreviousLocPath;
    bool mHadLocPath = false;
    bool mActive = false;
    QString mError;
};
