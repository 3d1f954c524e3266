#pragma once

class Compartment;
class ZNumberFormatter;
class ZNumberFormatterCompartment;

// A number format as the older experiment file stores it: tags 2 to 22 of a ZNumberFormatterCompartment.

// Loads the record at tag 23 of compartment (the given occurrence) into formatter; a missing tag leaves
// its setting as it was. The compartment's status after the read (101 or 102 without tag 23).
int ReadNumberFormatterRecord(ZNumberFormatter& formatter, Compartment* compartment, int occurrence = 1);
// The same load from a record object; its status, -1 when it holds no compartment.
int ReadNumberFormatter(ZNumberFormatter& formatter, ZNumberFormatterCompartment& record);
// Appends tags 2 to 22 of formatter to the record object's compartment; its status.
int WriteNumberFormatter(const ZNumberFormatter& formatter, ZNumberFormatterCompartment& record);
// Writes the formatter into a new temporary record and appends it as tag 23 of compartment; -1 when the
// record cannot be made, else compartment's status.
int WriteNumberFormatterRecord(const ZNumberFormatter& formatter, Compartment* compartment);
