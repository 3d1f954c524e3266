#include "core/format/FormattingState.h"

#include "core/format/ZTimeFormatter.h"

namespace {

QDateTime Utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

TEST_F(FormattingTest, PatternFields)
{
    struct Case
    {
        const char* pattern;
        QDateTime t;
        const char* expected;
    } cases[] = {
        {"MM/dd/yyyy hh:mm:ss", Utc(2024, 3, 5, 14, 7, 9), "03/05/2024 14:07:09"},
        {"MM/dd/yyyy hh:mm:ss a", Utc(2024, 3, 5, 14, 7, 9), "03/05/2024 02:07:09 !pm!"},
        {"d.M.yy H:m", Utc(2024, 3, 5, 4, 7, 9), "5.3.24 4:7"},
        {"ddddd", Utc(2024, 3, 5, 0, 0, 0), "!Tuesday!5"},
        {"ddd MMM MMMM", Utc(2024, 3, 7, 0, 0, 0), "!Thur !Mar! !March!"},
        {"dddd", Utc(2024, 3, 7, 0, 0, 0), "!Thursday"},
        {"hh:mm a A", Utc(2024, 3, 5, 0, 0, 0), "00:00 !am! !AM!"},
        {"h:mm a A", Utc(2024, 3, 5, 12, 0, 0), "12:00 !pm! !PM!"},
        {"HH:mm:ss", Utc(2024, 3, 5, 23, 59, 58), "23:59:58"},
        {"y yy yyy yyyyy", Utc(2024, 3, 5, 0, 0, 0), "y 24 24y 2024y"},
        {"hhh", Utc(2024, 3, 5, 9, 0, 0), "099"},
        {"'Day' d, xyz", Utc(2024, 3, 5, 0, 0, 0), "'D!am!y' 5, xyz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDateTime(c.t, c.pattern), c.expected) << c.pattern;
    }
    EXPECT_EQ(FormatDateTime(QDateTime(), "yyyy"), "");
}

TEST_F(FormattingTest, NameTablesAreReplacedOnlyWhole)
{
    const QDateTime thursday = Utc(2024, 3, 7, 0, 0, 0);
    SetLongDayNames({"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"});
    SetShortDayNames({"a", "b", "c", "d", "e", "f"});
    SetLongMonthNames({"1", "2", "3"});
    SetShortMonthNames({"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"});
    SetPmText("nachm.");
    EXPECT_EQ(FormatDateTime(thursday, "dddd ddd MMMM MMM"), "Do !Thur !March! Mrz");
    EXPECT_EQ(FormatDateTime(Utc(2024, 3, 7, 13, 0, 0), "h a"), "1 nachm.");
}

TEST_F(FormattingTest, ProgramTimeZoneAppliesToEveryConversion)
{
    SetProgramTimeZoneOffset(-5 * 3600);
    const QDateTime t = FromSecsSinceEpoch(0);
    EXPECT_EQ(GetYear(t), 1969);
    EXPECT_EQ(GetMonth(t), 12);
    EXPECT_EQ(GetDay(t), 31);
    EXPECT_EQ(GetHour(t), 19);
    EXPECT_EQ(GetMinute(t), 0);
    EXPECT_EQ(GetSecond(t), 0);
    EXPECT_EQ(GetDayOfWeek(t), 3);
    EXPECT_EQ(GetDate(t), QDate(1969, 12, 31));
    EXPECT_EQ(ToMSecsSinceEpochInZone(t), 0);
    EXPECT_EQ(FormatDateTime(Utc(2024, 3, 5, 2, 0, 0), "dd HH"), "04 21");
    // An offset beyond what a zone can have leaves the zone as it was.
    SetProgramTimeZoneOffset(100 * 3600);
    EXPECT_EQ(GetHour(FromSecsSinceEpoch(0)), 19);
    EXPECT_EQ(CurrentDateTime().offsetFromUtc(), -5 * 3600);
    EXPECT_FALSE(FromSecsSinceEpoch(INT64_MAX).isValid());
    EXPECT_EQ(FormatDateTime(FromSecsSinceEpoch(INT64_MIN), "yyyy"), "");
}

TEST_F(FormattingTest, PatternListFromTheLocale)
{
    const QStringList& patterns = ZNumberFormatter::SharedDateTimePatterns().mPatterns;
    ASSERT_EQ(patterns.size(), 9);
    EXPECT_EQ(patterns.at(0), "");
    EXPECT_EQ(patterns.at(1), "MM/dd/yyyy hh:mm:ss a");
    EXPECT_EQ(patterns.at(2), "yyyy");
    EXPECT_EQ(patterns.at(3), "MMM");
    EXPECT_EQ(patterns.at(4), "ddd");
    EXPECT_EQ(patterns.at(5), "hh:mm:ss a");
    EXPECT_EQ(patterns.at(6), "MMM yyyy");
    EXPECT_EQ(patterns.at(7), "ddd MM/dd/yyyy");
    EXPECT_EQ(patterns.at(8), "MM/dd/yyyy");

    ZLocaleSettings& locale = ZLocaleSettings::GetInstance();
    locale.SetDateComponentOrder("d_M_yy");
    locale.SetNumericDateSeparator(".");
    locale.SetHoursMinutesSeparator("h");
    locale.Set24HourClock(true);
    ZNumberFormatter::UpdateDateTimeFormatsAndSeparators();
    EXPECT_EQ(patterns.at(1), "d.M.yy HHhmm:ss");
    EXPECT_EQ(patterns.at(8), "d.M.yy");
    EXPECT_EQ(ZNumberFormatter::SharedDateTimePatterns().mHoursMinutesSeparator, "h");
}

TEST_F(FormattingTest, UnusableDateOrdersKeepTheDefaults)
{
    for (const char* order : {"MM_dd", "MM_dd_yyy", "MMM_dd_yyyy", "x_d_yy", "", "M_d_y"}) {
        EXPECT_EQ(BuildDatePattern(order, "/"), "!MM/dd/yy") << order;
        EXPECT_EQ(BuildDateTimePattern(order, "/", false, ":", ":"), "!MM/dd/yy hh:mm:ss a!") << order;
    }
    EXPECT_EQ(BuildDatePattern("yyyy_MM_dd", "-"), "yyyy-MM-dd");
    EXPECT_EQ(BuildDatePattern("D_m_YY", "/"), "d/M/yy");
    EXPECT_EQ(FormatDateTime(Utc(2024, 3, 5, 0, 0, 0), BuildDatePattern("", "/")), "!03/05/24");
}

TEST_F(FormattingTest, ElapsedTimeTexts)
{
    const std::int64_t time = 83456; // 1 min 23.456 s
    ZTimeFormatter always(0, 2);
    EXPECT_EQ(always.FormatElapsed(time), "00:01:23.45");
    EXPECT_EQ(always.FormatElapsed(-time), "-00:01:23.45");
    EXPECT_EQ(always.FormatElapsed(100LL * 3600000), "100:00:00.00");
    ZTimeFormatter optionalHours(1, 2);
    EXPECT_EQ(optionalHours.FormatElapsed(time), "01:23.45");
    EXPECT_EQ(optionalHours.FormatElapsed(3723456), "01:02:03.45");
    EXPECT_EQ(optionalHours.Format(), "01:02:03.45");
    EXPECT_EQ(ZTimeFormatter(1, 3).FormatElapsed(time), "01:23.456");
    EXPECT_EQ(ZTimeFormatter(1, 1).FormatElapsed(time), "01:23.4");
    EXPECT_EQ(ZTimeFormatter(1, 9).FormatElapsed(time), "01:23.456");
    EXPECT_EQ(ZTimeFormatter(0, 2).FormatElapsed(INT64_MIN).left(1), "-");
}

TEST_F(FormattingTest, ElapsedTimeUsesTheSystemLocale)
{
    FixedLocaleProvider provider = GermanProvider();
    provider.mLongTimeFormat = "HH.mm's'ss";
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    EXPECT_EQ(ZTimeFormatter(1, 2).FormatElapsed(83456), "01'23,45");
    provider.mLongTimeFormat = "HH";
    SetLocaleProvider(std::make_unique<FixedLocaleProvider>(provider));
    EXPECT_EQ(ZTimeFormatter(0, 2).FormatElapsed(83456), "000123,45");
}

} // namespace

namespace {

// Runs in a fresh process under ctest: until the page sets an offset, local time applies.
TEST(LocalTimeTest, ConversionsUseLocalTimeUntilAnOffsetIsSet)
{
    if (FromSecsSinceEpoch(0).timeSpec() != Qt::LocalTime) {
        GTEST_SKIP() << "the program time zone was set earlier in this process";
    }
    const QByteArray previous = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "LUM-3");
    EXPECT_EQ(GetHour(FromSecsSinceEpoch(0)), 3);
    EXPECT_EQ(FormatDateTime(FromSecsSinceEpoch(0), "HH:mm"), "03:00");
    SetProgramTimeZoneOffset(3600);
    EXPECT_EQ(GetHour(FromSecsSinceEpoch(0)), 1);
    if (hadZone) {
        qputenv("TZ", previous);
    } else {
        qunsetenv("TZ");
    }
}

} // namespace
