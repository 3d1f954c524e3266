/*
 * Turns the annotation and curve fit compartments of an experiment file into JSON objects for the
 * page. extractDataAnnotation drives most of it: it reads one annotation, opens its anchor point,
 * connecting line and text as child compartments, passes each to its own extractor and appends the
 * result to the caller's list. Getters answer 0 on success, and a key whose read failed is left
 * out instead of getting a default. The order of the getter calls is therefore part of the format
 * and must not be rearranged, not even to group related keys.
 */
#include "experimentfile/QRVHandler.h"

// The reads below go in the file writer's order: a record of the wrong kind stops every later read of
// the compartment, so a key is written only when its own read succeeded.

namespace {

// Returns a rectangle as a fresh value, so that a getter's result can be assigned to a key in one
// expression.
JsonValue RectObject(const QRect& rect)
{
    JsonValue object = JsonValue::object();
    QRVHandler::extractRect(rect, object);
    return object;
}

JsonValue ColourObject(quint32 argb)
{
    JsonValue object = JsonValue::object();
    QRVHandler::extractColor(argb, object);
    return object;
}

// Some unsigned fields are published as the signed value of their 32 bits (-1 for "none").
qint32 AsSigned(quint32 value)
{
    // 0xFFFFFFFF becomes -1 and 5 stays 5; any value from 0x80000000 up comes out negative.
    return static_cast<qint32>(value);
}

std::string Utf8(const ZString& text)
{
    return text.Text().toStdString();
}

} // namespace

void QRVHandler::extractColor(quint32 argb, JsonValue& object)
{
    // Unlike the other extractors this one starts from a new object, so keys the caller had put in
    // it are lost.
    object = JsonValue::object();
    // The bytes lie as alpha, red, green, blue from the top: 0x80FF4020 gives red 255, green 64,
    // blue 32 and alpha 128.
    object["red"] = (argb >> 16) & 0xFFu;
    object["green"] = (argb >> 8) & 0xFFu;
    object["blue"] = argb & 0xFFu;
    // No mask is needed here: shifting an unsigned 32-bit value right by 24 leaves only the top
    // byte.
    object["alpha"] = argb >> 24;
}

void QRVHandler::extractRect(const QRect& rect, JsonValue& object)
{
    // An object that is passed in keeps its other keys, which lets a caller add the corners to one
    // it has already begun.
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    object["topLeftPoint"] = {{"x", rect.left()}, {"y", rect.top()}};
    // QRect's right and bottom are the last column and row inside the rectangle, not one past
    // them: left 10 with width 5 gives x 14. A reader that wants the width has to add 1 to the
    // difference.
    object["bottomRightPoint"] = {{"x", rect.right()}, {"y", rect.bottom()}};
}

void QRVHandler::extractDataValue(const TaggedString& value, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    // A value without text still gets the key, with an empty string, so the page finds all three
    // keys in each data value.
    object["stringValue"] = value.text != nullptr ? Utf8(*value.text) : std::string();
    object["numericValue"] = value.value;
    object["attribute"] = value.flags;
}

void QRVHandler::extractAnchorPoint(ZAnchorPointCompartment& anchor, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    // These variables are reused from one getter to the next. A value may be used only inside the
    // branch of its own successful read, or it could be left over from an earlier field.
    qint32 number = 0;
    bool flag = false;
    quint32 argb = 0;
    QRect rect;
    double real = 0;
    if (anchor.GetSize(number) == 0) {
        object["anchorPointSize"] = number;
    }
    if (anchor.GetAppearance(number) == 0) {
        object["anchorPointAppearance"] = number;
    }
    if (anchor.GetActiveColour(argb) == 0) {
        object["activeColor"] = ColourObject(argb);
    }
    if (anchor.GetTargetPenWidth(number) == 0) {
        object["targetPenWidth"] = number;
    }
    if (anchor.GetReferenceLines(flag) == 0) {
        object["drawReferenceLines"] = flag;
    }
    if (anchor.GetResizable(flag) == 0) {
        object["allowAnchorPointSizing"] = flag;
    }
    // Where this read stops the compartment, the six keys above stay in the object and both
    // hotspot keys are missing as well, so the page must cope with an anchor object that ends
    // early.
    if (anchor.GetBounds(rect) == 0) {
        object["anchorPointBounds"] = RectObject(rect);
    }
    if (anchor.GetHotspotX(real) == 0) {
        object["hotspotRelativeLocation_X"] = real;
    }
    if (anchor.GetHotspotY(real) == 0) {
        object["hotspotRelativeLocation_Y"] = real;
    }
}

void QRVHandler::extractConnectingLine(ZConnectingLineCompartment& line, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    quint32 thickness = 0;
    qint32 number = 0;
    bool flag = false;
    quint32 argb = 0;
    if (line.GetThickness(thickness) == 0) {
        // The thickness is published unsigned, without the AsSigned step that the data indexes go
        // through.
        object["connectedLineThickness"] = thickness;
    }
    if (line.GetOriginationName(number) == 0) {
        object["connectingLineOriginationPointName"] = number;
    }
    if (line.GetTerminationName(number) == 0) {
        object["connectingLineTerminationPointName"] = number;
    }
    if (line.GetOriginationCap(number) == 0) {
        object["originationPointLineCap"] = number;
    }
    if (line.GetTerminationCap(number) == 0) {
        object["terminationPointLineCap"] = number;
    }
    // The value is dropped, but the record lies between the caps and the locations: without this
    // call the next getter would meet it instead of its own record.
    line.GetReserved5(argb);
    // The termination point comes before the origination point here, while the names and caps
    // above have them the other way round; this is the order of the records.
    if (line.GetTerminationX(number) == 0) {
        object["terminationPointLocation_X"] = number;
    }
    if (line.GetTerminationY(number) == 0) {
        object["terminationPointLocation_Y"] = number;
    }
    if (line.GetOriginationX(number) == 0) {
        object["originationPointLocation_X"] = number;
    }
    if (line.GetOriginationY(number) == 0) {
        object["originationPointLocation_Y"] = number;
    }
    if (line.GetTerminationMovable(flag) == 0) {
        object["allowTerminationPointMovement"] = flag;
    }
    if (line.GetOriginationMovable(flag) == 0) {
        object["allowOriginationPointMovement"] = flag;
    }
    if (line.GetSegmentOnlyMovable(flag) == 0) {
        object["allowSegmentMovementOnly"] = flag;
    }
}

void QRVHandler::extractStaticTextElement(ZStaticTextElementCompartment& text, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    bool flag = false;
    quint32 argb = 0;
    QRect rect;
    ZString contents;
    if (text.GetShowBorder(flag) == 0) {
        object["showBorder"] = flag;
    }
    // Read only to step over the record between the border flag and the bounds; the flag it leaves
    // behind is not published.
    text.GetReserved1(flag);
    if (text.GetBounds(rect) == 0) {
        object["textBounds"] = RectObject(rect);
    }
    // Three records to pass over before the contents. They share one variable because none of
    // their values is used.
    text.GetReserved3(argb);
    text.GetReserved4(argb);
    text.GetReserved5(argb);
    if (text.GetContents(contents) == 0) {
        object["textContents"] = Utf8(contents);
    }
}

void QRVHandler::extractCurveFit(TAVIKCurveFitCompartment& fit, JsonValue& object)
{
    if (!object.is_object()) {
        object = JsonValue::object();
    }
    qint32 number = 0;
    quint32 index = 0;
    bool flag = false;
    if (fit.GetFitMode(number) == 0) {
        object["fitMode"] = number;
    }
    if (fit.GetFitType(number) == 0) {
        object["fitType"] = number;
    }
    if (fit.GetApplyXOffset(flag) == 0) {
        object["applyXOffset"] = flag;
    }
    if (fit.GetShowDeviations(flag) == 0) {
        object["displayStandardDeviations"] = flag;
    }
    if (fit.GetTermCount(number) == 0) {
        object["fitTermCount"] = number;
    }
    if (fit.GetVariableCount(number) == 0) {
        object["fitVariableCount"] = number;
    }
    if (fit.GetUserGuess(flag) == 0) {
        object["userEnteredGuess"] = flag;
    }
    if (fit.GetShowVariable(flag) == 0) {
        object["displayVariable"] = flag;
    }
    if (fit.GetAngleMode(number) == 0) {
        object["curveFitAngleMode"] = number;
    }
    // The index is read into its own unsigned variable and converted on publishing, so that "none"
    // reaches the page as -1 and not as 4294967295.
    if (fit.GetDataIndex(index) == 0) {
        object["indexOfDataToBeFit"] = AsSigned(index);
    }
}

void QRVHandler::extractDataAnnotation(TAVIKDataAnnotationCompartment& annotation, JsonValue& annotations)
{
    // Built locally and appended at the end, so the list does not change while the fields are
    // being read.
    JsonValue object = JsonValue::object();
    bool flag = false;
    qint32 number = 0;
    quint32 argb = 0;
    QRect rect;
    double real = 0;
    quint32 index = 0;

    // Read for their effect on the reader only.
    annotation.GetReserved701(flag);
    annotation.GetReserved702(flag);
    annotation.GetReserved703(flag);
    // 705 is read before 704 on purpose: the calls follow the records, not their numbers.
    annotation.GetReserved705(flag);
    annotation.GetReserved704(flag);
    annotation.GetReserved706(flag);
    annotation.GetReserved707(number);
    annotation.GetReserved708(number);
    annotation.GetReserved709(number);
    annotation.GetReserved710(number);

    if (annotation.GetTextBounds(rect) == 0) {
        object["textItemBounds"] = RectObject(rect);
    }
    if (annotation.GetActiveColour(argb) == 0) {
        object["activeColor"] = ColourObject(argb);
    }
    if (annotation.GetInactiveColour(argb) == 0) {
        object["inactiveColor"] = ColourObject(argb);
    }

    // The nested readers take over the child compartments; null holders make no scratch file.
    ZAnchorPointCompartment anchor(nullptr);
    if (annotation.GetAnchorPoint(anchor) == 0) {
        // The child is extracted into an object of its own, which is attached even when some of
        // its fields could not be read. The key is missing only when the child compartment itself
        // could not be opened.
        JsonValue anchorObject = JsonValue::object();
        extractAnchorPoint(anchor, anchorObject);
        object["anchorPointObject"] = std::move(anchorObject);
    }
    ZConnectingLineCompartment line(nullptr);
    // Each child has its own compartment object and is opened at its place in the parent's
    // sequence: anchor point, then line, then text, all before the selected region flag.
    if (annotation.GetConnectingLine(line) == 0) {
        JsonValue lineObject = JsonValue::object();
        extractConnectingLine(line, lineObject);
        object["connectingLineObject"] = std::move(lineObject);
    }
    ZStaticTextElementCompartment text(nullptr);
    if (annotation.GetText(text) == 0) {
        JsonValue textObject = JsonValue::object();
        extractStaticTextElement(text, textObject);
        object["textElement"] = std::move(textObject);
    }

    if (annotation.GetSelectedRegion(flag) == 0) {
        object["annotatingSelectedRegion"] = flag;
    }
    // From here to the location the values are doubles under "unit" keys, apart from the integer
    // rectangle in textItemBounds.
    if (annotation.GetTopLeftX(real) == 0) {
        object["unitTopLeft_x"] = real;
    }
    if (annotation.GetTopLeftY(real) == 0) {
        object["unitTopLeft_y"] = real;
    }
    if (annotation.GetBottomRightX(real) == 0) {
        object["unitBottomRight_x"] = real;
    }
    if (annotation.GetBottomRightY(real) == 0) {
        object["unitBottomRight_y"] = real;
    }
    if (annotation.GetLocationX(real) == 0) {
        object["unitLocation_x"] = real;
    }
    if (annotation.GetLocationY(real) == 0) {
        object["unitLocation_y"] = real;
    }
    if (annotation.GetAutoUpdate(flag) == 0) {
        object["allowAutoUpdateTextContents"] = flag;
    }
    if (annotation.GetAppendSetName(flag) == 0) {
        object["appendDataSetNameToContents"] = flag;
    }
    if (annotation.GetAppendUnit(flag) == 0) {
        object["appendUnitOfMeasureToContents"] = flag;
    }
    if (annotation.GetLockedOn(flag) == 0) {
        object["isLockedOnToData"] = flag;
    }
    // This index and the three after it can be "none", so all four go through AsSigned.
    if (annotation.GetLockedBundleIndex(index) == 0) {
        object["lockedOnBundleIndex"] = AsSigned(index);
    }
    if (annotation.GetLockedPoint(index) == 0) {
        object["lockedOnDataPointIndex"] = AsSigned(index);
    }
    if (annotation.GetFirstSelected(index) == 0) {
        object["firstSelectedDataPointIndex"] = AsSigned(index);
    }
    if (annotation.GetLastSelected(index) == 0) {
        object["lastSelectedDataPointIndex"] = AsSigned(index);
    }

    // Appended whatever the reads gave: each call adds exactly one entry, possibly with few keys,
    // so positions in the list match the order of the calls.
    annotations.push_back(std::move(object));
}
