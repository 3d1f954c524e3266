/*
 * Looks up a dialog text by number in the shared localized strings.
 */
#include "files/dialogs/ZDialogTexts.h"

#include "core/strings/ZLocalizedStrings.h"

QString DialogText(int number)
{
    return ZLocalizedStrings::GetInstance()->GetQString(number);
}
