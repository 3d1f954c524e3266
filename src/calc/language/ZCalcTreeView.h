#pragma once

#include <QString>
#include <QStringList>

class ZCalcNode;

// Receives the items of a syntax-tree view for diagnostics.
class ICalcTreeSink
{
public:
    virtual ~ICalcTreeSink() = default;
    // A new item under parent (null at the top); null leaves the item and its subtree out.
    virtual void* AddItem(int depth, int category, const QString& label, void* parent) = 0;
    // Colour mark of an item once its children are in: 8 constant, 9 warning, 7 error.
    virtual void SetItemMark(void* item, int mark) = 0;
};

// Shows the tree depth first as items of sink, at any depth.
void ShowTree(ICalcTreeSink* sink, const ZCalcNode* root);
