#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One entry of a dialog's file-type list.
struct ZFileDialogFilter
{
    QString description;
    QStringList patterns; // "*.png", …
};

// What a file dialog shows. Empty texts leave the choice to the desktop.
struct ZFileDialogOptions
{
    bool save = false;
    QString title;
    QString initialFolder;
    QString fileName;
    QList<ZFileDialogFilter> filters; // empty: all files
};

// Shows the desktop's open and save dialogs and its error message box. Callable from any thread;
// each call blocks its thread until the user has closed the dialog.
class IFileDialogProvider
{
public:
    virtual ~IFileDialogProvider() = default;
    // The chosen path; empty when the dialog was cancelled or could not be shown.
    virtual QString Show(const ZFileDialogOptions& options) = 0;
    virtual void ShowError(const QString& title, const QString& text) = 0;
};
