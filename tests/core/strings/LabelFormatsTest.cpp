/*
 * Checks how labels are composed from format texts and how the units part is found again inside a
 * finished label. The formats are process-wide: the fixture installs the shared texts before each
 * of its tests and sets empty ones afterwards. A test can therefore copy the current formats,
 * change one field and set them again without restoring anything. The one test outside the fixture
 * covers the behaviour with empty formats.
 */
#include "core/format/SharedFormatTexts.h"
#include "core/strings/LabelFormats.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

class LabelFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallSharedFormatTexts(); }
    void TearDown() override { SetLabelFormats(LabelFormatTexts()); }
};

TEST_F(LabelFormatsTest, ChannelLabels)
{
    EXPECT_EQ(ComposeChannelLabel("Voltage", "2", false, false), "Voltage, Ch 2");
    EXPECT_EQ(ComposeChannelLabel("Voltage", "2", false, true), "Voltage, Port 2");
    EXPECT_EQ(ComposeChannelLabel("Voltage", "2", true, true), "Voltage, Port 2");
    // With the third flag set and the last one clear, the channel follows the comma without a word
    // before it; when both are set, as above, Port wins.
    EXPECT_EQ(ComposeChannelLabel("Voltage", "A", true, false), "Voltage, A");
    // An empty channel drops the comma as well, whatever the flags would have chosen.
    EXPECT_EQ(ComposeChannelLabel("Voltage", "", false, true), "Voltage");
    // A placeholder inside the name is text, not a place to fill.
    EXPECT_EQ(ComposeChannelLabel("V%2", "2", false, false), "V%2, Ch 2");
    EXPECT_EQ(ComposeChannelLabel("V%1", "2", false, true), "V%1, Port 2");
    // Filling the places one after another would let a marker inside an inserted text take a later
    // value: "V%2" would come out as "V2".
    EXPECT_EQ(ComposeChannelLabelWithUnits("a%1", "2", "m%2", false, false), "a%1, Ch 2 (m%2)");
    EXPECT_EQ(ComposeChannelLabelWithUnits("Voltage", "2", "V", false, false), "Voltage, Ch 2 (V)");
    EXPECT_EQ(ComposeChannelLabelWithUnits("Voltage", "2", "", false, true), "Voltage, Port 2");
}

TEST_F(LabelFormatsTest, LabelsWithUnits)
{
    EXPECT_EQ(ComposeLabelWithUnits("Position", "m", false, false), "Position (m)");
    EXPECT_EQ(ComposeLabelWithUnits("Position", "m", true, false), "Position\n(m)");
    EXPECT_EQ(ComposeLabelWithUnits("Position", "", false, false), "Position");
    // The last flag keeps the brackets when the units are empty; without it the name stands alone.
    EXPECT_EQ(ComposeLabelWithUnits("Position", "", false, true), "Position ()");
    EXPECT_EQ(ComposeLabel("Position", "Run 1", true), "Position");
    EXPECT_EQ(ComposeLabel("Position", "Run 1", false), "Position, Run 1");
    EXPECT_EQ(ComposeLabel("Position", "", false), "Position");
    EXPECT_EQ(ComposePair("a%2", "b"), "a%2, b");
}

TEST(LabelFormatsBeforeInstallTest, FallbacksAndEmptyFormats)
{
    // Clears the formats explicitly, so the result does not depend on which tests ran earlier.
    SetLabelFormats(LabelFormatTexts());
    LogCapture log;
    // Units labels have a fallback for an empty format, while the channel, plain and pair labels
    // below come out empty.
    EXPECT_EQ(ComposeLabelWithUnits("Position", "m", false, false), "Position (m)");
    EXPECT_EQ(ComposeLabelWithUnits("Position", "m", true, false), "Position\n(m)");
    EXPECT_EQ(ComposeLabelWithUnits("Position", "", false, true), "Position ()");
    EXPECT_EQ(ComposeChannelLabel("Voltage", "2", false, false), "");
    EXPECT_EQ(ComposeLabel("Position", "Run 1", false), "");
    EXPECT_EQ(ComposePair("a", "b"), "");
    EXPECT_EQ(GetUnitsSeparator(false), "");
    int index = 5;
    EXPECT_FALSE(FindUnitsSeparator("Position (m)", "", false, false, &index));
    // The search overwrites the caller's index even when it fails.
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(log.Lines().isEmpty());
}

TEST_F(LabelFormatsTest, UnitsSeparator)
{
    // Preset to the opposite of the expected value, so the check shows that the call really wrote
    // it.
    bool nameFirst = false;
    EXPECT_EQ(GetUnitsSeparator(false, &nameFirst), " (");
    EXPECT_TRUE(nameFirst);
    EXPECT_EQ(GetUnitsSeparator(true), "\n(");

    LabelFormatTexts formats = GetLabelFormats();
    // With the units ahead of the name there is no separator to report, and the flag turns false.
    formats.mUnitsFormat = "(%2) %1";
    SetLabelFormats(formats);
    nameFirst = true;
    EXPECT_EQ(GetUnitsSeparator(false, &nameFirst), "");
    EXPECT_FALSE(nameFirst);
    formats.mUnitsFormat = "%2 only";
    SetLabelFormats(formats);
    nameFirst = true;
    EXPECT_EQ(GetUnitsSeparator(false, &nameFirst), "");
    // Without %1 the separator is empty while the flag reads true, so the flag alone does not tell
    // that a separator exists.
    EXPECT_TRUE(nameFirst);
}

TEST_F(LabelFormatsTest, FindUnits)
{
    int index = 0;
    EXPECT_TRUE(FindUnitsSeparator("Position (m)", "", false, false, &index));
    EXPECT_EQ(index, 8);
    // The fourth argument selects the last separator instead of the first: in "A (x) (m)" they
    // start at 5 and 1.
    EXPECT_TRUE(FindUnitsSeparator("A (x) (m)", "", false, true, &index));
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(FindUnitsSeparator("A (x) (m)", "", false, false, &index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(FindUnitsSeparator("Run: A (m)", "Run: ", false, false, &index));
    // The index counts from the start of the whole label: five characters of prefix plus one of
    // name give 6.
    EXPECT_EQ(index, 6);
    EXPECT_FALSE(FindUnitsSeparator("Run: Position", "Run: ", false, false, &index));
    // On failure the index is one less than the prefix length, 5 - 1 = 4, so callers must go by
    // the return value.
    EXPECT_EQ(index, 4);

    int start = 0;
    int end = 0;
    EXPECT_TRUE(FindUnitsSpan("Position (m/s)", "", false, false, &start, &end));
    // The span is half open: 10 is the "m" after the bracket and 13 the closing bracket, so end -
    // start is the length of "m/s".
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 13);
    EXPECT_TRUE(FindUnitsSpan("Run: Speed\n(m/s)", "Run: ", true, false, &start, &end));
    EXPECT_EQ(start, 12);
    EXPECT_EQ(end, 15);
    // Empty brackets hold no units and count as no span.
    EXPECT_FALSE(FindUnitsSpan("Position ()", "", false, false, &start, &end));
    EXPECT_FALSE(FindUnitsSpan("Position", "", false, false, &start, &end));
    LabelFormatTexts formats = GetLabelFormats();
    // Only the bracket format changes, and units in round brackets are then no longer recognised.
    formats.mBracketFormat = "[]";
    SetLabelFormats(formats);
    EXPECT_FALSE(FindUnitsSpan("Position (m/s)", "", false, false, &start, &end));
}

} // namespace
