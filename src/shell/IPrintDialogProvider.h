#pragma once

#include <QString>

#include <memory>

class QPrinter;
class QWidget;

// Asks the user which printer to use for a job; tests answer with a PDF file instead.
class IPrintDialogProvider
{
public:
    virtual ~IPrintDialogProvider() = default;
    // Shows the dialog modally on the printer; true when the user accepted.
    virtual bool Exec(QPrinter& printer, QWidget* parent, const QString& title) = 0;
};

// The toolkit's print dialog.
std::unique_ptr<IPrintDialogProvider> CreatePrintDialogProvider();
