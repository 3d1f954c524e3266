#include "files/dialogs/ZDialogTexts.h"

QString DialogText(int number)
{
    return QString();
}
