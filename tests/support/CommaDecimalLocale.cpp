#include "support/CommaDecimalLocale.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {
// A locale with only number conventions, over a two-character charmap: enough for LC_NUMERIC.
const char kNumericSource[] = "LC_NUMERIC\n"
                              "decimal_point \"<U002C>\"\n"
                              "thousands_sep \"<U002E>\"\n"
                              "grouping 3;3\n"
                              "END LC_NUMERIC\n";
const char kCharmap[] = "<code_set_name> LUMORA-NUMERIC\n"
                        "<comment_char> %\n"
                        "<escape_char> /\n"
                        "<mb_cur_max> 1\n"
                        "<mb_cur_min> 1\n"
                        "CHARMAP\n"
                        "<U002C> /x2c\n"
                        "<U002E> /x2e\n"
                        "END CHARMAP\n";

bool WriteFile(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == static_cast<qint64>(std::strlen(text));
}
} // namespace

CommaDecimalLocale::CommaDecimalLocale()
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    mPreviousNumeric = previous ? QByteArray(previous) : QByteArray("C");
    mHadLocPath = qEnvironmentVariableIsSet("LOCPATH");
    mPreviousLocPath = qgetenv("LOCPATH");
    if (Activate("de_DE.UTF-8")) {
        return;
    }
    if (!mFolder.isValid()) {
        mError = "no temporary folder";
        return;
    }
    const QString source = mFolder.filePath("numeric.src");
    const QString charmap = mFolder.filePath("numeric.cm");
    const QString output = mFolder.filePath("de_NUMERIC");
    if (!WriteFile(source, kNumericSource) || !WriteFile(charmap, kCharmap)) {
        mError = "cannot write the locale source";
        return;
    }
    QProcess localedef;
    localedef.start("localedef", {"-c", "-i", source, "-f", charmap, output});
    if (!localedef.waitForFinished(30000) || !QDir(output).exists("LC_NUMERIC")) {
        mError = "localedef failed: " + QString::fromLocal8Bit(localedef.readAllStandardError());
        return;
    }
    qputenv("LOCPATH", QFile::encodeName(mFolder.path()));
    Activate("de_NUMERIC");
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_NUMERIC, mPreviousNumeric.constData());
    if (mHadLocPath) {
        qputenv("LOCPATH", mPreviousLocPath);
    } else {
        qunsetenv("LOCPATH");
    }
}

bool CommaDecimalLocale::Activate(const char* name)
{
    if (std::setlocale(LC_NUMERIC, name) == nullptr) {
        return false;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    mActive = std::strcmp(probe, "1,5") == 0;
    if (!mActive) {
        std::setlocale(LC_NUMERIC, mPreviousNumeric.constData());
        mError = QString("locale %1 has no decimal comma").arg(name);
    }
    return mActive;
}
