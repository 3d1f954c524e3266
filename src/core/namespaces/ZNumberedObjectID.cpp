#include "core/namespaces/ZNumberedObjectID.h"

#include "core/namespaces/NamespaceGlobals.h"
#include "core/namespaces/ZNamespaceFactory.h"
#include "core/strings/Latin1Literal.h"
#include "core/xml/XmlAttributes.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <limits>

namespace {

constexpr QLatin1String kNamespaceElement = Latin1Literal("namespace");
constexpr QLatin1String kNameAttribute = Latin1Literal("name");
constexpr QLatin1String kNumberElement = Latin1Literal("nameID");
constexpr QLatin1String kNumberAttribute = Latin1Literal("value");

// The number after the last one in use; once the last is the largest int (a number read from a
// file can be), the smallest positive number not in use, so no number ever overflows or repeats.
int32_t NumberAfter(const QList<int32_t>& inUse)
{
    if (inUse.isEmpty()) {
        return 1;
    }
    if (inUse.last() < std::numeric_limits<int32_t>::max()) {
        return inUse.last() + 1;
    }
    int32_t number = 1;
    while (inUse.contains(number)) {
        ++number;
    }
    return number;
}

} // namespace

NamespaceGlobals::~NamespaceGlobals()
{
    inUse.clear();
    released.clear();
    factory.reset();
}

NamespaceGlobals& GetNamespaceGlobals()
{
    static NamespaceGlobals globals;
    return globals;
}

ZNumberedObjectID::ZNumberedObjectID() : mNumber(0), mNamespace(DefaultNamespace()) {}

ZNumberedObjectID::ZNumberedObjectID(const QString& nameSpace, int32_t number)
    : mNumber(number), mNamespace(nameSpace)
{
}

QString ZNumberedObjectID::DefaultNamespace()
{
    return QStringLiteral("None");
}

const ZNumberedObjectID& GetNullNumberedObjectID()
{
    static const ZNumberedObjectID null;
    return null;
}

bool ZNumberedObjectID::operator==(const ZNumberedObjectID& other) const
{
    return mNumber == other.mNumber && mNamespace == other.mNamespace;
}

int32_t ZNumberedObjectID::NextNumber(const QString& nameSpace)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    return NumberAfter(g.inUse[nameSpace]);
}

ZNumberedObjectID ZNumberedObjectID::Create(const QString& nameSpace)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    QList<int32_t>& inUse = g.inUse[nameSpace];
    const int32_t number = NumberAfter(inUse);
    // Ascending order: a number found in a gap goes in front of the first larger one.
    inUse.insert(std::upper_bound(inUse.begin(), inUse.end(), number), number);
    // A released number handed out again can no longer be restored.
    g.released[nameSpace].removeOne(number);
    return ZNumberedObjectID(nameSpace, number);
}

void ZNumberedObjectID::Release(bool keep)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    QList<int32_t>& released = g.released[mNamespace];
    if (keep && released.contains(mNumber)) {
        return;
    }
    QList<int32_t>& inUse = g.inUse[mNamespace];
    if (!inUse.contains(mNumber)) {
        qDebug() << "In"
                 << "NameFactory"
                 << ", line " << 250 << ": ZNumberedObjectID was not created by Create()";
        return;
    }
    if (keep) {
        released.append(mNumber);
    } else {
        released.removeOne(mNumber);
    }
    inUse.removeOne(mNumber);
}

void ZNumberedObjectID::Restore()
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    if (!g.released[mNamespace].removeOne(mNumber)) {
        return;
    }
    QList<int32_t>& inUse = g.inUse[mNamespace];
    const auto place = std::find_if(inUse.begin(), inUse.end(), [this](int32_t n) { return n > mNumber; });
    inUse.insert(place, mNumber);
}

bool ZNumberedObjectID::IsReleased() const
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    return g.released[mNamespace].contains(mNumber);
}

void ZNumberedObjectID::RemoveInUse(const QString& nameSpace, int32_t number)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    g.inUse[nameSpace].removeOne(number);
}

void ZNumberedObjectID::ClearAll()
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    g.inUse.clear();
    g.released.clear();
}

QList<int32_t> ZNumberedObjectID::GetInUseNumbers(const QString& nameSpace)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    return g.inUse.value(nameSpace);
}

QList<int32_t> ZNumberedObjectID::GetReleasedNumbers(const QString& nameSpace)
{
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    return g.released.value(nameSpace);
}

void ZNumberedObjectID::SaveAll(QDomElement& element)
{
    if (element.isNull()) {
        return;
    }
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    QDomDocument document = element.ownerDocument();
    for (auto it = g.inUse.cbegin(); it != g.inUse.cend(); ++it) {
        QDomElement space = document.createElement(kNamespaceElement);
        space.setAttribute(kNameAttribute, it.key());
        for (int32_t number : it.value()) {
            QDomElement id = document.createElement(kNumberElement);
            id.setAttribute(kNumberAttribute, QString::number(number));
            space.appendChild(id);
        }
        element.appendChild(space);
    }
}

void ZNumberedObjectID::OpenAll(const QDomElement& element)
{
    ClearAll();
    NamespaceGlobals& g = GetNamespaceGlobals();
    QMutexLocker locker(&g.lock);
    for (QDomElement space = element.firstChildElement(); !space.isNull();
         space = space.nextSiblingElement(kNamespaceElement)) {
        const QString name = space.attribute(kNameAttribute);
        QList<int32_t>& numbers = g.inUse[name];
        for (QDomElement id = space.firstChildElement(); !id.isNull();
             id = id.nextSiblingElement(kNumberElement)) {
            uint32_t value = 0;
            // A number beyond the identifiers' range counts as no number.
            if (!XmlTextToUInt(id.attribute(kNumberAttribute), value) ||
                value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
                value = 0;
            }
            numbers.append(static_cast<int32_t>(value));
        }
        // Every operation keeps the lists ascending and the next number follows the last one; a
        // hand-edited file that breaks the order would otherwise hand out a number still in use.
        if (!std::is_sorted(numbers.begin(), numbers.end())) {
            std::sort(numbers.begin(), numbers.end());
            qDebug() << "NameFactory: numbers of namespace" << name << "were not ascending; sorted";
        }
    }
}
