/*
 * Writes bundles that have a latitude and a longitude column as a GPX or a KML document. For each
 * such bundle the writers find the location columns by role, align the bundle and give every row
 * with both coordinates a point; GPX gets one track, KML a folder of placemarks and a folder with
 * the path. Align has to come before the rows are counted or read. Bundles without a position add
 * nothing, yet the result is true as soon as some bundle has a column, even if no point was
 * written. Names, labels, values and language texts pass through Xml on their way out.
 */
#include "data/export/ZDataExport.h"

#include "core/constants/ExportTexts.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
const char* const kGpxNamespace = "http://www.topografix.com/GPX/1/1";
const char* const kKmlNamespace = "http://earth.google.com/kml/2.1";
const char* const kMakerAddress = "https://www.lumora.example";
const char* const kMakerDomain = "lumora.example";
const char* const kMakerSupport = "support@lumora.example";
const char* const kIconUrl = "https://maps.lumora.example/mapfiles/kml/pal4/icon61.png";

constexpr int kNone = -1;

// Input indexes of the location roles in one bundle; kNone where it has none.
struct LocationColumns
{
    int mTime = kNone;
    int mLatitude = kNone;
    int mLongitude = kNone;
    int mAltitude = kNone;
};

// While one of the four roles is still missing, a later column of a role replaces an earlier one.
// With latitude and longitude at 1 and 2 and again at 4 and 5, and no altitude, the result is 4
// and 5; with time and altitude at 0 and 3, the search ends at 3 and keeps 1 and 2.
LocationColumns FindLocationColumns(const ZExportBundle& bundle)
{
    LocationColumns found;
    for (size_t i = 0; i < bundle.mColumns.size(); ++i) {
        const int index = static_cast<int>(i);
        switch (bundle.mColumns[i].mRole) {
        case ZExportColumn::Time:
            found.mTime = index;
            break;
        case ZExportColumn::Latitude:
            found.mLatitude = index;
            break;
        case ZExportColumn::Longitude:
            found.mLongitude = index;
            break;
        case ZExportColumn::Altitude:
            found.mAltitude = index;
            break;
        default:
            break;
        }
        // Once every role has a column, a second sensor's columns do not take over.
        if (found.mTime != kNone && found.mLatitude != kNone && found.mLongitude != kNone &&
            found.mAltitude != kNone) {
            break;
        }
    }
    return found;
}

// kNone must be caught before the cast, which would turn -1 into a huge index. Answering NaN lets
// callers treat a missing column and a missing value alike.
double ValueAt(const ZExportBundle& bundle, int column, size_t row)
{
    return column == kNone ? std::nan("") : bundle.Value(static_cast<size_t>(column), row);
}

// Positions are machine-read by map programs: always a decimal point, whatever the language.
QString Coordinate(const ZExportBundle& bundle, int column, size_t row, int decimals)
{
    const double value = ValueAt(bundle, column, row);
    // NaN and infinity become an empty text, which both writers take as the sign to leave the row
    // out. With 6 decimals, 51.5 is written as 51.500000.
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

bool IsLocation(const ZExportColumn& column)
{
    return column.mRole == ZExportColumn::Latitude || column.mRole == ZExportColumn::Longitude ||
           column.mRole == ZExportColumn::Altitude;
}

// Escapes angle brackets, ampersands and double quotes. Apply it exactly once to a text: a second
// pass would escape the ampersands that the first one put in.
QString Xml(const QString& text)
{
    return text.toHtmlEscaped();
}

// A point's name from the language's pattern; a pattern without a place for the number stays as it is.
QString PointName(const QString& pattern, int point)
{
    // Calling arg on a text without a place marker makes Qt print a warning, here once for each
    // point. The pattern "Point %1" gives "Point 3" for the third point.
    return pattern.contains(QLatin1String("%1")) ? pattern.arg(point) : pattern;
}

// The milliseconds from the start to a row's time, held to the years 1 to 9999 that a KML date can
// name: a time from a file may be of any size, and llround is undefined past 2^63. Worked in double,
// so that no start, however far out, makes the bounds overflow.
qint64 OffsetWithinKmlDates(const QDateTime& start, double seconds)
{
    // Both limits are milliseconds since 1970 in UTC, the first of them negative, and are worked
    // out once, on the first call.
    static const double kFirst =
        static_cast<double>(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
    static const double kLast = static_cast<double>(
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch());
    const double from = static_cast<double>(start.toMSecsSinceEpoch());
    // The limits are shifted by the start, so what is held in range is start plus offset, not the
    // offset alone. 1.5 seconds give 1500; a time of 1e20 seconds gives the distance from the
    // start to the end of the year 9999. The caller must rule out NaN, which clamp would let
    // through to llround.
    return std::llround(std::clamp(seconds * 1000.0, kFirst - from, kLast - from));
}

// Looks for any column at all, not for a position; both writers return this as their result.
bool HasColumns(const std::vector<ZExportBundle>& bundles)
{
    for (const ZExportBundle& bundle : bundles) {
        if (!bundle.mColumns.empty())
            return true;
    }
    return false;
}

} // namespace

// Uses today's date unless SetExportDate gave a valid one. The ISO form reads the same in every
// language.
QString ZDataExport::DocumentDescription() const
{
    const QDate date = mExportDate.isValid() ? mExportDate : QDate::currentDate();
    // All three texts go in with one arg call, so a percent sign and digit inside the application
    // name are not taken for a place marker.
    return QStringLiteral("%1 %2, %3")
        .arg(Xml(GetApplicationName()), Xml(GetExportText(ExportText::Title)), date.toString(Qt::ISODate));
}

// Writes the data-set name of the first column and then one "label = value" entry per column,
// minutes left out. The text is already escaped when it reaches the stream, so callers must not
// escape it again.
void ZDataExport::WriteRowDescription(QTextStream& out, const ZExportBundle& bundle, size_t row,
                                      const QString& separator, int decimals) const
{
    // Needed before front, which is undefined on an empty list.
    if (bundle.mColumns.empty())
        return;
    out << Xml(bundle.mColumns.front().mDataSetName) << separator;
    const bool rightToLeft = ZLocaleSettings::GetInstance().IsRightToLeft();
    for (size_t i = 0; i < bundle.mColumns.size(); ++i) {
        const ZExportColumn& column = bundle.mColumns[i];
        if (column.mRole == ZExportColumn::Minutes)
            continue;
        // Location columns are written from their numbers, with the caller's count of decimals, so
        // the text agrees with the point's coordinates. Other columns show the cell as the
        // language formats it.
        QString value =
            IsLocation(column) ? Coordinate(bundle, static_cast<int>(i), row, decimals) : bundle.Cell(i, row);
        const QString label = Xml(column.mLabel);
        value = Xml(value);
        // In a right-to-left language the value comes first in the stored text: label X with value
        // 5 becomes "5 = X".
        out << (rightToLeft ? value + QStringLiteral(" = ") + label : label + QStringLiteral(" = ") + value);
        if (i + 1 < bundle.mColumns.size())
            out << separator;
    }
}

bool ZDataExport::WriteGpxDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles)
{
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out << "<gpx xmlns:xsi=\"" << kXsiNamespace << "\" xmlns:xsd=\"" << kXsdNamespace
        << "\" version=\"1.1\" xmlns=\"" << kGpxNamespace << "\">\n";
    out << "\t<author>KORVO Radedudoro</author>\r\t<url>" << kMakerAddress << "</url><urlname>"
        << kMakerDomain << "</urlname>\r\t<email>" << kMakerSupport << "</email>\r";
    out << "\t<metadata>" << DocumentDescription() << "</metadata>\n";

    const bool written = HasColumns(bundles);
    // The separator depends on the document kind and the decimal point; the added line break puts
    // each entry of a description on its own line.
    const QString separator = ColumnSeparator(Gpx, DecimalPoint()) + QStringLiteral("\n");
    const QString pointPattern = GetExportText(ExportText::PointName);
    for (const ZExportBundle& bundle : bundles) {
        const LocationColumns location = FindLocationColumns(bundle);
        // Time and altitude are optional: a GPX point carries them only inside its description.
        if (location.mLatitude == kNone || location.mLongitude == kNone)
            continue;
        // Takes all rows and reports no progress. RowCount is asked only afterwards, because the
        // rows of a bundle are those of its alignment.
        Align(bundle, kNoRowLimit, false);
        out << "\t<trk>\r";
        out << "\t<name>" << Xml(bundle.mColumns[static_cast<size_t>(location.mLatitude)].mDataSetName)
            << "</name>\n";
        out << "\t<trkseg>\n";
        const size_t rows = bundle.RowCount();
        int point = 0;
        for (size_t r = 0; r < rows; ++r) {
            // Six decimals of a degree are about 0.1 m of latitude.
            const QString latitude = Coordinate(bundle, location.mLatitude, r, 6);
            const QString longitude = Coordinate(bundle, location.mLongitude, r, 6);
            if (latitude.isEmpty() || longitude.isEmpty())
                continue;
            // Counts written points, not rows: if the second of three rows has no position, the
            // points are numbered 1 and 2.
            ++point;
            out << "\t<trkpt lat= \"" << latitude << "\" lon=\"" << longitude << "\">\n";
            out << "\t\t<name>" << Xml(PointName(pointPattern, point)) << "</name>\n";
            out << "\t\t<desc>\n";
            WriteRowDescription(out, bundle, r, separator, 6);
            out << "\n\t\t</desc>\n";
            out << "\t</trkpt>\n";
        }
        out << "\t</trkseg>\n";
        out << "\t</trk>\n";
    }
    out << "</gpx>\n";
    return written;
}

bool ZDataExport::WriteKmlDocument(QTextStream& out, const std::vector<ZExportBundle>& bundles)
{
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out << "<kml xmlns:xsi=\"" << kXsiNamespace << "\" xmlns:xsd=\"" << kXsdNamespace << "\" xmlns=\""
        << kKmlNamespace << "\">\n\t<Document>\n";
    out << "\t<description>" << DocumentDescription() << "</description>\n";
    // The ids in these styles are what the styleUrl entries refer to: the map "waypoint" joins
    // waypoint_n and waypoint_h and is used by the points, routeStyle by the path. Renaming an id
    // means changing its references too.
    out << "\t\t<Style id=\"waypoint_n\">\n\t\t\t<IconStyle>\n\t\t\t\t<Icon>\n\t\t\t\t\t<href>" << kIconUrl
        << "</href>\n\t\t\t\t</Icon>\n\t\t\t</IconStyle>\n\t\t</Style>\n";
    out << "\t\t<Style id=\"waypoint_h\">\n\t\t\t<IconStyle>\n\t\t\t\t<scale>1.2</scale>\n\t\t\t\t<Icon>\n"
           "\t\t\t\t\t<href>"
        << kIconUrl << "</href>\n\t\t\t\t</Icon>\n\t\t\t</IconStyle>\n\t\t</Style>\n";
    out << "\t\t<StyleMap id=\"waypoint\">\n\t\t\t<Pair>\n\t\t\t\t<key>normal</key>\n\t\t\t\t<styleUrl>"
           "#waypoint_n</styleUrl>\n\t\t\t</Pair>\n\t\t\t<Pair>\n\t\t\t\t<key>highlight</key>\n\t\t\t\t"
           "<styleUrl>#waypoint_h</styleUrl>\n\t\t\t</Pair>\n\t\t</StyleMap>\n";
    out << "\t\t<Style id=\"routeStyle\">\n\t\t\t<LineStyle>\n\t\t\t\t<color>64eeee17</color>\n\t\t\t\t"
           "<width>6</width>\n\t\t\t</LineStyle>\n\t\t</Style>\n";

    const bool written = HasColumns(bundles);
    const QString separator = ColumnSeparator(Kml, DecimalPoint()) + QStringLiteral("\n");
    const QString pointPattern = GetExportText(ExportText::PointName);
    const QString dataPoints = Xml(GetExportText(ExportText::DataPointsName));
    const QString routeName = Xml(GetExportText(ExportText::RouteName));
    const QString pathName = Xml(GetExportText(ExportText::PathName));
    for (const ZExportBundle& bundle : bundles) {
        const LocationColumns location = FindLocationColumns(bundle);
        if (location.mLatitude == kNone || location.mLongitude == kNone)
            continue;
        Align(bundle, kNoRowLimit, false);
        const QDateTime& latitudeStart = bundle.mColumns[static_cast<size_t>(location.mLatitude)].mStart;
        // The column's own start comes before the bundle's, since the times count from it. In UTC
        // the ISO text ends in Z, so the time does not depend on the computer's time zone.
        const QDateTime start = (latitudeStart.isValid() ? latitudeStart : bundle.mStart).toUTC();
        const QString group = Xml(bundle.mColumns[static_cast<size_t>(location.mLatitude)].mDataSetName);
        out << "\t\t<Folder>\n\t\t\t<name>" << dataPoints << ", " << group << "</name>\n";
        // The path is gathered in memory during the same pass that writes the points, so it runs
        // through the same positions in the same order.
        QString route;
        route += QStringLiteral("\t\t<Folder>\n\t\t\t<name>") + routeName + QStringLiteral(", ") + group +
                 QStringLiteral("</name>\n\t\t\t<Placemark>\n\t\t\t\t<name>") + pathName +
                 QStringLiteral("</name>\n\t\t\t\t<styleUrl>"
                                "#routeStyle</styleUrl>\n\t\t\t\t<LineString>\n\t\t\t\t<tessellate>1"
                                "</tessellate>\n\t\t\t\t\t<coordinates>");
        const size_t rows = bundle.RowCount();
        int point = 0;
        // Rows before the first usable time are given the start itself.
        qint64 offset = 0;
        for (size_t r = 0; r < rows; ++r) {
            // Times are seconds from the run's start; a row without one keeps the previous row's.
            const double seconds = ValueAt(bundle, location.mTime, r);
            // Done before the position test, so a row that is left out still moves the time on.
            // With times 0, 1 and none, the third row is placed one second after the start.
            if (std::isfinite(seconds))
                offset = OffsetWithinKmlDates(start, seconds);
            const QString latitude = Coordinate(bundle, location.mLatitude, r, 14);
            const QString longitude = Coordinate(bundle, location.mLongitude, r, 14);
            if (latitude.isEmpty() || longitude.isEmpty())
                continue;
            const QString altitude = Coordinate(bundle, location.mAltitude, r, 14);
            ++point;
            // This ISO form has whole seconds only: with a start on a full second, rows at 0.2 and
            // 0.7 seconds show the same time.
            out << "\t\t\t<Placemark>\n\t\t\t\t<name>" << Xml(PointName(pointPattern, point))
                << "</name>\n\t\t\t\t<styleUrl>#waypoint</styleUrl>\n\t\t\t\t<TimeStamp>\n\t\t\t\t\t<when>"
                << start.addMSecs(offset).toString(Qt::ISODate) << "</when>\n\t\t\t\t</TimeStamp>\n";
            out << "\t\t\t\t<description>\n";
            WriteRowDescription(out, bundle, r, separator, 14);
            out << "\n\n\t\t\t\t</description>\n";
            // KML wants longitude before latitude, the reverse of the attribute order in the GPX
            // writer.
            out << "\t\t\t\t<Point>\n\t\t\t\t\t<coordinates>" << longitude << ',' << latitude << ','
                << altitude << "</coordinates>\n\t\t\t\t</Point>\n";
            out << "\t\t\t</Placemark>\n";
            // A space ends each position, and the commas inside it must stay free of spaces,
            // because KML splits the list at white space.
            route += longitude + QLatin1Char(',') + latitude + QLatin1Char(',') + altitude + QLatin1Char(' ');
        }
        out << "\t\t</Folder>\n";
        route += QStringLiteral("\n\t\t\t\t\t</coordinates>\n\t\t\t\t</LineString>\n\t\t\t</Placemark>\n"
                                "\t\t</Folder>\n");
        // Written after the folder of points is closed, so the two folders stand side by side and
        // can be shown or hidden separately.
        out << route;
    }
    out << "\t</Document>\n</kml>\n";
    return written;
}
