#pragma once

#include <QList>
#include <QUuid>
#include <QVector>

#include <cstdint>

class ZCalcNode;

// A list of syntax-tree nodes passed between the parser, analysis, rendering and expressions. It does
// not own the nodes, except that ClearAndDeleteNodes frees them.
class ZCalcNodeList
{
public:
    ZCalcNodeList() = default;
    ZCalcNodeList(const ZCalcNodeList& other) = default;
    ZCalcNodeList& operator=(const ZCalcNodeList& other) = default;
    ~ZCalcNodeList() = default;

    int Count() const { return mNodes.size(); }
    bool IsEmpty() const { return mNodes.isEmpty(); }
    // Null outside 0 .. Count() - 1.
    ZCalcNode* At(int index) const;
    bool Contains(const ZCalcNode* node) const;
    void Append(ZCalcNode* node) { mNodes.append(node); }
    // Appends when absent; true either way.
    bool AppendUnique(ZCalcNode* node);
    void Clear() { mNodes.clear(); }
    // Frees every element node without its children, in order, then empties the list.
    void ClearAndDeleteNodes();
    int CountOfKind(std::uint32_t kind) const;

    // Appends each node's data-source id to ids unless already there; whether ids is not empty after.
    bool CollectDataSourceIds(QList<QUuid>& ids) const;
    // Binds every node to the input index of its data-source id (state 3); false, changing no node, when
    // the sizes differ or an id is not among ids.
    bool AssignInputIndices(const QList<QUuid>& ids, const QVector<int>& indices);

private:
    QVector<ZCalcNode*> mNodes;
};
