#pragma once

#include "shell/EngineTestTools.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cstdlib>
#include <functional>

// Starts the data engine as the program does, without hardware, on a program folder below the scratch
// home (its resources taken from the source tree); the process stops when the engine does not start.
// Needs LUMORA_SOURCE_DIR. StartEngineWith gives the root the backends that backends makes.
inline void StartEngineWith(const QByteArray& root, std::function<HardwareBackends()> backends)
{
    static QDir previousStaging;
    const QString program = QString::fromUtf8(root) + QStringLiteral("/program");
    if (!PrepareProgramFolder(program, QStringLiteral(LUMORA_SOURCE_DIR "/resources"), previousStaging)) {
        std::abort();
    }
    KorvoLibShim::SetBackendMaker(std::move(backends));
    DataEngineController::SetApplicationFolder(program);
    DataEngineController::CreateInstance();
    if (!WaitFor([] { return DataEngineController::IsEngineStarted(); }, 30000)) {
        std::abort();
    }
}
inline void StartEngineWithoutHardware(const QByteArray& root)
{
    StartEngineWith(root, [] { return HardwareBackends(); });
}
