#include "hardware/sensors/MeasurementFakes.h"

#include "core/locale/ZLocaleSettings.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

class MeasurementSettings : public MeasurementDatasheetTest
{
protected:
    QDomElement NewElement()
    {
        QDomElement element = mFile.createElement(QStringLiteral("Measurement"));
        mFile.appendChild(element);
        return element;
    }
    QDomElement ElementFrom(const QString& attributes)
    {
        QDomDocument document;
        EXPECT_TRUE(document.setContent(QStringLiteral("<Measurement %1/>").arg(attributes)));
        return document.documentElement();
    }

    QDomDocument mFile;
};

TEST_F(MeasurementSettings, SavesIdentityAndReadsItBack)
{
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    m->SetName(QStringLiteral("Pull"));
    QDomElement element = NewElement();
    EXPECT_TRUE(m->Save(element));
    EXPECT_EQ(element.attribute(QStringLiteral("ID")), QStringLiteral("4"));
    EXPECT_EQ(element.attribute(QStringLiteral("Name")), QStringLiteral("Pull"));
    EXPECT_EQ(element.attribute(QStringLiteral("EUID")), m->GetEUID().toString(QUuid::WithBraces));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("ConfiguredISEState")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("ChangeSign")));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("Value")));

    const auto restored = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    EXPECT_NE(restored->GetEUID(), m->GetEUID());
    EXPECT_TRUE(restored->Open(element));
    EXPECT_EQ(restored->GetEUID(), m->GetEUID());
    EXPECT_EQ(restored->GetName(), QStringLiteral("Pull"));
}

TEST_F(MeasurementSettings, MissingOrMalformedIdentityGivesNullIdAndEmptyName)
{
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    EXPECT_TRUE(m->Open(ElementFrom(QStringLiteral("EUID=\"{not-a-uuid}\""))));
    EXPECT_TRUE(m->GetEUID().isNull());
    EXPECT_EQ(m->GetName(), QString());
}

TEST_F(MeasurementSettings, StoredNamesSwitchedOffKeepTheDatasheetName)
{
    ZLocaleSettings::GetInstance().SetUseStoredNames(false);
    const auto m = ParseMeasurement(QStringLiteral("ID=\"4\" NameTag=\"Force\""));
    m->Open(ElementFrom(QStringLiteral("Name=\"Pull\"")));
    ZLocaleSettings::GetInstance().SetUseStoredNames(true);
    EXPECT_EQ(m->GetName(), QStringLiteral("Force"));
}

// Bit 0: shown; bit 1: enabled.
TEST_F(MeasurementSettings, IonSelectiveStateRoundTrips)
{
    const struct
    {
        bool internal;
        bool disabled;
        const char* state;
    } cases[] = {{false, false, "3"}, {true, false, "2"}, {false, true, "1"}, {true, true, "0"}};
    for (const auto& c : cases) {
        const auto m = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
        m->SetInternal(c.internal);
        m->SetDisabled(c.disabled);
        QDomElement element = NewElement();
        m->Save(element);
        EXPECT_EQ(element.attribute(QStringLiteral("ConfiguredISEState")), QLatin1String(c.state));

        const auto restored = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
        restored->Open(element);
        EXPECT_EQ(restored->IsInternal(), c.internal) << c.state;
        EXPECT_EQ(restored->IsEnabled(), !c.disabled) << c.state;
    }
}

TEST_F(MeasurementSettings, IonSelectiveStateIsReadOnlyForIonSelectiveMeasurements)
{
    const auto plain = ParseMeasurement(QStringLiteral("ID=\"2\""));
    plain->Open(ElementFrom(QStringLiteral("ConfiguredISEState=\"0\"")));
    EXPECT_FALSE(plain->IsInternal());
    EXPECT_TRUE(plain->IsEnabled());

    const auto ise = ParseMeasurement(QStringLiteral("ID=\"2\" IsISE=\"1\""));
    ise->Open(ElementFrom(QStringLiteral("Name=\"x\"")));
    EXPECT_FALSE(ise->IsInternal());
    EXPECT_TRUE(ise->IsEnabled());
    ise->Open(ElementFrom(QStringLiteral("ConfiguredISEState=\"junk\"")));
    EXPECT_TRUE(ise->IsInternal());
    EXPECT_FALSE(ise->IsEnabled());
}

} // namespace
