#pragma once

#include <QString>
#include <QUrl>

// Downloads and uploads travel over https. Plain http is accepted only when the host is this
// machine's loopback address (a local test server or proxy), where nothing crosses a network.
bool IsAllowedTransferUrl(const QUrl& url);
bool IsLoopbackHttpUrl(const QUrl& url);

// A name taken from a remote address may name a file only inside its folder: not empty, not "."
// or "..", no separator of either kind, no control character.
bool IsPlainFileName(const QString& name);
