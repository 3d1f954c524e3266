/*
 * Gives tests of the hardware resource strings a temporary resource folder and loads a datasheet
 * database and a ZHWResourceInfo from it. SetUp points the process-wide resource path and language
 * at the folder, and TearDown puts the old values back. In between, a test writes string files and
 * may change the language, then calls Load, which writes the datasheets, reads them and loads the
 * strings. Files and language must be in place before Load if its strings are to reflect them.
 */
#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A datasheet document with what the resource strings look up: sensors with tags and icons, interfaces
// with pictures and channel areas, unit groups and generic measurements.
inline const char* kResourceDatasheets = R"(<Datasheets>
<Sensors>
  <Sensor ID="5001" Tag="TEMP" ListNameTag="TEMPLIST" IconID="12">
    <Measurement ID="1" NameTag="Temperature" UnitType="DegC"/>
    <Measurement ID="2" NameTag="Ratio" UnitType="Unitless"/>
    <Measurement ID="3" UnitType="Volts"/>
    <Measurement ID="4" NameTag="Depth" UnitType="Fathom"/>
  </Sensor>
  <Sensor ID="5002" Tag="NOSTRING" IconID="5"/>
  <Sensor ID="5003" Tag="" IconID="0"/>
  <Sensor ID="5004" Tag="TEMP" IconID="2147483647"/>
</Sensors>
<Interfaces>
  <Interface ID="7" Tag="TavikLink" DiscoveryImage="x.png" Image="link.png">
    <Channel ID="1" HitRect="10,20,30,40"/>
    <Channel ID="2" HitRect="10,20,30"/>
    <Channel ID="3" HitRect="10,20,30,40,50"/>
    <Channel ID="4" HitRect="10,,30,40"/>
    <Channel ID="x" HitRect="a,1,2,3"/>
    <Channel ID="6" HitRect="2147483000,0,2000,1"/>
  </Interface>
  <Interface ID="9" ListNameTag="KX300List" Tag="KX300"/>
  <Interface ID="30" DiscoveryImage="../evil.png" Image="/etc/passwd"/>
  <Interface ID="31" DiscoveryImage="sub/inner.png" Image="..\up.png"/>
  <Interface ID="32" DiscoveryImage=""/>
</Interfaces>
<Units>
  <UnitGroup ID="2" Tag="Distance" Default="cm">
    <Unit ID="0" Tag="m"/><Unit ID="1" Tag="cm"/><Unit ID="2" Tag="km"/>
  </UnitGroup>
  <UnitGroup ID="3" Tag="Temperature" Default="">
    <Unit ID="0" Tag="DegC"/><Unit ID="1" Tag="DegF"/>
  </UnitGroup>
  <UnitGroup ID="4" Tag="Potential" Default="Nope">
    <Unit ID="0" Tag="Volts"/><Unit ID="1" Tag="mV"/>
  </UnitGroup>
  <UnitGroup ID="5" Tag="Dimensionless">
    <Unit ID="1" Tag="Unitless"/>
  </UnitGroup>
  <UnitGroup ID="6" Tag="Depths" Default="Fathom">
    <Unit ID="1" Tag="Fathom"/>
  </UnitGroup>
</Units>
<GenericMeasurements>
  <Measurement ID="0" Tag="None" UnitGroup="Dimensionless"/>
  <Measurement ID="10" Tag="Position" UnitGroup="Distance"/>
  <Measurement ID="11" Tag="Temp" UnitGroup="Temperature"/>
  <Measurement ID="12" Tag="Voltage" UnitGroup="Potential"/>
  <Measurement ID="13" Tag="Distance" UnitGroup="Distance" Default="1"/>
</GenericMeasurements>
</Datasheets>
)";

// A resource folder of its own with "Sensors/datasheets.xml", string files per language and a hardware
// images folder; the common resource path and the language point at it while the test runs.
class ResourceInfoTest : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture object for each test, so each one starts with an empty
    // folder. The old path and language are stored before anything is changed, as TearDown depends
    // on them.
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        mSavedResourcePath = GetCommonResourcePath();
        mSavedLanguage = ZLocaleSettings::GetInstance().GetLanguageAbbreviation();
        SetCommonResourcePath(mFolder.path());
        ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("Sensors")));
        ASSERT_TRUE(QDir(mFolder.path()).mkpath(QStringLiteral("Images/Hardware")));
        SetLanguage(QStringLiteral("enu"));
    }

    // Runs while the members still exist, so the shared path no longer points at the temporary
    // folder by the time QTemporaryDir deletes it.
    void TearDown() override
    {
        SetCommonResourcePath(mSavedResourcePath);
        ZLocaleSettings::GetInstance().SetLanguage(mSavedLanguage, 9, 1);
    }

    // Changes a process-wide setting and loads nothing itself; call it before Load to choose which
    // string file is read.
    static void SetLanguage(const QString& abbreviation)
    {
        ZLocaleSettings::GetInstance().SetLanguage(abbreviation, 9, 1);
    }

    // Both folder paths end in a slash, so callers can append a file name directly.
    QString SensorsFolder() const { return mFolder.path() + QStringLiteral("/Sensors/"); }
    QString ImagesFolder() const { return mFolder.path() + QStringLiteral("/Images/Hardware/"); }

    // Replaces a file that is already there. The folder must exist, since QFile does not create
    // it; SetUp makes the two used here. A failed ASSERT leaves this function but not the calling
    // test. The file is closed on return, so the bytes are there for whoever reads it next.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The abbreviation is part of the file name: "enu" gives DatasheetStrings_enu.txt.
    void WriteStrings(const QString& abbreviation, const QByteArray& text)
    {
        Write(SensorsFolder() + QStringLiteral("DatasheetStrings_%1.txt").arg(abbreviation), text);
    }

    // Loads the datasheets and then the strings of the current language, as the engine start does.
    ZHWResourceInfo& Load(const QByteArray& datasheets = kResourceDatasheets)
    {
        Write(SensorsFolder() + QStringLiteral("datasheets.xml"), datasheets);
        // Each call to Load replaces the database and the info object, so a reference returned by
        // an earlier call must not be used any more.
        mDatabase = std::make_unique<ZDatasheetDatabase>(SensorsFolder());
        mDatabase->LoadDatabase();
        // The info object gets a plain pointer to the database, so the database has to be filled
        // first and must live longer.
        mInfo = std::make_unique<ZHWResourceInfo>(QString(), mDatabase.get());
        mInfo->ReloadStrings();
        return *mInfo;
    }

    QTemporaryDir mFolder;
    QString mSavedResourcePath;
    QString mSavedLanguage;
    // Members are destroyed in reverse order, so the info object goes before the database it
    // points to, and the folder goes last.
    std::unique_ptr<ZDatasheetDatabase> mDatabase;
    std::unique_ptr<ZHWResourceInfo> mInfo;
};
