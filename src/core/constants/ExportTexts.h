#pragma once

#include <QString>

// The texts the data export writes into its track documents. They are process-wide and follow the
// language: the workbook sets them before each export on the data-engine worker while another thread
// may read or set them, so every access goes through a lock. Any thread.
enum class ExportText
{
    Title,          // "Export Data"
    PointName,      // "Point #%1", %1 the point's number
    DataPointsName, // "Data Points"
    RouteName,      // "Route"
    PathName,       // "Path"
};

QString GetExportText(ExportText which);
void SetExportText(ExportText which, const QString& text);
