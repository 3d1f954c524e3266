#pragma once

#include "core/strings/PathHelpers.h"

#include <QString>
#include <QUrl>

// Downloads and uploads travel over https. Plain http is accepted only when the host is this
// machine's loopback address (a local test server or proxy), where nothing crosses a network.
bool IsAllowedTransferUrl(const QUrl& url);
bool IsLoopbackHttpUrl(const QUrl& url);
