/*
 * Opens the program's INI settings and, once per process, redirects the user scope to an external
 * folder. Choose reads the default file, checks that the external file it names exists, and then
 * changes the search path of QSettings. That change affects only QSettings objects created later,
 * so the choice must come before other code opens user settings.
 */
#include "core/settings/ZSettings.h"

#include "core/settings/ApplicationPaths.h"
#include "core/strings/PathHelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

// Both names are read at construction, so the organisation and application names must be set
// before an object is created.
ZSettings::ZSettings(QSettings::Scope scope)
    : QSettings(QSettings::IniFormat, scope, QCoreApplication::organizationName(), GetApplicationName())
{
}

ZSettings::~ZSettings() = default;

void ZSettingsFileChooser::Choose()
{
    // The exchange lets exactly one caller through. A second caller returns at once, without
    // waiting for the first to finish.
    if (mDone.exchange(true)) {
        return;
    }
    QString externalPath;
    {
        // The block closes the default file before the path is switched and the external one is
        // opened.
        ZSettings defaults(QSettings::UserScope);
        qDebug() << "Default settings file: " << QDir::toNativeSeparators(defaults.fileName());
        if (!defaults.value(QStringLiteral("UseExternalIni"), false).toBool()) {
            return;
        }
        externalPath = defaults.value(QStringLiteral("ExternalIniPath"), QString()).toString();
    }
    QString filePath;
    // Follows the layout QSettings uses below its base folder: organisation folder, then
    // application name with ".ini". An empty path leaves filePath empty and ends in the "not
    // found" branch, which keeps the default file.
    if (!externalPath.isEmpty()) {
        filePath = QDir::toNativeSeparators(EnsureTrailingSeparator(externalPath) +
                                            QCoreApplication::organizationName() + QDir::separator() +
                                            GetApplicationName() + QStringLiteral(".ini"));
    }
    const QFileInfo file(filePath);
    if (filePath.isEmpty() || !file.exists() || !file.isFile()) {
        qDebug() << qPrintable(QStringLiteral("External settings file  %1 not found.)").arg(filePath));
        return;
    }
    // The folder above the organisation's folder. Taking the parent (rather than cutting the
    // organisation name out of the whole path) keeps a folder whose own name contains it intact.
    QDir holder = file.absoluteDir();
    // With "D:/shared/Org/App.ini" this moves from "D:/shared/Org" to "D:/shared", the base to
    // which QSettings adds the organisation and file name again.
    holder.cdUp();
    const QString externalFolder = holder.absolutePath();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, externalFolder);

    ZSettings external(QSettings::UserScope);
    // The external file gets the same two entries, so code that reads them after the switch still
    // sees the external choice.
    external.setValue(QStringLiteral("UseExternalIni"), true);
    external.setValue(QStringLiteral("ExternalIniPath"), externalFolder);
    external.sync();
    qDebug() << "Using external settings file: " << QDir::toNativeSeparators(external.fileName());
}

void ChooseSettingsFile()
{
    static ZSettingsFileChooser chooser;
    chooser.Choose();
}
