/*
 * Describes the experiment file as a tree of records through two layers of X-macros: one list
 * applies a macro to every class name, and a field macro per class applies another to each of its
 * fields. Nothing is generated here; the including code supplies C and F and decides what each
 * entry becomes. A class therefore needs both its name in the list and a field macro with exactly
 * that name as suffix. Tags are local to their class, and the child links form no cycle, so a walk
 * down from the experiment ends.
 */
#pragma once

// The catalogue of compartment classes, one list of fields per class: F(kind, accessor name, tag, extra).
// extra is the child class for Child, the element tag for the counts (whose value is capped by the records
// of that tag) and 0 otherwise. Reserved fields are read by the file's writer and have no effect here.

#define LUMORA_COMPARTMENT_CLASSES(C)                                                                        \
    C(TAVIKExperimentCompartment)                                                                            \
    C(KERNELExperimentSetupCompartment)                                                                      \
    C(KERNELModulonSensorCompartment)                                                                        \
    C(KERNELModulonTimerCompartment)                                                                         \
    C(TAVIKSamplingOptionsCompartment)                                                                       \
    C(KERNELExperimentDataCompartment)                                                                       \
    C(KERNELMeasurementCompartment)                                                                          \
    C(KERNELDataMeasurementDataCompartment)                                                                  \
    C(KERNELGeneralDataCompartment)                                                                          \
    C(KERNELMeasurementVariableProperties)                                                                   \
    C(KERNELDataListCompartment)                                                                             \
    C(KERNELDataListGeneralDataCompartment)                                                                  \
    C(KERNELCalculationDataCompartment)                                                                      \
    C(ZDataUnitPropertiesListCompartment)                                                                    \
    C(ZDataUnitPropertiesCompartment)                                                                        \
    C(ZDataUnitConverterCompartment)                                                                         \
    C(ZNumberFormatterCompartment)                                                                           \
    C(ZExpressionRecordCompartment)                                                                          \
    C(ZExpressionVariableCompartment)                                                                        \
    C(ZNumberFormatterHolderCompartment)                                                                     \
    C(TAVIKWorkspaceCompartment)                                                                             \
    C(TAVIKWorkbookCompartment)                                                                              \
    C(TAVIKWorkbookPageCompartment)                                                                          \
    C(TAVIKWorkbookItemCompartment)                                                                          \
    C(TAVIKDisplayCompartment)                                                                               \
    C(TAVIKJournalCompartment)                                                                               \
    C(TAVIKJournalEntryCompartment)                                                                          \
    C(TAVIKCapturedImageManagerCompartment)                                                                  \
    C(TAVIKCapturedImageCompartment)                                                                         \
    C(KERNELDataBundleCompartment)                                                                           \
    C(ZDataPropertiesCompartment)                                                                            \
    C(ZDataSelectionCompartment)                                                                             \
    C(ZDataVectorCompartment)                                                                                \
    C(TAVIKLineGraphCompartment)                                                                             \
    C(TAVIKLineGraphMultiYCompartment)                                                                       \
    C(TAVIKBarGraphCompartment)                                                                              \
    C(TAVIKDigitsCompartment)                                                                                \
    C(TAVIKMeterCompartment)                                                                                 \
    C(TAVIKTableCompartment)                                                                                 \
    C(TAVIKTextDisplayCompartment)                                                                           \
    C(TAVIKImageDisplayCompartment)                                                                          \
    C(TAVIKVideoDisplayCompartment)                                                                          \
    C(TAVIKImageAnnotationsCompartment)                                                                      \
    C(TAVIKImageAnnotationCompartment)                                                                       \
    C(TAVIKLineGraphAxesCompartment)                                                                         \
    C(TAVIKDataRendererCompartment)                                                                          \
    C(TAVIKCurveFitCompartment)                                                                              \
    C(TAVIKCurveFitRendererCompartment)                                                                      \
    C(TAVIKPredictionCompartment)                                                                            \
    C(TAVIKCoordinatesToolCompartment)                                                                       \
    C(TAVIKSlopeToolCompartment)                                                                             \
    C(TAVIKStatisticsToolCompartment)                                                                        \
    C(TAVIKDataAnnotationCompartment)                                                                        \
    C(ZAnchorPointCompartment)                                                                               \
    C(ZConnectingLineCompartment)                                                                            \
    C(ZStaticTextElementCompartment)

// The top of the tree: no other class names this one as a child. Its three children split the file
// into setup, recorded data and workspace. None of them has a count, so whether one is there shows
// from the status of the child read or from RecordsOf.
#define LUMORA_FIELDS_TAVIKExperimentCompartment(F)                                                          \
    F(Short, Reserved0, 0, 0)                                                                                \
    F(String, Creator, 1, 0)                                                                                 \
    F(Child, Setup, 2, KERNELExperimentSetupCompartment)                                                     \
    F(Child, Data, 3, KERNELExperimentDataCompartment)                                                       \
    F(Child, Workspace, 4, TAVIKWorkspaceCompartment)                                                        \
    F(String, Language, 5, 0)

// SensorCount reads tag 0 and is capped by the records of tag 1, which is the tag Sensor itself is
// read from. A stored 4 with three sensor records therefore gives 3. The extra column and the
// Sensor tag must stay equal. Timer has no count record of its own.
#define LUMORA_FIELDS_KERNELExperimentSetupCompartment(F)                                                    \
    F(Count16, SensorCount, 0, 1)                                                                            \
    F(Child, Sensor, 1, KERNELModulonSensorCompartment)                                                      \
    F(Int32, Reserved2, 2, 0)                                                                                \
    F(UInt32, RunIndex, 3, 0)                                                                                \
    F(Int32, Reserved4, 4, 0)                                                                                \
    F(UInt32, Reserved5, 5, 0)                                                                               \
    F(Child, Timer, 6, KERNELModulonTimerCompartment)

// Tags go from 5 straight to 8. A field is found by its tag and not by its place in this list, so
// closing the gap would read another record. DatasheetSize is a record of its own: the block
// readers size their buffer from the payload of the datasheet record instead, and kDatasheetLimit
// sets the largest one read at 8192 bytes.
#define LUMORA_FIELDS_KERNELModulonSensorCompartment(F)                                                      \
    F(Int32, SensorKey, 0, 0)                                                                                \
    F(Int32, SensorId, 1, 0)                                                                                 \
    F(Double, SamplePeriod, 2, 0)                                                                            \
    F(Int32, DatasheetSize, 3, 0)                                                                            \
    F(Datasheet, Datasheet, 4, 0)                                                                            \
    F(Bool, ZeroAtStart, 5, 0)                                                                               \
    F(Int32, AdapterMode, 8, 0)

// Six scalar records with tags 0 to 5 and no children. SensorKey is tag 1 here but tag 0 in the
// sensor class, which shows why a tag means nothing without its class: code that carried the
// sensor's tag over would read TimerType.
#define LUMORA_FIELDS_KERNELModulonTimerCompartment(F)                                                       \
    F(Int32, TimerType, 0, 0)                                                                                \
    F(Int32, SensorKey, 1, 0)                                                                                \
    F(Double, Variable, 2, 0)                                                                                \
    F(Int32, PatternValue, 3, 0)                                                                             \
    F(Int32, PatternInputIndex, 4, 0)                                                                        \
    F(Int32, MinimumInputCount, 5, 0)

// StopValue is a tagged value, whose number is 0 when the record has none. Test its HasValue flag
// before using the number: value 0 with flags 4 is a stored zero, while value 0 with flags 0 means
// no number was given. The unit id is a separate record and has to be read on its own.
#define LUMORA_FIELDS_TAVIKSamplingOptionsCompartment(F)                                                     \
    F(Int32, SamplingMode, 0, 0)                                                                             \
    F(UInt32, RateIndex, 1, 0)                                                                               \
    F(Int32, RateUnit, 2, 0)                                                                                 \
    F(Int32, StopCondition, 3, 0)                                                                            \
    F(Tagged, StopValue, 4, 0)                                                                               \
    F(Int32, StopValueUnitId, 5, 0)

// The count and its elements are not neighbours here: tag 2 holds the number and tag 4 the
// measurements. The extra column must name 4, since the cap counts records of exactly that tag;
// with 3 there, a file without such records would appear to hold no measurements.
#define LUMORA_FIELDS_KERNELExperimentDataCompartment(F)                                                     \
    F(Count16, MeasurementCount, 2, 4)                                                                       \
    F(Child, Measurement, 4, KERNELMeasurementCompartment)

// General data can be reached by two routes from here: through Calculation, and through
// MeasurementData. Both of those classes keep it under tag 2. Neither child is announced by a flag
// in this class, so a reader learns which of them is stored from the child reads or from RecordsOf
// on tags 3 and 4.
#define LUMORA_FIELDS_KERNELMeasurementCompartment(F)                                                        \
    F(String, Name, 0, 0)                                                                                    \
    F(Int32, SourceKey, 1, 0)                                                                                \
    F(Int32, MeasurementType, 2, 0)                                                                          \
    F(Child, Calculation, 3, KERNELCalculationDataCompartment)                                               \
    F(Child, MeasurementData, 4, KERNELDataMeasurementDataCompartment)

// RunCount is stored signed, so a value such as -1 becomes 0 before any loop sees it; a stored 6
// with four data lists becomes 4. The run properties inside GeneralData form a second list with a
// count of its own. Each list must be walked with its own count, as the two are capped by
// different records.
#define LUMORA_FIELDS_KERNELDataMeasurementDataCompartment(F)                                                \
    F(Bool, NewSetTakesPriorData, 0, 0)                                                                      \
    F(Bool, Reserved1, 1, 0)                                                                                 \
    F(Child, GeneralData, 2, KERNELGeneralDataCompartment)                                                   \
    F(Count32, RunCount, 3, 4)                                                                               \
    F(Child, DataList, 4, KERNELDataListCompartment)                                                         \
    F(Bool, ProtectFromRunDeletion, 5, 0)

// Used both by measurement data and by calculations, so a changed tag or kind here affects both.
// HasVariableProperties is an integer beside the child it speaks of, not a Bool.
// StandardMeasurementId uses the 16-bit reader with an unsigned result, range 0 to 65535, whereas
// the data properties of a bundle store a field of the same name as Int32. RunPropertyCount is
// capped by the records of tag 8.
#define LUMORA_FIELDS_KERNELGeneralDataCompartment(F)                                                        \
    F(String, Name, 0, 0)                                                                                    \
    F(String, Reserved1, 1, 0)                                                                               \
    F(Bool, Reserved2, 2, 0)                                                                                 \
    F(Bool, Reserved3, 3, 0)                                                                                 \
    F(Bool, Reserved4, 4, 0)                                                                                 \
    F(Int32, HasVariableProperties, 5, 0)                                                                    \
    F(Child, VariableProperties, 6, KERNELMeasurementVariableProperties)                                     \
    F(CountU32, RunPropertyCount, 7, 8)                                                                      \
    F(Child, RunProperties, 8, KERNELDataListGeneralDataCompartment)                                         \
    F(Colour, Reserved9, 9, 0)                                                                               \
    F(Int32, Reserved10, 10, 0)                                                                              \
    F(Child, Units, 11, ZDataUnitPropertiesListCompartment)                                                  \
    F(Int16, StandardMeasurementId, 12, 0)                                                                   \
    F(Bool, Reserved13, 13, 0)                                                                               \
    F(Bool, HoldsText, 14, 0)

// The maximum comes before the minimum: tag 2 is the upper bound and tag 3 the lower. Swapping
// them would still compile and read without error, as both are doubles. The number format lies one
// level deeper than in the unit properties: tag 6 opens a holder, and tag 23 inside that holder
// opens the formatter.
#define LUMORA_FIELDS_KERNELMeasurementVariableProperties(F)                                                 \
    F(String, Reserved0, 0, 0)                                                                               \
    F(String, UnitName, 1, 0)                                                                                \
    F(Double, RangeMaximum, 2, 0)                                                                            \
    F(Double, RangeMinimum, 3, 0)                                                                            \
    F(Double, Accuracy, 4, 0)                                                                                \
    F(Int32, MeasurementType, 5, 0)                                                                          \
    F(Child, FormatterHolder, 6, ZNumberFormatterHolderCompartment)

// ValueCount is a plain number and must not become a capped count over tag 3, because a chunk is a
// block of bytes and not one value: a run of 1000 values in a single chunk would then come out as
// 1. The number of chunks comes from RecordsOf(3), and kChunkLimit sets the largest chunk read at
// 32768 bytes.
#define LUMORA_FIELDS_KERNELDataListCompartment(F)                                                           \
    F(UInt32, RunNumber, 0, 0)                                                                               \
    F(UInt32, ValueCount, 1, 0)                                                                              \
    F(Tagged, Reserved2, 2, 0)                                                                               \
    F(Chunk, ValueChunk, 3, 0)

// RunNumber has the same tag and kind as in the data list, so the two can be compared directly.
// The sample period has two signs of presence: the Bool under tag 7, and the HasValue flag inside
// the tagged value. Without that flag the number reads as 0, which must not be taken for a period.
#define LUMORA_FIELDS_KERNELDataListGeneralDataCompartment(F)                                                \
    F(UInt32, RunNumber, 0, 0)                                                                               \
    F(Int32, Reserved1, 1, 0)                                                                                \
    F(Int32, Reserved2, 2, 0)                                                                                \
    F(Int32, Reserved3, 3, 0)                                                                                \
    F(String, RunName, 4, 0)                                                                                 \
    F(Colour, Reserved5, 5, 0)                                                                               \
    F(Bool, Reserved6, 6, 0)                                                                                 \
    F(Bool, HasSamplePeriod, 7, 0)                                                                           \
    F(Tagged, SamplePeriod, 8, 0)

// GeneralData has the same class and the same tag 2 as in the measurement data, so code that walks
// general data serves both. The name occurs twice on this path: once here, and once under tag 0 of
// GeneralData. They are separate records, and nothing in this catalogue makes them equal.
#define LUMORA_FIELDS_KERNELCalculationDataCompartment(F)                                                    \
    F(String, Name, 0, 0)                                                                                    \
    F(Child, Expression, 1, ZExpressionRecordCompartment)                                                    \
    F(Child, GeneralData, 2, KERNELGeneralDataCompartment)

// The list of units under tag 11 of the general data. The signed count is capped by the unit
// records, and a zero, negative or failed count gives 0, so a loop over the units simply does
// nothing for a damaged or empty list.
#define LUMORA_FIELDS_ZDataUnitPropertiesListCompartment(F)                                                  \
    F(Count32, UnitCount, 0, 1)                                                                              \
    F(Child, Unit, 1, ZDataUnitPropertiesCompartment)

// The four limits are not stored in pairs: the display maximum is tag 1 and the display minimum
// tag 4, with the default minimum and maximum between them at 2 and 3. All are doubles, so a
// mix-up shows only as wrong numbers. NumberFormat opens the formatter directly, with no holder
// between.
#define LUMORA_FIELDS_ZDataUnitPropertiesCompartment(F)                                                      \
    F(Int32, UnitId, 0, 0)                                                                                   \
    F(Double, DisplayMaximum, 1, 0)                                                                          \
    F(Double, DefaultMinimum, 2, 0)                                                                          \
    F(Double, DefaultMaximum, 3, 0)                                                                          \
    F(Double, DisplayMinimum, 4, 0)                                                                          \
    F(Double, Accuracy, 5, 0)                                                                                \
    F(Int32, UnitType, 6, 0)                                                                                 \
    F(Child, NumberFormat, 7, ZNumberFormatterCompartment)

// Reached through tag 1018 of an expression variable; the unit properties have no converter child.
// Type, scale and offset are three separate records with a status each, so one of them can fail
// while the others succeed, and a zero left in a variable after a failed read is not a stored
// zero.
#define LUMORA_FIELDS_ZDataUnitConverterCompartment(F)                                                       \
    F(Int32, ConversionType, 0, 0)                                                                           \
    F(Double, Scale, 1, 0)                                                                                   \
    F(Double, Offset, 2, 0)

// One formatter layout serves three parents: the unit properties under tag 7, and the holder and
// the expression variable under tag 23. Tags 0, 1 and 23 have no entry in the formatter itself.
// ZeroThreshold and RangeValidation are Bools stored apart from their limits at 14 and 15, and at
// 18 and 19, so reading a limit does not tell whether its switch is on. The entries from tag 24 on
// are all reserved.
#define LUMORA_FIELDS_ZNumberFormatterCompartment(F)                                                         \
    F(Bool, SettingsChanged, 2, 0)                                                                           \
    F(Int32, OutputFormatMode, 3, 0)                                                                         \
    F(Int32, SignificantFigures, 4, 0)                                                                       \
    F(Int32, FixedDecimals, 5, 0)                                                                            \
    F(Int32, ScientificDigits, 6, 0)                                                                         \
    F(Int32, EngineeringDigits, 7, 0)                                                                        \
    F(Bool, ScientificOutsideThresholds, 8, 0)                                                               \
    F(Int32, LowerExponent, 9, 0)                                                                            \
    F(Int32, UpperExponent, 10, 0)                                                                           \
    F(Int32, ExponentFormat, 11, 0)                                                                          \
    F(Int32, NegativeNumberFormat, 12, 0)                                                                    \
    F(Bool, ZeroThreshold, 13, 0)                                                                            \
    F(Double, ZeroLower, 14, 0)                                                                              \
    F(Double, ZeroUpper, 15, 0)                                                                              \
    F(Bool, RangeValidation, 16, 0)                                                                          \
    F(Int32, RangeValidationAction, 17, 0)                                                                   \
    F(Double, RangeLower, 18, 0)                                                                             \
    F(Double, RangeUpper, 19, 0)                                                                             \
    F(Double, Resolution, 20, 0)                                                                             \
    F(Int32, RangeState, 21, 0)                                                                              \
    F(Double, ValidatedValue, 22, 0)                                                                         \
    F(Bool, Reserved24, 24, 0)                                                                               \
    F(Int32, Reserved25, 25, 0)                                                                              \
    F(Int32, Reserved26, 26, 0)                                                                              \
    F(Int32, Reserved27, 27, 0)                                                                              \
    F(Int32, Reserved28, 28, 0)                                                                              \
    F(Int32, Reserved29, 29, 0)                                                                              \
    F(Int32, Reserved30, 30, 0)                                                                              \
    F(Int32, Reserved31, 31, 0)                                                                              \
    F(Int32, Reserved32, 32, 0)                                                                              \
    F(Int32, Reserved33, 33, 0)                                                                              \
    F(Int32, Reserved34, 34, 0)

// The expression record of a calculation; it has no class in the file's writer, ours names its tags.
#define LUMORA_FIELDS_ZExpressionRecordCompartment(F)                                                        \
    F(String, Infix, 1, 0)                                                                                   \
    F(Child, Variable, 1000, ZExpressionVariableCompartment)                                                 \
    F(Int32, Scope, 1004, 0)                                                                                 \
    F(UInt32, Reserved1005, 1005, 0)                                                                         \
    F(Int32, VariableIndex, 1006, 0)                                                                         \
    F(Int32, AngleMode, 1015, 0)                                                                             \
    F(String, VariableName, 1016, 0)                                                                         \
    F(Int32, AlignmentMode, 1017, 0)

// Scope and VariableIndex use tags 1004 and 1006, exactly as in the expression record that
// encloses this one. They do not clash, because each read goes to the compartment held at the
// time; reading from the parent by mistake would succeed and return the parent's value. StepCount
// is a plain number, as no element records belong to it. Tag 23 lies far below the rest and opens
// the formatter.
#define LUMORA_FIELDS_ZExpressionVariableCompartment(F)                                                      \
    F(Child, NumberFormat, 23, ZNumberFormatterCompartment)                                                  \
    F(Int32, VariableType, 1001, 0)                                                                          \
    F(String, Name, 1002, 0)                                                                                 \
    F(String, MeasurementReference, 1003, 0)                                                                 \
    F(Int32, Scope, 1004, 0)                                                                                 \
    F(Int32, VariableIndex, 1006, 0)                                                                         \
    F(Double, Value, 1007, 0)                                                                                \
    F(Double, LegacyPrecision, 1008, 0)                                                                      \
    F(String, UnitsOrImagePath, 1009, 0)                                                                     \
    F(Double, StartValue, 1010, 0)                                                                           \
    F(Double, EndValue, 1011, 0)                                                                             \
    F(UInt32, StepCount, 1012, 0)                                                                            \
    F(Child, Converter, 1018, ZDataUnitConverterCompartment)

// The holder under tag 6 of the variable properties: its tag 23 is the number-formatter record.
#define LUMORA_FIELDS_ZNumberFormatterHolderCompartment(F)                                                   \
    F(Child, NumberFormat, 23, ZNumberFormatterCompartment)

// A single level between the experiment and the workbook. A page is thus reached by tag 4 of the
// experiment, tag 1 here and tag 1 of the workbook. No count accompanies the workbook.
#define LUMORA_FIELDS_TAVIKWorkspaceCompartment(F) F(Child, Workbook, 1, TAVIKWorkbookCompartment)

// Of the children, the pages alone are counted here, by tag 0 over the records of tag 1. The
// journal and the captured images each lead to a class with a list and a count of its own, so
// their entries are not to be counted at this level.
#define LUMORA_FIELDS_TAVIKWorkbookCompartment(F)                                                            \
    F(Count16, PageCount, 0, 1)                                                                              \
    F(Child, Page, 1, TAVIKWorkbookPageCompartment)                                                          \
    F(Child, SamplingOptions, 2, TAVIKSamplingOptionsCompartment)                                            \
    F(Child, Journal, 3, TAVIKJournalCompartment)                                                            \
    F(Child, CapturedImages, 4, TAVIKCapturedImageManagerCompartment)

// The name takes tag 0, which moves the usual pair up by one: the count is tag 1 and the items are
// tag 2. Copying the 0 and 1 of the workbook would read the name as a count. A stored 3 with two
// item records gives 2.
#define LUMORA_FIELDS_TAVIKWorkbookPageCompartment(F)                                                        \
    F(String, Name, 0, 0)                                                                                    \
    F(Count16, ItemCount, 1, 2)                                                                              \
    F(Child, Item, 2, TAVIKWorkbookItemCompartment)                                                          \
    F(Int32, Reserved3, 3, 0)                                                                                \
    F(Rect, PageRect, 4, 0)

// An item keeps what it shows and how it shows it apart: DataBundle names the measurements and a
// selection, and Display holds the settings of the graph, table or other view. ItemRect and Locked
// belong to the item itself, so they can be read without opening either child.
#define LUMORA_FIELDS_TAVIKWorkbookItemCompartment(F)                                                        \
    F(String, FactoryName, 0, 0)                                                                             \
    F(Rect, ItemRect, 1, 0)                                                                                  \
    F(Child, DataBundle, 2, KERNELDataBundleCompartment)                                                     \
    F(Child, Display, 3, TAVIKDisplayCompartment)                                                            \
    F(Bool, Locked, 4, 0)

// The tag tells the kind of display: tags 0 to 8 each open a different class, so a reader probes
// them with RecordsOf or a child read. The two later graph kinds at 7 and 8 do not follow the line
// graph at 1. Opening a record with the class of another tag would give false values, since tags
// such as 0 and 1 are used again in each class.
#define LUMORA_FIELDS_TAVIKDisplayCompartment(F)                                                             \
    F(Child, Table, 0, TAVIKTableCompartment)                                                                \
    F(Child, LineGraph, 1, TAVIKLineGraphCompartment)                                                        \
    F(Child, Digits, 2, TAVIKDigitsCompartment)                                                              \
    F(Child, Meter, 3, TAVIKMeterCompartment)                                                                \
    F(Child, TextDisplay, 4, TAVIKTextDisplayCompartment)                                                    \
    F(Child, ImageDisplay, 5, TAVIKImageDisplayCompartment)                                                  \
    F(Child, VideoDisplay, 6, TAVIKVideoDisplayCompartment)                                                  \
    F(Child, LineGraphMultiY, 7, TAVIKLineGraphMultiYCompartment)                                            \
    F(Child, BarGraph, 8, TAVIKBarGraphCompartment)

// The plain form of a counted list: tag 0 holds the number and tag 1 the entries. The 16-bit count
// can name at most 65535 entries, and it is lowered further to the entry records that are present.
#define LUMORA_FIELDS_TAVIKJournalCompartment(F)                                                             \
    F(Count16, EntryCount, 0, 1)                                                                             \
    F(Child, Entry, 1, TAVIKJournalEntryCompartment)

// The snapshot comes back as a ZImage, which holds the path of a file in the image cache and not
// the picture data. The caller owns that object through its unique_ptr. Date is a text like the
// title and the notes, so it has to be parsed before dates can be compared.
#define LUMORA_FIELDS_TAVIKJournalEntryCompartment(F)                                                        \
    F(Image, Snapshot, 0, 0)                                                                                 \
    F(String, Title, 1, 0)                                                                                   \
    F(String, Date, 2, 0)                                                                                    \
    F(String, Notes, 3, 0)

// The unsigned count is widened to 64 bits before it is compared with the records present. A
// stored 4294967295 with two image records therefore gives 2, and does not turn negative on the
// way.
#define LUMORA_FIELDS_TAVIKCapturedImageManagerCompartment(F)                                                \
    F(CountU32, ImageCount, 0, 1)                                                                            \
    F(Child, Image, 1, TAVIKCapturedImageCompartment)

// In the first entry the kind and the accessor name are the same word: the first column chooses
// the reader, the second only names the accessor. ImageId is a stored number, and need not match
// the occurrence at which the image is found, so look an image up by reading the ids.
#define LUMORA_FIELDS_TAVIKCapturedImageCompartment(F)                                                       \
    F(Image, Image, 0, 0)                                                                                    \
    F(String, Name, 1, 0)                                                                                    \
    F(Int32, ImageId, 2, 0)

// Tags begin at 11, so none of the low tags used elsewhere applies. Measurement opens the short
// data properties and not the full measurement class, although the experiment data uses the same
// accessor name for that one. HasSelection is a number and not a Bool, and the selection it
// announces is a separate record that may fail to read on its own.
#define LUMORA_FIELDS_KERNELDataBundleCompartment(F)                                                         \
    F(Count16, MeasurementCount, 11, 12)                                                                     \
    F(Child, Measurement, 12, ZDataPropertiesCompartment)                                                    \
    F(UInt32, HasSelection, 13, 0)                                                                           \
    F(Child, Selection, 14, ZDataSelectionCompartment)

// RunNumber is signed here but unsigned in the data list and the run properties. A negative value
// must be handled before comparing: -1 turned into an unsigned number is 4294967295 and matches no
// ordinary run. StandardMeasurementId is likewise wider here than the 16-bit field in the general
// data.
#define LUMORA_FIELDS_ZDataPropertiesCompartment(F)                                                          \
    F(Int32, SourceKey, 1, 0)                                                                                \
    F(String, FullName, 2, 0)                                                                                \
    F(Int32, RunNumber, 3, 0)                                                                                \
    F(Int32, StandardMeasurementId, 4, 0)                                                                    \
    F(Int32, UnitId, 5, 0)

// StartValues and EndValues share one class, and their tag alone tells them apart: 5 opens the
// start and 6 the end. FirstIndex and LastIndex are unsigned and stored independently, so nothing
// in the reading ensures that the first is not above the last.
#define LUMORA_FIELDS_ZDataSelectionCompartment(F)                                                           \
    F(Int32, Reserved0, 0, 0)                                                                                \
    F(Bool, Reserved1, 1, 0)                                                                                 \
    F(Bool, Reserved2, 2, 0)                                                                                 \
    F(UInt32, FirstIndex, 3, 0)                                                                              \
    F(UInt32, LastIndex, 4, 0)                                                                               \
    F(Child, StartValues, 5, ZDataVectorCompartment)                                                         \
    F(Child, EndValues, 6, ZDataVectorCompartment)

// The elements are tagged values read straight from tag 1 at successive occurrences, with no child
// compartment to open. A value without a number still counts as a record: two records, one of them
// with flags 0, give a ValueCount of 2, and the HasValue flag then decides which can be used.
#define LUMORA_FIELDS_ZDataVectorCompartment(F)                                                              \
    F(CountU32, ValueCount, 0, 1)                                                                            \
    F(Tagged, Value, 1, 0)

// Used for a single graph and again for each graph of the multi-axis display, so a change here
// reaches both. Tags 7 to 9 have no entry. None of the children has a count, so RecordsOf gives
// the number stored, for example for annotations under tag 12. The fit renderer and the
// coordinates, statistics and slope tools also contain annotations, separate from those.
#define LUMORA_FIELDS_TAVIKLineGraphCompartment(F)                                                           \
    F(Bool, ShowStatistics, 0, 0)                                                                            \
    F(Double, XMinimum, 1, 0)                                                                                \
    F(Double, XMaximum, 2, 0)                                                                                \
    F(Double, YMinimum, 3, 0)                                                                                \
    F(Double, YMaximum, 4, 0)                                                                                \
    F(UInt32, ActiveRun, 5, 0)                                                                               \
    F(Int32, BackgroundMode, 6, 0)                                                                           \
    F(Child, CurveFit, 10, TAVIKCurveFitCompartment)                                                         \
    F(Child, CurveFitRenderer, 11, TAVIKCurveFitRendererCompartment)                                         \
    F(Child, Annotation, 12, TAVIKDataAnnotationCompartment)                                                 \
    F(Child, Prediction, 13, TAVIKPredictionCompartment)                                                     \
    F(Child, CoordinatesTool, 14, TAVIKCoordinatesToolCompartment)                                           \
    F(Child, StatisticsTool, 15, TAVIKStatisticsToolCompartment)                                             \
    F(Child, SlopeTool, 16, TAVIKSlopeToolCompartment)

// ActiveAxis sits at tag 1 between the count and the graphs, so the element tag is 2. With 1 in
// the extra column, the single ActiveAxis record would cap a count of 3 to 1 and hide two graphs.
#define LUMORA_FIELDS_TAVIKLineGraphMultiYCompartment(F)                                                     \
    F(Count16, GraphCount, 0, 2)                                                                             \
    F(UInt32, ActiveAxis, 1, 0)                                                                              \
    F(Child, Graph, 2, TAVIKLineGraphCompartment)

// Tags 0 to 5 match those of the line graph in kind and meaning, but the layouts part after that.
// Tag 12 is a Bool here and an annotation there, while the annotation of a bar graph is tag 15.
// Code shared by the two graphs must therefore stop at tag 5. Axes and Renderer open classes
// without fields.
#define LUMORA_FIELDS_TAVIKBarGraphCompartment(F)                                                            \
    F(Bool, ShowStatistics, 0, 0)                                                                            \
    F(Double, XMinimum, 1, 0)                                                                                \
    F(Double, XMaximum, 2, 0)                                                                                \
    F(Double, YMinimum, 3, 0)                                                                                \
    F(Double, YMaximum, 4, 0)                                                                                \
    F(UInt32, ActiveRun, 5, 0)                                                                               \
    F(Child, Axes, 7, TAVIKLineGraphAxesCompartment)                                                         \
    F(Bool, StatisticsToolActive, 12, 0)                                                                     \
    F(UInt32, SelectedStatistics, 13, 0)                                                                     \
    F(Bool, ShowBarValues, 14, 0)                                                                            \
    F(Child, Annotation, 15, TAVIKDataAnnotationCompartment)                                                 \
    F(Child, Renderer, 16, TAVIKDataRendererCompartment)                                                     \
    F(UInt32, PreferredActiveSets, 17, 0)

// The same two fields as in the table, kept as a class of its own because the display opens each
// under a different tag. SelectedStatistics is signed here, while the bar graph and the statistics
// tool store it unsigned, so a shared variable needs a conversion.
#define LUMORA_FIELDS_TAVIKDigitsCompartment(F)                                                              \
    F(Bool, ShowStatistics, 0, 0)                                                                            \
    F(Int32, SelectedStatistics, 1, 0)

// Begins with the two fields of the digits display and adds the scale. RangeSpecified is stored
// apart from the limits, so a limit that reads well does not show that a range was set. Here the
// minimum comes first, at tag 4, unlike in the unit properties.
#define LUMORA_FIELDS_TAVIKMeterCompartment(F)                                                               \
    F(Bool, ShowStatistics, 0, 0)                                                                            \
    F(Int32, SelectedStatistics, 1, 0)                                                                       \
    F(Int32, MeterStyle, 2, 0)                                                                               \
    F(Bool, RangeSpecified, 3, 0)                                                                            \
    F(Double, DisplayMinimum, 4, 0)                                                                          \
    F(Double, DisplayMaximum, 5, 0)

// Identical to the digits fields in tag and kind, yet reached through tag 0 of the display instead
// of tag 2. The values shown in the table are not among these settings; the item names its
// measurements in the data bundle beside the display.
#define LUMORA_FIELDS_TAVIKTableCompartment(F)                                                               \
    F(Bool, ShowStatistics, 0, 0)                                                                            \
    F(Int32, SelectedStatistics, 1, 0)

// The words lie one level down: tag 1 opens the text element, and tag 6 in that element holds the
// contents. Tag 0 has no entry here.
#define LUMORA_FIELDS_TAVIKTextDisplayCompartment(F) F(Child, Text, 1, ZStaticTextElementCompartment)

// Holds its picture directly, unlike the video display, which has an ImageId and no image field.
// Each occurrence read hands the caller a ZImage to own.
#define LUMORA_FIELDS_TAVIKImageDisplayCompartment(F) F(Image, Picture, 0, 0)

// Contains no image field: ImageId is a number, and the captured images are kept in the workbook's
// own list. PanX and PanY are signed, so an offset can go either way. The annotation sets are
// counted by tag 5 over the records of tag 6, and each set has an ImageId of its own.
#define LUMORA_FIELDS_TAVIKVideoDisplayCompartment(F)                                                        \
    F(Int32, CameraReference, 0, 0)                                                                          \
    F(Int32, ImageId, 1, 0)                                                                                  \
    F(Double, Zoom, 2, 0)                                                                                    \
    F(Int32, PanX, 3, 0)                                                                                     \
    F(Int32, PanY, 4, 0)                                                                                     \
    F(CountU32, AnnotationSetCount, 5, 6)                                                                    \
    F(Child, AnnotationSet, 6, TAVIKImageAnnotationsCompartment)

// Two lists of the same class stand side by side, each with its own pair of tags: 3 counts the
// records of 4, and 5 counts those of 6. Keep the pairs apart: capping the text count by tag 4
// would turn five text annotations into two when only two measurement annotations are stored.
#define LUMORA_FIELDS_TAVIKImageAnnotationsCompartment(F)                                                    \
    F(Int32, ImageId, 0, 0)                                                                                  \
    F(Image, Overlay, 1, 0)                                                                                  \
    F(Double, ConversionFactor, 2, 0)                                                                        \
    F(CountU32, MeasurementAnnotationCount, 3, 4)                                                            \
    F(Child, MeasurementAnnotation, 4, TAVIKImageAnnotationCompartment)                                      \
    F(CountU32, TextAnnotationCount, 5, 6)                                                                   \
    F(Child, TextAnnotation, 6, TAVIKImageAnnotationCompartment)                                             \
    F(String, UnitName, 7, 0)                                                                                \
    F(UInt32, DisplayPrecision, 8, 0)

// Serves both lists of an annotation set. No field in this class tells whether a record is a
// measurement or a text annotation; that is known only from the parent tag it was opened under, so
// a caller has to keep it. The end points are whole numbers, stored as four separate records.
#define LUMORA_FIELDS_TAVIKImageAnnotationCompartment(F)                                                     \
    F(String, Text, 0, 0)                                                                                    \
    F(Colour, Colour, 1, 0)                                                                                  \
    F(Int32, StartX, 2, 0)                                                                                   \
    F(Int32, StartY, 3, 0)                                                                                   \
    F(Int32, EndX, 4, 0)                                                                                     \
    F(Int32, EndY, 5, 0)

// Has no fields but must exist, as the class list names this class and an expansion over its
// fields would otherwise meet an undefined macro. The bar graph opens it under tag 7.
#define LUMORA_FIELDS_TAVIKLineGraphAxesCompartment(F)
// Also empty for the same reason, and opened by the bar graph under tag 16. An empty list still
// leaves the inherited reads, such as RecordsOf, available to the class.
#define LUMORA_FIELDS_TAVIKDataRendererCompartment(F)

// TermCount and VariableCount are plain Int32 fields and not capped counts, since no element tag
// is listed for them. A negative or very large stored number thus reaches the caller unchanged and
// needs a check before it bounds a loop or an allocation. Tags 6 to 9 and 11 have no entry.
#define LUMORA_FIELDS_TAVIKCurveFitCompartment(F)                                                            \
    F(UInt32, DataIndex, 0, 0)                                                                               \
    F(Int32, FitMode, 1, 0)                                                                                  \
    F(Int32, FitType, 2, 0)                                                                                  \
    F(Bool, ApplyXOffset, 3, 0)                                                                              \
    F(Bool, ShowDeviations, 4, 0)                                                                            \
    F(Int32, TermCount, 5, 0)                                                                                \
    F(Int32, VariableCount, 10, 0)                                                                           \
    F(Bool, UserGuess, 12, 0)                                                                                \
    F(Bool, ShowVariable, 13, 0)                                                                             \
    F(Int32, AngleMode, 14, 0)

// The fit settings and their label are stored apart: the line graph keeps the fit under tag 10 and
// this record under tag 11. Reading one does not read the other.
#define LUMORA_FIELDS_TAVIKCurveFitRendererCompartment(F)                                                    \
    F(Child, Annotation, 0, TAVIKDataAnnotationCompartment)

// A point is made of two parallel records: PointX under tag 2 and PointY under tag 3, joined by
// using the same occurrence for both. The cap looks at tag 2 alone, so with three X records and
// two Y records the count is 3. Check the status of each PointY read before using the pair.
#define LUMORA_FIELDS_TAVIKPredictionCompartment(F)                                                          \
    F(CountU32, PointCount, 1, 2)                                                                            \
    F(Double, PointX, 2, 0)                                                                                  \
    F(Double, PointY, 3, 0)

// Has the same single entry as the fit renderer, an annotation under tag 0, but is a different
// class under a different tag of the line graph. The position it refers to is found in the
// annotation's own fields.
#define LUMORA_FIELDS_TAVIKCoordinatesToolCompartment(F)                                                     \
    F(Child, Annotation, 0, TAVIKDataAnnotationCompartment)

// LockedBundleIndex and LockedPoint appear here under tags 1 and 2 and again in the annotation
// under 812 and 813. These are separate records in separate compartments, so a reader must choose
// the level it needs and not assume that the two agree.
#define LUMORA_FIELDS_TAVIKSlopeToolCompartment(F)                                                           \
    F(Child, Annotation, 0, TAVIKDataAnnotationCompartment)                                                  \
    F(UInt32, LockedBundleIndex, 1, 0)                                                                       \
    F(UInt32, LockedPoint, 2, 0)

// The annotation is under tag 11 here, not tag 0 as in the slope and coordinates tools, so the
// tools cannot share one tag for it. SelectedStatistics is a single unsigned number under tag 12,
// and not a count of records.
#define LUMORA_FIELDS_TAVIKStatisticsToolCompartment(F)                                                      \
    F(Child, Annotation, 11, TAVIKDataAnnotationCompartment)                                                 \
    F(UInt32, SelectedStatistics, 12, 0)                                                                     \
    F(Bool, ShowArea, 13, 0)

// Shared by six parents: the line graph, the bar graph, the fit renderer and the three tools, each
// with its own tag. Its tags fall into three bands: 1 for the text, 701 to 715 for the box with
// its colours, anchor and line, and 801 to 815 for the data it refers to. TextBounds is a
// whole-number rectangle, while the region and location are doubles, so they must not be mixed
// without conversion. LockedOn is stored apart from the two indices after it.
#define LUMORA_FIELDS_TAVIKDataAnnotationCompartment(F)                                                      \
    F(Child, Text, 1, ZStaticTextElementCompartment)                                                         \
    F(Bool, Reserved701, 701, 0)                                                                             \
    F(Bool, Reserved702, 702, 0)                                                                             \
    F(Bool, Reserved703, 703, 0)                                                                             \
    F(Bool, Reserved704, 704, 0)                                                                             \
    F(Bool, Reserved705, 705, 0)                                                                             \
    F(Bool, Reserved706, 706, 0)                                                                             \
    F(Int32, Reserved707, 707, 0)                                                                            \
    F(Int32, Reserved708, 708, 0)                                                                            \
    F(Int32, Reserved709, 709, 0)                                                                            \
    F(Int32, Reserved710, 710, 0)                                                                            \
    F(Rect, TextBounds, 711, 0)                                                                              \
    F(Colour, ActiveColour, 712, 0)                                                                          \
    F(Colour, InactiveColour, 713, 0)                                                                        \
    F(Child, AnchorPoint, 714, ZAnchorPointCompartment)                                                      \
    F(Child, ConnectingLine, 715, ZConnectingLineCompartment)                                                \
    F(Bool, SelectedRegion, 801, 0)                                                                          \
    F(Double, TopLeftX, 802, 0)                                                                              \
    F(Double, TopLeftY, 803, 0)                                                                              \
    F(Double, BottomRightX, 804, 0)                                                                          \
    F(Double, BottomRightY, 805, 0)                                                                          \
    F(Double, LocationX, 806, 0)                                                                             \
    F(Double, LocationY, 807, 0)                                                                             \
    F(Bool, AutoUpdate, 808, 0)                                                                              \
    F(Bool, AppendSetName, 809, 0)                                                                           \
    F(Bool, AppendUnit, 810, 0)                                                                              \
    F(Bool, LockedOn, 811, 0)                                                                                \
    F(UInt32, LockedBundleIndex, 812, 0)                                                                     \
    F(UInt32, LockedPoint, 813, 0)                                                                           \
    F(UInt32, FirstSelected, 814, 0)                                                                         \
    F(UInt32, LastSelected, 815, 0)

// Opened under tag 714 of an annotation; tags begin at 1. Bounds is a whole-number QRect while the
// hotspot is a pair of doubles, so taking the hotspot from the rectangle would lose its fraction.
// ActiveColour has the annotation's field name but a tag and record of its own.
#define LUMORA_FIELDS_ZAnchorPointCompartment(F)                                                             \
    F(Int32, Size, 1, 0)                                                                                     \
    F(Int32, Appearance, 2, 0)                                                                               \
    F(Colour, ActiveColour, 3, 0)                                                                            \
    F(Int32, TargetPenWidth, 4, 0)                                                                           \
    F(Bool, ReferenceLines, 5, 0)                                                                            \
    F(Bool, Resizable, 6, 0)                                                                                 \
    F(Rect, Bounds, 7, 0)                                                                                    \
    F(Double, HotspotX, 8, 0)                                                                                \
    F(Double, HotspotY, 9, 0)

// The order of the two ends changes within the list: names and caps put the origination first, but
// the coordinates put the termination first, at 6 and 7, before the origination at 8 and 9. The
// movable flags also begin with the termination. Swapped tags would still read well and draw the
// line backwards. Tags 10 to 13 have no entry.
#define LUMORA_FIELDS_ZConnectingLineCompartment(F)                                                          \
    F(UInt32, Thickness, 0, 0)                                                                               \
    F(Int32, OriginationName, 1, 0)                                                                          \
    F(Int32, TerminationName, 2, 0)                                                                          \
    F(Int32, OriginationCap, 3, 0)                                                                           \
    F(Int32, TerminationCap, 4, 0)                                                                           \
    F(Colour, Reserved5, 5, 0)                                                                               \
    F(Int32, TerminationX, 6, 0)                                                                             \
    F(Int32, TerminationY, 7, 0)                                                                             \
    F(Int32, OriginationX, 8, 0)                                                                             \
    F(Int32, OriginationY, 9, 0)                                                                             \
    F(Bool, TerminationMovable, 14, 0)                                                                       \
    F(Bool, OriginationMovable, 15, 0)                                                                       \
    F(Bool, SegmentOnlyMovable, 16, 0)

// The leaf that holds the visible text, opened under tag 1 by both the text display and the
// annotation. Contents is an ordinary string record under tag 6. The three colours are reserved,
// so the border flag, the bounds and the contents are what has an effect here.
#define LUMORA_FIELDS_ZStaticTextElementCompartment(F)                                                       \
    F(Bool, ShowBorder, 0, 0)                                                                                \
    F(Bool, Reserved1, 1, 0)                                                                                 \
    F(Rect, Bounds, 2, 0)                                                                                    \
    F(Colour, Reserved3, 3, 0)                                                                               \
    F(Colour, Reserved4, 4, 0)                                                                               \
    F(Colour, Reserved5, 5, 0)                                                                               \
    F(String, Contents, 6, 0)
