#pragma once

#include <QDomElement>

// Persistence of one object in the experiment XML: Save writes its state as attributes and child
// elements of the given element (children made through the element's document); Open reads them back.
class ISavable
{
public:
    virtual ~ISavable() = default;
    // False when nothing could be written (a null element).
    virtual bool Save(QDomElement& element) = 0;
    // A null element or a missing attribute reads as empty or 0.
    virtual bool Open(const QDomElement& element) = 0;
};
