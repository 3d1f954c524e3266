#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"

#include <QSet>

namespace {

// Render flags of the text a line is copied with into an edit scope, and committed with.
constexpr int kCopyTextFlags = 32;
constexpr int kCommitTextFlags = 0;

QString RightSide(const QString& text)
{
    const int equals = text.indexOf(QLatin1Char('='));
    return equals >= 0 ? text.mid(equals) : QString();
}

} // namespace

int ZCalcScopeContainer::ParseInto(const QString& text, int index, bool insert, const QUuid& dataSourceId,
                                   int transactionKind)
{
    if (mParser == nullptr)
        return -1;
    ZCalcTransactionInfo transaction(transactionKind);
    // Direction marks of the rendering would make the names read back as quoted names.
    QString plain = text;
    plain.remove(QChar(0x200e)).remove(QChar(0x200f));
    mParser->Reset(true);
    mParser->ParseText(plain, false);
    return insert ? mParser->InsertExpression(mScopeKind, index, true, dataSourceId, &transaction)
                  : mParser->StoreExpression(mScopeKind, index, true, dataSourceId, &transaction);
}

bool ZCalcScopeContainer::CopyFrom(ZCalcParserLib::ICalculationScopeContainer* source)
{
    if (source == nullptr)
        return false;
    bool empty = source->GetSymbolCount() == 0;
    for (int i = 0; empty && i < source->GetExpressionCount(); ++i)
        empty = source->IsBlankLine(i);
    if (empty)
        return true;
    EnsureLine(0, true);
    for (int i = 0; i < source->GetExpressionCount(); ++i) {
        ZCalcParserLib::ICalculationExpressionAccess* access = source->GetExpressionAccess(i);
        if (access == nullptr)
            continue;
        const int line = ParseInto(access->GetText(kCopyTextFlags), i, true, QUuid(), 0);
        if (ZCalcScopedExpression* copy = GetLine(line))
            copy->SetOriginIndex(i);
    }
    TrimTrailingBlankLines();
    return true;
}

bool ZCalcScopeContainer::CommitEditScope(ZCalcScopeContainer* edit, ZCalcScopeContainer* target,
                                          const QList<QUuid>& ids, QMap<int, QUuid>& createdIds)
{
    if (target == nullptr)
        return false;
    const int count = edit != nullptr ? edit->GetExpressionCount() : 0;
    const auto idFor = [&](int j) { return j < ids.size() ? ids[j] : QUuid(); };
    // Save index of an edit line to the target line it was placed at.
    QMap<int, int> placed;
    if (target->IsEmpty()) {
        target->EnsureLine(0, true);
        for (int j = 0; j < count; ++j) {
            ZCalcScopedExpression* line = edit->GetLine(j);
            const int at = target->ParseInto(line->GetText(kCommitTextFlags), j, true, idFor(j), 1);
            // A blank line creates nothing: it must not hide the line typed before it.
            if (at >= 0 && line->HasTree())
                placed[line->GetOriginIndex()] = at;
        }
        target->TrimTrailingBlankLines();
    } else {
        // Each copied line is matched to its target line through the symbol that line assigned; a line
        // that assigned none is matched to the very line it was copied from.
        QVector<ZCalcSymbol*> copiedFrom(count, nullptr);
        QVector<ZCalcScopedExpression*> copiedLines(count, nullptr);
        QSet<int> kept;
        for (int j = 0; j < count; ++j) {
            const int origin = edit->GetLine(j)->GetOriginIndex();
            if (origin < 0)
                continue;
            copiedLines[j] = target->GetLine(origin);
            if (copiedLines[j] != nullptr)
                copiedFrom[j] = copiedLines[j]->GetAssignedSymbol();
            kept.insert(origin);
        }
        for (int i = target->GetExpressionCount() - 1; i >= 0; --i) {
            if (!kept.contains(i)) {
                ZCalcTransactionInfo transaction(1);
                target->RemoveExpression(i, false, &transaction);
            }
        }
        if (target->mLines.isEmpty() || !target->IsBlankLine(target->mLines.size() - 1))
            target->EnsureLine(-1, true);
        for (int j = 0; j < count; ++j) {
            ZCalcScopedExpression* line = edit->GetLine(j);
            const QString text = line->GetText(kCommitTextFlags);
            if (line->GetOriginIndex() < 0) {
                const int at = target->ParseInto(text, j, true, idFor(j), 1);
                if (at >= 0 && line->HasTree())
                    placed[line->GetOriginIndex()] = at;
                continue;
            }
            ZCalcScopedExpression* current =
                copiedFrom[j] != nullptr
                    ? target->GetLine(target->FindAssignment(copiedFrom[j], true, nullptr))
                : target->mLines.contains(copiedLines[j]) ? copiedLines[j]
                                                          : nullptr;
            if (current == nullptr)
                continue;
            const QString currentText = current->GetText(kCommitTextFlags);
            if (currentText == text)
                continue;
            const QUuid id = current->GetLineDataSourceId();
            const ZCalcSymbol* renamed = line->GetAssignedSymbol();
            if (renamed != nullptr && copiedFrom[j] != nullptr && renamed->mName != copiedFrom[j]->mName &&
                !id.isNull()) {
                // A renamed calculation keeps its symbol in the target; its data source takes the new name.
                if (RightSide(currentText) != RightSide(text))
                    target->ParseInto(current->GetSymbolName(true) + RightSide(text), j, false, id, 1);
                ZCalcRepositoryAccess::SetDataSourceLongName(id, QString::fromStdString(renamed->mName));
                continue;
            }
            target->ParseInto(text, copiedFrom[j] != nullptr ? j : target->mLines.indexOf(current), false, id,
                              1);
        }
        // The edit scope's own trailing blank line joins the one the target keeps.
        target->TrimTrailingBlankLines();
    }
    for (int j = 0; j < count; ++j) {
        const int origin = edit->GetLine(j)->GetOriginIndex();
        const auto at = placed.constFind(origin);
        if (at == placed.constEnd())
            continue;
        const ZCalcScopedExpression* line = target->GetLine(at.value());
        if (line != nullptr && !line->GetLineDataSourceId().isNull())
            createdIds[origin] = line->GetLineDataSourceId();
    }
    return true;
}
