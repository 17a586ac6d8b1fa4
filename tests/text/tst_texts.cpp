// Number and date-time texts: the general number text, "0.##", UnixTimeToDate and the locale's
// date-time text.

#include "testmain.h"
#include "text/datetimetext.h"
#include "text/numbertext.h"
#include "text/stamptext.h"

#include <QTest>

#include <array>
#include <cmath>
#include <limits>

namespace {
// Shared locales for the data rows below: the German rows expect a comma as the decimal separator
// and no grouping, and the US row expects the locale's own short date-time form.
const QLocale german(QLocale::German, QLocale::Germany);
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
} // namespace

// Declared as a metatype so StampTextCheck can serve as a QTest column and be read back with
// QFETCH in readStampText.
Q_DECLARE_METATYPE(StampTextCheck)

class TextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // These rows expect at most 15 significant digits. For example, 1.0 / 3 gives fifteen threes,
    // and the 16-digit 1234567890123456 switches to exponent form as 1.23456789012346e+15. The
    // value 0.1 + 0.2, which a double holds slightly above 0.3, reads "0.3". Minus zero loses its
    // sign, and very small values use an exponent with at least two digits.
    void generalText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        const QLocale c = QLocale::c();
        QTest::newRow("0") << c << 0.0 << QStringLiteral("0");
        QTest::newRow("-0") << c << -0.0 << QStringLiteral("0");
        QTest::newRow("8") << c << 8.0 << QStringLiteral("8");
        QTest::newRow("-2") << c << -2.0 << QStringLiteral("-2");
        QTest::newRow("7.35") << c << 7.35 << QStringLiteral("7.35");
        QTest::newRow("0.1 + 0.2") << c << 0.1 + 0.2 << QStringLiteral("0.3");
        // The product is not exactly 58.87 as a double. The row checks that the 15-digit rounding
        // hides that error.
        QTest::newRow("58.87 held inexactly")
            << c << 1000.0 * 1000.0 * 5.887e-05 << QStringLiteral("58.87");
        QTest::newRow("15 digits") << c << 1.0 / 3 << QStringLiteral("0.333333333333333");
        QTest::newRow("15 integer digits")
            << c << 123456789012345.0 << QStringLiteral("123456789012345");
        QTest::newRow("rounded to 15 digits")
            << c << 1234567890123456.0 << QStringLiteral("1.23456789012346e+15");
        QTest::newRow("clock") << c << 1550069568.0 << QStringLiteral("1550069568");
        QTest::newRow("u32 max") << c << 4294967295.0 << QStringLiteral("4294967295");
        QTest::newRow("small") << c << 0.0001 << QStringLiteral("0.0001");
        QTest::newRow("very small") << c << 1e-7 << QStringLiteral("1e-07");
        QTest::newRow("no thousands separator")
            << german << 1234567.5 << QStringLiteral("1234567,5");
        QTest::newRow("German separator") << german << -7.35 << QStringLiteral("-7,35");
        QTest::newRow("German exponent") << german << 2.5e-7 << QStringLiteral("2,5e-07");
    }
    // Each row is checked twice, so the QString form and the buffer form must agree. The buffer is
    // built with the byte count n, so it needs no terminating zero.
    void generalText() {
        QFETCH(QLocale, locale);
        QFETCH(double, value);
        QFETCH(QString, expected);
        const NumberText text(locale);
        QCOMPARE(text.general(value), expected);
        // The buffer form writes the same UTF-8 bytes.
        char buffer[NumberText::maxLength];
        const std::size_t n = text.writeGeneral(buffer, value);
        QCOMPARE(QString::fromUtf8(buffer, static_cast<qsizetype>(n)), expected);
    }

    // The "0.##" form keeps at most two decimals and drops trailing zeros. It always keeps the
    // decimal separator, so 24 reads "24.". The 1.005 and 2.675 rows are held just below the half
    // in binary, yet they are expected to round away from zero.
    void twoDecimals_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        const QLocale c = QLocale::c();
        QTest::newRow("24") << c << 24.0 << QStringLiteral("24.");
        QTest::newRow("-62") << c << -62.0 << QStringLiteral("-62.");
        QTest::newRow("11.5477") << c << 11.5477 << QStringLiteral("11.55");
        // A value that rounds to zero loses its sign (-0.004 reads "0."), while -0.005 rounds to
        // -0.01 and keeps it.
        QTest::newRow("-52.105 rounds away") << c << -52.105 << QStringLiteral("-52.11");
        QTest::newRow("1.005 rounds away") << c << 1.005 << QStringLiteral("1.01");
        QTest::newRow("2.675 rounds away") << c << 2.675 << QStringLiteral("2.68");
        // Rounding can carry into a new integer digit: 99.999 becomes 100.00, and with its zeros
        // dropped it reads "100.".
        QTest::newRow("99.999 carries") << c << 99.999 << QStringLiteral("100.");
        QTest::newRow("-99.999 carries") << c << -99.999 << QStringLiteral("-100.");
        QTest::newRow("9.995 carries") << c << 9.995 << QStringLiteral("10.");
        QTest::newRow("0") << c << 0.0 << QStringLiteral("0.");
        QTest::newRow("-0") << c << -0.0 << QStringLiteral("0.");
        QTest::newRow("0.004") << c << 0.004 << QStringLiteral("0.");
        QTest::newRow("-0.004 has no sign") << c << -0.004 << QStringLiteral("0.");
        QTest::newRow("0.005") << c << 0.005 << QStringLiteral("0.01");
        QTest::newRow("-0.005") << c << -0.005 << QStringLiteral("-0.01");
        QTest::newRow("0.0004") << c << 0.0004 << QStringLiteral("0.");
        QTest::newRow("0.05") << c << 0.05 << QStringLiteral("0.05");
        QTest::newRow("0.5") << c << 0.5 << QStringLiteral("0.5");
        QTest::newRow("0.125") << c << 0.125 << QStringLiteral("0.13");
        QTest::newRow("58.87 held inexactly")
            << c << 1000.0 * 1000.0 * 5.887e-05 << QStringLiteral("58.87");
        // Worked value: 2048 * -13.352 = -27344.896, and minus 22300 gives -49644.896. That rounds
        // to -49644.90, and dropping the trailing zero leaves "-49644.9".
        QTest::newRow("doppler") << c << 2048 * -13.352 - 22300 << QStringLiteral("-49644.9");
        QTest::newRow("no thousands separator") << c << 1234567.891 << QStringLiteral("1234567.89");
        QTest::newRow("20 integer digits") << c << 1e20 << QStringLiteral("100000000000000000000.");
        // 1e20 still fits the fixed form, with 21 digits and the separator. 1e300 does not, so the
        // general text "1e+300" is expected instead.
        QTest::newRow("huge falls back") << c << 1e300 << QStringLiteral("1e+300");
        QTest::newRow("German 24") << german << 24.0 << QStringLiteral("24,");
        QTest::newRow("German 11.5477") << german << 11.5477 << QStringLiteral("11,55");
        QTest::newRow("German -0.005") << german << -0.005 << QStringLiteral("-0,01");
    }
    void twoDecimals() {
        QFETCH(QLocale, locale);
        QFETCH(double, value);
        QFETCH(QString, expected);
        const NumberText text(locale);
        QCOMPARE(text.twoDecimals(value), expected);
        char buffer[NumberText::maxLength];
        const std::size_t n = text.writeTwoDecimals(buffer, value);
        QCOMPARE(QString::fromUtf8(buffer, static_cast<qsizetype>(n)), expected);
    }

    // An 8-byte array is too short for "0.333333333333333" (17 bytes) and for "-1234567.89" (11
    // bytes). Each write must then report 0 bytes written.
    void shortBufferWritesNothing() {
        char small[8] = {};
        const NumberText text(QLocale::c());
        QCOMPARE(text.writeGeneral(small, 1.0 / 3), std::size_t{0});
        QCOMPARE(text.writeTwoDecimals(small, -1234567.891), std::size_t{0});
    }

    // Dates exist only for whole seconds from -2^31 to 2^31 - 1. Fractions round half to even, so
    // 0.5 gives 0, 1.5 gives 2, and 2147483647.5 gives 2^31, which is out of range. NaN and
    // infinity give no date.
    void unixTimeToDate_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected"); // ISO text in UTC, "" for an empty value
        QTest::newRow("epoch") << 0.0 << QStringLiteral("1970-01-01T00:00:00");
        QTest::newRow("clock") << 1550069568.0 << QStringLiteral("2019-02-13T14:52:48");
        QTest::newRow("2^31 - 1") << 2147483647.0 << QStringLiteral("2038-01-19T03:14:07");
        QTest::newRow("2^31") << 2147483648.0 << QString();
        QTest::newRow("u32 max") << 4294967295.0 << QString();
        QTest::newRow("rounds down") << 2147483647.4 << QStringLiteral("2038-01-19T03:14:07");
        QTest::newRow("half to even, past 2^31") << 2147483647.5 << QString();
        QTest::newRow("half to even, 0.5") << 0.5 << QStringLiteral("1970-01-01T00:00:00");
        QTest::newRow("half to even, 1.5") << 1.5 << QStringLiteral("1970-01-01T00:00:02");
        QTest::newRow("before 1970") << -1.0 << QStringLiteral("1969-12-31T23:59:59");
        QTest::newRow("-2^31") << -2147483648.0 << QStringLiteral("1901-12-13T20:45:52");
        QTest::newRow("below -2^31") << -2147483649.0 << QString();
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QString();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QString();
    }
    void unixTimeToDate() {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        const std::optional<QDateTime> date = UnixTimeToDate(seconds);
        // Only the first 19 characters, "yyyy-MM-ddTHH:mm:ss", are compared, so any zone suffix of
        // the ISO text is left out.
        QCOMPARE(date ? date->toString(Qt::ISODate).left(19) : QString(), expected);
        if (date) // no time-zone shift: the clock is plain UTC seconds
            QCOMPARE(date->toSecsSinceEpoch(), static_cast<qint64>(std::nearbyint(seconds)));
    }

    // The C locale shows "d MMM yyyy HH:mm:ss" and drops the time at midnight. Worked check:
    // 1550069568 minus 14:52:48 (53568 s) is 1550016000, which reads "13 Feb 2019" alone, while
    // one second later the time returns. 2^31 has no date and gives an empty text.
    void dateTimeText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        const QLocale c = QLocale::c();
        QTest::newRow("C") << c << 1550069568.0 << QStringLiteral("13 Feb 2019 14:52:48");
        QTest::newRow("C midnight: date alone")
            << c << 1550016000.0 << QStringLiteral("13 Feb 2019");
        QTest::newRow("C one second after")
            << c << 1550016001.0 << QStringLiteral("13 Feb 2019 00:00:01");
        QTest::newRow("empty value") << c << 2147483648.0 << QString();
        QTest::newRow("German") << german << 1550069568.0 << QStringLiteral("13.02.19 14:52:48");
        QTest::newRow("US, no zone name")
            << usEnglish << 1550069568.0 << QStringLiteral("2/13/19 2:52:48 PM");
    }
    void dateTimeText() {
        QFETCH(QLocale, locale);
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DateTimeText(locale).fromUnixTime(seconds), expected);
    }

    // Stamps are exactly "yyyy-MM-dd HH:mm:ss" for the years 0000 through 9999. One second outside
    // either end gives no text.
    void stampText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text"); // "" when there is no text for these seconds
        QTest::newRow("1970") << qint64{0} << QStringLiteral("1970-01-01 00:00:00");
        QTest::newRow("2019") << qint64{1550061296} << QStringLiteral("2019-02-13 12:34:56");
        QTest::newRow("leap day") << qint64{1583020799} << QStringLiteral("2020-02-29 23:59:59");
        QTest::newRow("before 1970") << qint64{-1} << QStringLiteral("1969-12-31 23:59:59");
        QTest::newRow("first second of year 0")
            << qint64{-62167219200} << QStringLiteral("0000-01-01 00:00:00");
        QTest::newRow("before year 0") << qint64{-62167219201} << QString();
        QTest::newRow("last second of 9999")
            << qint64{253402300799} << QStringLiteral("9999-12-31 23:59:59");
        QTest::newRow("year 10000") << qint64{253402300800} << QString();
    }
    void stampText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        std::array<char, stampTextLength> out;
        // The array is prefilled with 'x' so a refused write can be seen to leave every byte
        // untouched.
        out.fill('x');
        const bool written = writeStampText(seconds, out);
        QCOMPARE(written, !text.isEmpty());
        QCOMPARE(QString::fromLatin1(out.data(), 19),
                 written ? text : QStringLiteral("xxxxxxxxxxxxxxxxxxx"));
        if (!written)
            return;
        // Each written text must read back to the same seconds, which checks writeStampText and
        // readStampText against each other.
        std::int64_t back = 0;
        QCOMPARE(::readStampText(text.toStdString(), back), StampTextCheck::Ok);
        QCOMPARE(back, seconds);
    }

    // NoSuchTime is expected for text in the exact form that names an impossible moment: February
    // 29 of 2019, month 13 or 0, April 31, hour 24, or minute or second 60. NotTheForm is expected
    // for any other layout: a 'T' separator, fractions, unpadded fields, a doubled or leading
    // space, a sign, or empty text.
    void readStampText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<StampTextCheck>("check");
        auto row = [](const char* text, StampTextCheck check) {
            QTest::newRow(text) << QString::fromLatin1(text) << check;
        };
        row("2019-02-13 12:34:56", StampTextCheck::Ok);
        row("2020-02-29 00:00:00", StampTextCheck::Ok);
        row("2019-02-29 00:00:00", StampTextCheck::NoSuchTime);
        row("2019-13-01 00:00:00", StampTextCheck::NoSuchTime);
        row("2019-00-01 00:00:00", StampTextCheck::NoSuchTime);
        row("2019-04-31 00:00:00", StampTextCheck::NoSuchTime);
        row("2019-02-13 24:00:00", StampTextCheck::NoSuchTime);
        row("2019-02-13 12:60:00", StampTextCheck::NoSuchTime);
        row("2019-02-13 12:34:60", StampTextCheck::NoSuchTime);
        row("2019-02-13T12:34:56", StampTextCheck::NotTheForm);
        row("2019-02-13 12:34:56.789", StampTextCheck::NotTheForm);
        row("2019-2-13 12:34:56", StampTextCheck::NotTheForm);
        row("2019-02-13  12:34:5", StampTextCheck::NotTheForm);
        row("+019-02-13 12:34:56", StampTextCheck::NotTheForm);
        row(" 2019-02-13 12:34:5", StampTextCheck::NotTheForm);
        row("", StampTextCheck::NotTheForm);
    }
    void readStampText() {
        QFETCH(QString, text);
        QFETCH(StampTextCheck, check);
        // The output starts at -7 so a failed read can be seen to leave it unchanged.
        std::int64_t seconds = -7;
        QCOMPARE(::readStampText(text.toStdString(), seconds), check);
        if (check != StampTextCheck::Ok)
            QCOMPARE(seconds, std::int64_t{-7});
    }

    // No value gives an empty text, the same as the out-of-range rows of dateTimeText_data.
    void emptyValueText() { QCOMPARE(DateTimeText(QLocale::c()).text(std::nullopt), QString()); }
};

SAVREL3_TEST_MAIN(TextsTest)
#include "tst_texts.moc"
