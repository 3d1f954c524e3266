#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// XML from outside (files, servers, devices) read into a DOM. QDom recurses once per level while it
// builds and frees a tree, so the nesting depth is checked with a streaming reader first.

constexpr int kMaxOutsideXmlDepth = 256;

// True when the text is well-formed XML nested at most maxDepth elements deep; otherwise false with
// the reason and its line in error.
bool CheckXmlDepth(const QByteArray& bytes, int maxDepth, QString* error = nullptr);

// Fills the document from the text after that check; false with the reason in error (too deep, not
// well-formed), the document then left empty.
bool ReadOutsideXml(const QByteArray& bytes, QDomDocument& document, QString* error = nullptr);
