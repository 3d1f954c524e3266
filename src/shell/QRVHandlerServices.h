#pragma once

// Registers the shell's crash-report client, dispatcher stop and engine end for "QRVHandler";
// called once at start-up (a second call does nothing new).
void InstallQRVHandlerServices();
