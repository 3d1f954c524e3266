#pragma once

#include "core/values/UnitTable.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>

// Loads the unit table of the fixture datasheets, for tests that convert between units.
inline void LoadFixtureUnitTable()
{
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/datasheets.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&file));
    LoadUnitTable(doc);
}
