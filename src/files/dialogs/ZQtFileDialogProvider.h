#pragma once

#include "files/dialogs/IFileDialogProvider.h"

// The toolkit's file dialogs and message box, always shown on the GUI thread: a request that
// arrives on a worker waits there until the dialog is closed. Without a GUI application nothing
// is shown and the answer is empty.
class ZQtFileDialogProvider : public IFileDialogProvider
{
public:
    QString Show(const ZFileDialogOptions& options) override;
    void ShowError(const QString& title, const QString& text) override;
};
