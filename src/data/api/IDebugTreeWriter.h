#pragma once

#include <QString>

namespace ZData {

// One node of a diagnostic tree.
class IDebugTreeNode
{
public:
    virtual ~IDebugTreeNode() = default;
    virtual void SetNodeValue(int value) = 0;
};

// A diagnostic tree the caller provides; bundles describe themselves and their inputs into it.
class IDebugTreeWriter
{
public:
    virtual ~IDebugTreeWriter() = default;
    // A new node under parent (null: at the top); null when the writer keeps no such node.
    virtual IDebugTreeNode* AddNode(int level, int kind, const QString& text, IDebugTreeNode* parent) = 0;
};

} // namespace ZData
