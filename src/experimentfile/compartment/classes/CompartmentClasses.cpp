/*
 * Defines the AsCompartment overload of each listed class, which passes the object on as a
 * ZCompartment reference.
 */
#include "experimentfile/compartment/classes/CompartmentClasses.h"

// The conversion needs the complete class, so the bodies stand here, after the header has defined
// all the classes, and not beside their declarations.
#define LUMORA_DEFINE_AS_COMPARTMENT(Class)                                                                  \
    ZCompartment& AsCompartment(Class& object)                                                               \
    {                                                                                                        \
        return object;                                                                                       \
    }
LUMORA_COMPARTMENT_CLASSES(LUMORA_DEFINE_AS_COMPARTMENT)
#undef LUMORA_DEFINE_AS_COMPARTMENT
