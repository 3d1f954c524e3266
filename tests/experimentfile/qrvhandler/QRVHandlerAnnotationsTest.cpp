#include "experimentfile/QRVHandler.h"
#include "QRVHandlerTestTrees.h"

#include <gtest/gtest.h>

namespace qrv_annotations_test {

using qrv_test_trees::OnlyAppended;
using qrv_test_trees::OpenTree;
using qrv_test_trees::Records;
using qrv_test_trees::WithTree;
using Build = Records;
JsonValue Json(const char* text)
{
    return qrv_test_trees::ParseJson(text);
}

// What a compartment holding the records build writes publishes.
struct ObjectCase
{
    const char* name;
    Build build;
    const char* expected;
};

// The data annotation object made of a compartment holding what build writes.
JsonValue DataAnnotationOf(const Build& build)
{
    JsonValue object;
    WithTree<TAVIKDataAnnotationCompartment>(build, [&](TAVIKDataAnnotationCompartment& annotation) {
        object = OnlyAppended([&](JsonValue& list) { QRVHandler().extractDataAnnotation(annotation, list); });
    });
    return object;
}

void WriteAnchorPoint(RawCompartmentWriter& w)
{
    w.Int32(1, 6)
        .Int32(2, 2)
        .Color(3, 128, 1, 2, 3)
        .Int32(4, 3)
        .Bool(5, true)
        .Bool(6, false)
        .Rect(7, -4, 4, -5, 5)
        .Double(8, 0.25)
        .Double(9, 0.75);
}

void WriteConnectingLine(RawCompartmentWriter& w)
{
    w.UInt32(0, 2)
        .Int32(1, 11)
        .Int32(2, 12)
        .Int32(3, 1)
        .Int32(4, 2)
        .Color(5, 255, 0, 0, 0)
        .Int32(6, 60)
        .Int32(7, 70)
        .Int32(8, -80)
        .Int32(9, 90)
        .Bool(14, true)
        .Bool(15, false)
        .Bool(16, true);
}

void WriteTextElement(RawCompartmentWriter& w)
{
    w.Bool(0, true)
        .Bool(1, true)
        .Rect(2, 10, 110, 20, 60)
        .Color(3, 255, 1, 1, 1)
        .Color(4, 255, 2, 2, 2)
        .Color(5, 255, 3, 3, 3)
        .String(6, QString::fromUtf8("Slope = 2,5 m/s\u00b2"));
}

void WriteFullAnnotation(RawCompartmentWriter& w)
{
    w.Bool(701, true).Bool(702, false).Bool(703, true).Bool(705, true).Bool(704, false).Bool(706, true);
    w.Int32(707, 1).Int32(708, 2).Int32(709, 3).Int32(710, 4);
    w.Rect(711, 1, 5, 2, 9).Color(712, 255, 10, 20, 30).Color(713, 0, 255, 254, 253);
    w.Begin(714);
    WriteAnchorPoint(w);
    w.End().Begin(715);
    WriteConnectingLine(w);
    w.End().Begin(1);
    WriteTextElement(w);
    w.End();
    w.Bool(801, true)
        .Double(802, 1.5)
        .Double(803, 2.5)
        .Double(804, 3.5)
        .Double(805, 4.5)
        .Double(806, 5.5)
        .Double(807, 6.5)
        .Bool(808, true)
        .Bool(809, false)
        .Bool(810, true)
        .Bool(811, true)
        .UInt32(812, 3)
        .UInt32(813, 0xFFFFFFFFu, 5)
        .UInt32(814, 7)
        .UInt32(815, 0x80000000u);
}

TEST(QRVHandlerAnnotationsTest, DataAnnotationObjects)
{
    const ObjectCase cases[] = {
        {"every field", &WriteFullAnnotation,
         R"({"textItemBounds": {"topLeftPoint": {"x": 1, "y": 2}, "bottomRightPoint": {"x": 5, "y": 9}},
             "activeColor": {"alpha": 255, "red": 10, "green": 20, "blue": 30},
             "inactiveColor": {"alpha": 0, "red": 255, "green": 254, "blue": 253},
             "anchorPointObject": {"anchorPointSize": 6, "anchorPointAppearance": 2,
                 "activeColor": {"alpha": 128, "red": 1, "green": 2, "blue": 3}, "targetPenWidth": 3,
                 "drawReferenceLines": true, "allowAnchorPointSizing": false,
                 "anchorPointBounds": {"topLeftPoint": {"x": -4, "y": -5}, "bottomRightPoint": {"x": 4, "y": 5}},
                 "hotspotRelativeLocation_X": 0.25, "hotspotRelativeLocation_Y": 0.75},
             "connectingLineObject": {"connectedLineThickness": 2, "connectingLineOriginationPointName": 11,
                 "connectingLineTerminationPointName": 12, "originationPointLineCap": 1,
                 "terminationPointLineCap": 2, "terminationPointLocation_X": 60, "terminationPointLocation_Y": 70,
                 "originationPointLocation_X": -80, "originationPointLocation_Y": 90,
                 "allowTerminationPointMovement": true, "allowOriginationPointMovement": false,
                 "allowSegmentMovementOnly": true},
             "textElement": {"showBorder": true,
                 "textBounds": {"topLeftPoint": {"x": 10, "y": 20}, "bottomRightPoint": {"x": 110, "y": 60}},
                 "textContents": "Slope = 2,5 m/s\u00b2"},
             "annotatingSelectedRegion": true, "unitTopLeft_x": 1.5, "unitTopLeft_y": 2.5,
             "unitBottomRight_x": 3.5, "unitBottomRight_y": 4.5, "unitLocation_x": 5.5, "unitLocation_y": 6.5,
             "allowAutoUpdateTextContents": true, "appendDataSetNameToContents": false,
             "appendUnitOfMeasureToContents": true, "isLockedOnToData": true, "lockedOnBundleIndex": 3,
             "lockedOnDataPointIndex": -1, "firstSelectedDataPointIndex": 7,
             "lastSelectedDataPointIndex": -2147483648})"},
        {"no records", [](RawCompartmentWriter&) {}, "{}"},
        {"only the unsigned indexes, all bits set",
         [](RawCompartmentWriter& w) { w.UInt32(812, 0xFFFFFFFFu).UInt32(815, 0xFFFFFFFEu); },
         R"({"lockedOnBundleIndex": -1, "lastSelectedDataPointIndex": -2})"},
        {"empty nested records give empty objects",
         [](RawCompartmentWriter& w) { w.Begin(714).End().Begin(715).End().Begin(1).End(); },
         R"({"anchorPointObject": {}, "connectingLineObject": {}, "textElement": {}})"},
        // A record of the wrong kind stops every later read of the compartment.
        {"wrong record type at 703",
         [](RawCompartmentWriter& w) {
             w.Bool(701, true).Int32(703, 1).Rect(711, 1, 2, 3, 4).Begin(714).End().Bool(801, true);
         },
         "{}"},
        {"wrong record type at 801 keeps what came before",
         [](RawCompartmentWriter& w) {
             w.Color(712, 255, 1, 2, 3).Double(801, 1).Double(802, 1).UInt32(815, 1);
         },
         R"({"activeColor": {"alpha": 255, "red": 1, "green": 2, "blue": 3}})"},
        // A missing field only leaves its own key out.
        {"absent fields between present ones",
         [](RawCompartmentWriter& w) { w.Double(803, -1.25).Double(805, 8).Bool(811, false); },
         R"({"unitTopLeft_y": -1.25, "unitBottomRight_y": 8, "isLockedOnToData": false})"},
        {"an unreadable nested anchor point stops the later keys",
         [](RawCompartmentWriter& w) { w.Double(714, 1).Begin(715).End().Bool(801, true); }, "{}"},
        {"a broken field inside the anchor point leaves the outer reads going",
         [](RawCompartmentWriter& w) {
             w.Begin(714).Int32(1, 4).Double(2, 1).Int32(4, 9).End().Bool(808, true);
         },
         R"({"anchorPointObject": {"anchorPointSize": 4}, "allowAutoUpdateTextContents": true})"},
    };
    for (const ObjectCase& c : cases) {
        EXPECT_EQ(DataAnnotationOf(c.build), Json(c.expected)) << c.name;
    }
}

TEST(QRVHandlerAnnotationsTest, DataAnnotationsAreAppendedInCallOrder)
{
    QRVHandler handler;
    JsonValue list = Json(R"([{"kept": true}])");
    for (const quint32 index : {1u, 2u}) {
        WithTree<TAVIKDataAnnotationCompartment>([&](RawCompartmentWriter& w) { w.UInt32(812, index); },
                                                 [&](TAVIKDataAnnotationCompartment& annotation) {
                                                     handler.extractDataAnnotation(annotation, list);
                                                 });
    }
    EXPECT_EQ(list, Json(R"([{"kept": true}, {"lockedOnBundleIndex": 1}, {"lockedOnBundleIndex": 2}])"));
}

TEST(QRVHandlerAnnotationsTest, ColourRectAndDataValue)
{
    JsonValue colour = Json(R"({"other": 1, "red": 99})");
    QRVHandler::extractColor(0xFF0A141Eu, colour);
    EXPECT_EQ(colour, Json(R"({"alpha": 255, "red": 10, "green": 20, "blue": 30})"));
    QRVHandler::extractColor(0x80FFFFFFu, colour);
    EXPECT_EQ(colour, Json(R"({"alpha": 128, "red": 255, "green": 255, "blue": 255})"));

    // Other members of the target stay; the stored corners are published without adjustment.
    JsonValue rect = Json(R"({"other": 1})");
    QRVHandler::extractRect(QRect(QPoint(1, 2), QPoint(5, 9)), rect);
    EXPECT_EQ(
        rect,
        Json(R"({"other": 1, "topLeftPoint": {"x": 1, "y": 2}, "bottomRightPoint": {"x": 5, "y": 9}})"));
    QRVHandler::extractRect(QRect(QPoint(10, 20), QPoint(3, 4)), rect);
    EXPECT_EQ(
        rect,
        Json(R"({"other": 1, "topLeftPoint": {"x": 10, "y": 20}, "bottomRightPoint": {"x": 3, "y": 4}})"));

    struct Case
    {
        const char* name;
        quint32 flags;
        double value;
        const char* text; // null: the record has no text
        const char* expected;
    };
    const Case cases[] = {
        {"value and text", 4, 2.5, "ab", R"({"attribute": 4, "numericValue": 2.5, "stringValue": "ab"})"},
        {"neither", 0x80000001u, 0, nullptr,
         R"({"attribute": 2147483649, "numericValue": 0, "stringValue": ""})"},
        {"text only", 0, 0, "x", R"({"attribute": 0, "numericValue": 0, "stringValue": "x"})"},
    };
    for (const Case& c : cases) {
        RawCompartmentWriter writer;
        writer.TaggedString(3, c.flags, c.value, c.text != nullptr ? QString(c.text) : QString());
        auto root = OpenTree(writer.Finish());
        TaggedString tagged;
        ASSERT_EQ(root->ReadTaggedString(3, tagged), 0) << c.name;
        JsonValue object = JsonValue::object();
        QRVHandler::extractDataValue(tagged, object);
        EXPECT_EQ(object, Json(c.expected)) << c.name;
    }
}

TEST(QRVHandlerAnnotationsTest, ConnectingLineThicknessIsUnsigned)
{
    JsonValue object = JsonValue::object();
    WithTree<ZConnectingLineCompartment>(
        [](RawCompartmentWriter& w) { w.UInt32(0, 0xFFFFFFFFu).Int32(1, -1); },
        [&](ZConnectingLineCompartment& line) { QRVHandler().extractConnectingLine(line, object); });
    EXPECT_EQ(object,
              Json(R"({"connectedLineThickness": 4294967295, "connectingLineOriginationPointName": -1})"));
}

TEST(QRVHandlerAnnotationsTest, CurveFitObjects)
{
    const ObjectCase cases[] = {
        {"every field",
         [](RawCompartmentWriter& w) {
             w.UInt32(0, 2)
                 .Int32(1, 3)
                 .Int32(2, 17)
                 .Bool(3, true)
                 .Bool(4, false)
                 .Int32(5, 4)
                 .Int32(10, 2)
                 .Bool(12, true)
                 .Bool(13, false)
                 .Int32(14, 1);
         },
         R"({"indexOfDataToBeFit": 2, "fitMode": 3, "fitType": 17, "applyXOffset": true,
             "displayStandardDeviations": false, "fitTermCount": 4, "fitVariableCount": 2,
             "userEnteredGuess": true, "displayVariable": false, "curveFitAngleMode": 1})"},
        {"index with all bits set", [](RawCompartmentWriter& w) { w.UInt32(0, 0xFFFFFFFFu); },
         R"({"indexOfDataToBeFit": -1})"},
        // Tag 0 is read last: a broken field before it hides it.
        {"broken fit type hides the rest",
         [](RawCompartmentWriter& w) { w.UInt32(0, 1).Int32(1, 5).Double(2, 1).Bool(3, true); },
         R"({"fitMode": 5})"},
    };
    for (const ObjectCase& c : cases) {
        JsonValue object = JsonValue::object();
        WithTree<TAVIKCurveFitCompartment>(
            c.build, [&](TAVIKCurveFitCompartment& fit) { QRVHandler().extractCurveFit(fit, object); });
        EXPECT_EQ(object, Json(c.expected)) << c.name;
    }
}

} // namespace qrv_annotations_test
