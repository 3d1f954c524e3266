#pragma once

#include "ScratchHome.h"
#include "StartedEngine.h"

#include "core/xml/OutsideXml.h"
#include "experimentfile/WorkbookManager.h"
#include "shell/EngineTestTools.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <string>

// What the workbook targets share: the engine started without hardware in a scratch home, with the
// log silenced, and the session "fuzz"'s workbook manager, made on the data-engine worker as the
// requests make it.

inline bool RunOnEngine(const std::function<void()>& work)
{
    return RunOn(DataEngineController::GetWorker(), work, 60000);
}

inline WorkbookManager* StartWorkbookSession(int* argc, char*** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    static _ThreadWithMessageQueueQT gui;
    gui.AttachToThread(QThread::currentThread());

    StartEngineWithoutHardware(root);
    WorkbookManager* manager = nullptr;
    if (!RunOnEngine([&] { manager = GetWorkbookManagerForSession(QStringLiteral("fuzz")); }) ||
        manager == nullptr) {
        std::abort();
    }
    return manager;
}

// The root's children of the main.xml in that config folder, joined by commas; empty when the file
// holds no experiment.
inline QString MainXmlSections(const std::string& configFolder)
{
    QFile file(QString::fromStdString(configFolder + "/main.xml"));
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !ReadOutsideXml(file.readAll(), document) ||
        document.documentElement().tagName() != QStringLiteral("TavikExperiment")) {
        return QString();
    }
    QStringList names;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        names << e.tagName();
    }
    return names.join(QLatin1Char(','));
}
