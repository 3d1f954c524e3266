/*
 * Keeps the nodes created during a parse, so that they can be freed together and tied to data
 * inputs without walking a tree. Nodes are held once each, in order of creation or appending.
 * CollectDataSourceIds gathers the distinct sources the nodes read, and AssignInputIndices then
 * writes the matching input index into each node.
 */
#include "calc/language/ZCalcNodeList.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ICalcTransformBindingAccess.h"

#include <QPair>

namespace {
// The data-source id a node reads: an Xform's binding id (skipped when null), else its symbol's id.
bool DataSourceIdOf(const ZCalcNode* node, QUuid& id)
{
    if (!node)
        return false;
    if (node->mKind == kNodeXform) {
        const QUuid bound =
            node->mBinding ? CalcTransformBindings().BoundDataSourceId(*node->mBinding) : QUuid();
        if (bound.isNull())
            return false;
        id = bound;
        return true;
    }
    if (!node->GetSymbol())
        return false;
    id = node->GetSymbol()->mSourceId;
    return true;
}
} // namespace

ZCalcNode* ZCalcNodeList::At(int index) const
{
    return index >= 0 && index < mNodes.size() ? mNodes.at(index) : nullptr;
}

bool ZCalcNodeList::Contains(const ZCalcNode* node) const
{
    return mNodes.contains(const_cast<ZCalcNode*>(node));
}

// Refusing duplicates matters for clearing, where a pointer held twice would be freed twice.
bool ZCalcNodeList::AppendUnique(ZCalcNode* node)
{
    if (!Contains(node))
        mNodes.append(node);
    return true;
}

// FreeNode is used rather than FreeTree because children are on the list themselves and would
// otherwise be freed twice. The swap empties the list before the first node goes.
void ZCalcNodeList::ClearAndDeleteNodes()
{
    QVector<ZCalcNode*> nodes;
    nodes.swap(mNodes);
    for (ZCalcNode* node : qAsConst(nodes))
        FreeNode(node);
}

int ZCalcNodeList::CountOfKind(std::uint32_t kind) const
{
    int count = 0;
    for (const ZCalcNode* node : mNodes) {
        if (node && node->mKind == kind)
            ++count;
    }
    return count;
}

// Adds to what ids already holds, so the result can be true even if no node added anything.
bool ZCalcNodeList::CollectDataSourceIds(QList<QUuid>& ids) const
{
    for (const ZCalcNode* node : mNodes) {
        QUuid id;
        if (DataSourceIdOf(node, id) && !ids.contains(id))
            ids.append(id);
    }
    return !ids.isEmpty();
}

// The two lists run in parallel: with indices 0 and 2, a node reading the second id gets 2. One
// source absent from ids fails the whole call.
bool ZCalcNodeList::AssignInputIndices(const QList<QUuid>& ids, const QVector<int>& indices)
{
    if (ids.size() != indices.size())
        return false;
    // Every node is checked before any is changed, so a failure leaves the nodes as they were.
    QVector<QPair<ZCalcNode*, int>> bound;
    for (ZCalcNode* node : qAsConst(mNodes)) {
        QUuid id;
        if (!DataSourceIdOf(node, id))
            continue;
        const int position = ids.indexOf(id);
        if (position < 0)
            return false;
        bound.append({node, indices.at(position)});
    }
    for (const auto& [node, index] : qAsConst(bound)) {
        node->mState = 3;
        node->mInputIndex = index;
    }
    return true;
}
