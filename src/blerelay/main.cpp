/*
 * Names the program, then runs the relay's event loop until it quits.
 */
#include "blerelay/WinBLEServerApplication.h"
#include "core/settings/ApplicationPaths.h"

int main(int argc, char** argv)
{
    SetApplicationName(QStringLiteral("Meridane"));
    WinBLEServerApplication app(argc, argv);
    return app.exec();
}
