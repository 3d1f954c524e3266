#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// A picture stored in an image compartment: the extension its cache file takes and its bytes.
struct QrvPicture
{
    QString extension = QStringLiteral("png");
    QByteArray bytes;
};

// What a first-generation experiment file made by the tests holds. Every member goes into the file
// as the readers expect it, so a test compares what it reads back with these values.
//
// The setup has one sensor with its datasheet block; the data has the sensor's measurement with one
// time-based run, a typed-in (user-defined) column with one run, and a calculation over the sensor's
// measurement; the workbook has sampling options, one page (a picture and a graph of the sensor's
// measurement and the calculation), a journal entry and a captured image.
struct QrvExperiment
{
    // The sensor: its key in the experiment (measurements refer to it), its datasheet number, its
    // sample period and its datasheet block in stored form (no block is written when empty).
    qint32 sensorKey = 11;
    qint32 sensorId = 4101;
    double samplePeriod = 0.5;
    QByteArray datasheet;

    // The sensor's measurement: its id in the datasheet, its name, standard measurement id and unit
    // code (the codes of first-generation files: temperature 4, degrees Celsius 1024), and its run
    // (run number, name, seconds between values, the values).
    qint32 measurementId = 2;
    QString measurementName = QStringLiteral("Temperature");
    qint32 standardMeasurementId = 4;
    qint32 unitId = 1024;
    quint32 runNumber = 1;
    QString runName = QStringLiteral("Run 1");
    double sampleInterval = 0.5;
    std::vector<double> values;

    // The typed-in column: its key ("DMVAR" and a number), the name shown, its unit text and values.
    QString userKey = QStringLiteral("DMVAR1");
    QString userName = QStringLiteral("Mass");
    QString userUnit = QStringLiteral("g");
    std::vector<double> userValues;

    // The calculation: its name, its expression and the one variable, which names the sensor's
    // measurement.
    QString calculationName = QStringLiteral("Double");
    QString calculationVariable = QStringLiteral("[Temperature]");
    QString calculationExpression = QStringLiteral("2*[Temperature]");
    // Whether the calculated values (twice the sensor's) are stored as the calculation's run.
    bool storeCalculatedValues = true;
    // Further calculations after it (keys "DMVAR101" on, names "Calculation 1" on), without stored
    // values, each with variablesPerCalculation variables naming measurement moreCalculationsNames of
    // the sensor.
    int moreCalculations = 0;
    int variablesPerCalculation = 1;
    qint32 moreCalculationsNames = 2;

    // Sampling options: rate unit 1 (hertz) and the index of 2 Hz in its table (0.5 s).
    qint32 rateUnit = 1;
    quint32 rateIndex = 1;

    // The page: its name, its picture (an image display) and the graph beside it.
    QString pageName = QStringLiteral("Page 1");
    QrvPicture picture;

    // Load on the page's graph: its text annotations, further series (a time and a y position each)
    // whose y has no measurement id, and whether each further calculation gets a series of its own.
    int graphAnnotations = 0;
    int graphSeriesWithoutId = 0;
    bool graphShowsMoreCalculations = false;
    // When above 0, the graph is one of an axis per y measurement with this many sub-graphs, each with
    // graphAnnotations text annotations.
    int multiYSubGraphs = 0;

    // Items after the others on the first page, each an item record without any record in it.
    int emptyItems = 0;

    // Further pages after the first: their names, each page without items.
    std::vector<QString> morePages;
    // Damage: the page (1 the first) whose record states a length other than its own, 0 for none; and
    // whether the first item of the first page does.
    int pageWithWrongLength = 0;
    bool firstItemWithWrongLength = false;
    // Pages after the last and items after the first page's own that the counts name but no record holds.
    quint16 absentPages = 0;
    quint16 absentItems = 0;

    // A sensor measurement of a sensor the setup lacks (by its key; 0: none), stored before the others
    // under the name "#" + strayMeasurementId, and a digits display of it on the first page.
    qint32 strayKey = 0;
    qint32 strayMeasurementId = 9;

    // The journal's one entry and the one captured image, and whether each record states a length
    // other than its own.
    QString journalTitle = QStringLiteral("First look");
    QString journalDate = QStringLiteral("2026-12-17");
    QString journalNotes = QStringLiteral("Warm water, then ice.");
    QrvPicture journalSnapshot;
    QString capturedName = QStringLiteral("Beaker");
    qint32 capturedGuid = 3;
    QrvPicture captured;
    bool journalEntryWithWrongLength = false;
    bool capturedImageWithWrongLength = false;
};

// The experiment above with valueCount values in the sensor's run (20 + i / 4 for value i), a few
// typed-in values, pictures made now (small PNGs of different colours) and a datasheet block for the
// sensor made by our raw-datasheet writer (a one-measurement temperature probe of the sensor id).
QrvExperiment MakeQrvExperiment(int valueCount = 20);

// The file's bytes; WriteQrvExperimentFile writes them to path (false when that fails).
QByteArray WriteQrvExperiment(const QrvExperiment& experiment);
bool WriteQrvExperimentFile(const QString& path, const QrvExperiment& experiment);

// A PNG image of width x height pixels in one colour (0xRRGGBB), encoded by hand.
QByteArray MakeSolidPng(int width, int height, quint32 rgb);

// The stored datasheet block of a one-measurement sensor: sensor id, measurement id, name and unit
// text, as our raw-datasheet writer writes it; empty when the writer refuses.
QByteArray MakeQrvDatasheet(qint32 sensorId, qint32 measurementId, const QString& name, const QString& unit);
