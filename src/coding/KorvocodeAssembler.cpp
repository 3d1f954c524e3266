#include "coding/KorvocodeAssembler.h"

#include <QDebug>

bool KorvocodeAssembler::Assemble(const QString& /*source*/)
{
    mCode.clear();
    mErrorText = QStringLiteral("Korvocode programs cannot be assembled in this build\n");
    qWarning().noquote() << "KorvocodeAssembler:" << mErrorText.trimmed();
    return false;
}
