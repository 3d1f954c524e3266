/*
 * Writes the lines of a scope to XML and reads them back, then binds them in the order their
 * symbols become defined rather than by position. Open first rebuilds the whole list, and
 * RebindAfterLoad then analyses each line and completes those that wait for nothing. Other lines
 * are parked in the load context until CompleteReadyLines defines the symbols they need. That
 * context exists only while Open or Save runs, so the rebinding methods must be called within it.
 */
#include "calc/language/ZCalcExpressionLoadContext.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolList.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopedExpression.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>

#include <memory>

namespace {

const QString kExpressionElement = QStringLiteral("Expression");
// The rules the formulas of a file follow; files without the attribute follow 1.0.
constexpr double kRulesVersion = 1.1;
// Blank lines that a file may ask for beyond its stored lines.
constexpr int kMaxPaddedLines = 1000;

// Deletes the container's load context when an open or save ends.
class LoadContextScope
{
public:
    // Ownership of the context passes to this object through the container. The destructor deletes
    // whatever context the container then holds, so code inside the scope must not delete it.
    LoadContextScope(ZCalcScopeContainer& container, ZCalcExpressionLoadContext* context)
        : mContainer(container)
    {
        mContainer.SetLoadContext(context);
    }
    ~LoadContextScope()
    {
        delete mContainer.GetLoadContext();
        mContainer.SetLoadContext(nullptr);
    }
    // A copy would end the same load context a second time.
    LoadContextScope(const LoadContextScope&) = delete;
    LoadContextScope& operator=(const LoadContextScope&) = delete;

private:
    ZCalcScopeContainer& mContainer;
};

// A line completes when it was bound to its data source, or is usable without one (a constant).
bool CompleteLine(ZCalcScopedExpression* line, ZCalcSemanticChecker* checker)
{
    const bool bound = line->CompleteBindings(checker, true);
    return bound || line->GetValidity() < 2;
}

} // namespace

bool ZCalcScopeContainer::Save(QDomElement& element)
{
    LoadContextScope scope(*this, new ZCalcExpressionLoadContext(mParser, mScopeKind, kRulesVersion));
    element.setAttribute(QStringLiteral("Scope"), QString::number(mScopeKind));
    element.setAttribute(QStringLiteral("Count"), QString::number(mLines.size()));
    // This text must agree with kRulesVersion, which the load context of a save is given.
    element.setAttribute(QStringLiteral("RulesVersion"), QStringLiteral("1.1"));
    QDomDocument document = element.ownerDocument();
    for (int i = 0; i < mLines.size(); ++i) {
        // Lines without an expression are not written. The Index attribute keeps the gaps, which
        // Open fills with blank lines.
        if (mLines[i]->PeekExpression() == nullptr)
            continue;
        QDomElement child = document.createElement(kExpressionElement);
        child.setAttribute(QStringLiteral("Index"), QString::number(i));
        mLines[i]->Save(child);
        element.appendChild(child);
    }
    return true;
}

// Lines are appended so that position equals Index, which requires an empty list at the start.
// Elements with a missing or negative index are skipped, and the result is true even if some were.
bool ZCalcScopeContainer::Open(const QDomElement& element)
{
    bool numeric = false;
    double rulesVersion =
        element.attribute(QStringLiteral("RulesVersion"), QStringLiteral("1.0")).toDouble(&numeric);
    // A failed conversion yields 0, so unreadable text is treated like a missing attribute.
    if (!numeric)
        rulesVersion = 1.0;
    LoadContextScope scope(*this, new ZCalcExpressionLoadContext(mParser, mScopeKind, rulesVersion));
    // The elements are counted here instead of relying on the Count attribute. With 3 stored
    // lines, index 1002 is still accepted and 1003 is skipped.
    int stored = 0;
    for (QDomElement child = element.firstChildElement(kExpressionElement); !child.isNull();
         child = child.nextSiblingElement(kExpressionElement))
        ++stored;
    int next = 0;
    for (QDomElement child = element.firstChildElement(kExpressionElement); !child.isNull();
         child = child.nextSiblingElement(kExpressionElement)) {
        const int index = ZCalcExpressionLoadContext::ReadIntAttribute(child, QStringLiteral("Index"), -1);
        if (index < 0)
            continue;
        // Blank lines are padded in only as far as a file of that many lines can need them.
        if (index >= stored + kMaxPaddedLines) {
            qWarning() << "Calculation line index" << index
                       << "lies beyond the stored lines; the line is skipped";
            continue;
        }
        // The line at this index already exists, so it is read in place and nothing shifts. With
        // the indexes 0, 4, 2, the third element fills the blank line that was padded in at 2.
        if (index < next) {
            mLines[index]->Open(child);
            continue;
        }
        // The pointer owns the line until it is appended, so it is freed if reading throws.
        auto line = std::make_unique<ZCalcScopedExpression>(this, nullptr);
        line->Open(child);
        while (mLines.size() < index)
            mLines.append(new ZCalcScopedExpression(this, new ZCalcExpression));
        mLines.append(line.release());
        next = index + 1;
    }
    // Binding waits until the whole list exists, because a line may use a symbol that a later line
    // assigns.
    RebindAfterLoad();
    return true;
}

// Goes through the lines once, in order. A line with undefined symbols is parked with them, and
// any other is completed at once, which may in turn complete lines parked earlier.
void ZCalcScopeContainer::RebindAfterLoad()
{
    if (mLines.isEmpty())
        return;
    ZCalcSemanticChecker checker;
    PrepareChecker(checker);
    ZCalcSymbolList dependencies;
    ZCalcSymbolList found;
    for (int i = 0; i < mLines.size(); ++i) {
        ZCalcScopedExpression* line = mLines[i];
        MarkChanged(i);
        const ZCalcNode* root = line->GetTree();
        if (root != nullptr && root->mKind == kNodeAssignment)
            mLoadContext->BindSymbol(root->GetSymbol());
        line->AnalyseCollecting(checker, &dependencies, &found, 1);
        // Only a line whose analysis ends in validity 21 takes back the validity saved in the
        // file, along with its unknown character if one was saved.
        int savedValidity = 0;
        if (line->GetValidity() == 21 && mLoadContext->GetSavedValidity(line, savedValidity)) {
            char16_t character = 0;
            if (mLoadContext->GetSavedUnknownCharacter(line, character))
                line->SetValidityAndUnknownCharacter(savedValidity, QChar(character));
            else
                line->SetValidity(savedValidity);
        }
        // A calculated measurement whose calculation is not bound yet waits for that calculation.
        for (int k = 0; k < found.Count(); ++k) {
            ZCalcSymbol* symbol = found.At(k);
            if (symbol->mKind == kSymbolCalculationMeasurement && symbol->mLink == nullptr)
                dependencies.AppendUnique(symbol);
        }
        mLoadContext->RemoveDefinedSymbols(dependencies);
        if (!dependencies.IsEmpty()) {
            mLoadContext->AddPendingExpression(i, dependencies);
            dependencies.Clear();
        } else if (CompleteLine(line, nullptr))
            CompleteReadyLines(line);
        found.Clear();
    }
    NotifyIfChanged();
}

// Works through a chain: defining one symbol can make parked lines ready, and each of those may
// define a symbol that others wait for. A line that assigns nothing can release no other line, so
// it returns at once.
void ZCalcScopeContainer::CompleteReadyLines(ZCalcScopedExpression* completed)
{
    ZCalcSymbol* symbol = completed->GetTargetSymbol(false);
    if (symbol == nullptr)
        return;
    mLoadContext->MarkSymbolDefined(symbol);
    while (mLoadContext->GetReadyCount() > 0) {
        ZCalcScopedExpression* ready = GetLine(mLoadContext->PopReady());
        if (ready == nullptr)
            continue;
        // A parked line gets a freshly prepared checker, unlike lines completed directly in
        // RebindAfterLoad, which pass none.
        ZCalcSemanticChecker checker;
        PrepareChecker(checker);
        CompleteLine(ready, &checker);
        ZCalcSymbol* assigned = ready->GetTargetSymbol(false);
        if (assigned == nullptr)
            break;
        mLoadContext->MarkSymbolDefined(assigned);
    }
}
