#pragma once

// Installs the shared texts of the number formatter (signs, exponent letter and templates, infinity and
// not-a-number texts, power mark) and the eight label formats. The hardware bridge calls it once during
// the engine start, after the dictionary's sign texts were stored, so its "+" and "-" replace those.
void InstallSharedFormatTexts();
