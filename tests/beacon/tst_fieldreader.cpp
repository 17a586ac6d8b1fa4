// The field toolkit: every decoder, CombineBytes and its message, the text helpers and the
// byte buffer's positions.

#include "beacon/fieldreader.h"
#include "bytefixtures.h"
#include "session/telemetrysession.h"
#include "testmain.h"

#include <QTest>

#include <cmath>
#include <numbers>

using namespace fixture;

namespace {
// Places `bytes` at buffer positions p, p+1, ...
ByteBuffer bufferWith(int p, const QByteArray& bytes) {
    // A fresh buffer per call, so bytes from an earlier row never carry into the next one; set()
    // refuses any position outside 1..512, as bufferPositions checks.
    ByteBuffer buffer;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        buffer.set(p + static_cast<int>(i), static_cast<std::uint8_t>(bytes[i]));
    return buffer;
}

// Every decoder under one name, its result widened to a double; nothing for a failure.
std::optional<double> decode(const FieldReader& r, const QString& name, int p) {
    // Turns an optional integer result into optional<double>, keeping an empty result empty, so
    // the 8-bit and bit decoders share one return type with the rest.
    auto widen = [](auto v) -> std::optional<double> {
        if (!v)
            return std::nullopt;
        return static_cast<double>(*v);
    };
    if (name == u"ReadU8")
        return widen(r.ReadU8(p));
    if (name == u"ReadS8")
        return widen(r.ReadS8(p));
    if (name == u"ReadU16BE")
        return r.ReadU16BE(p);
    if (name == u"ReadS16BE")
        return r.ReadS16BE(p);
    if (name == u"ReadU16LE")
        return r.ReadU16LE(p);
    if (name == u"ReadS16LE")
        return r.ReadS16LE(p);
    if (name == u"ReadU32BE")
        return r.ReadU32BE(p);
    if (name == u"ReadS32BE")
        return r.ReadS32BE(p);
    if (name == u"ReadU32LE")
        return r.ReadU32LE(p);
    if (name == u"ReadS32LE")
        return r.ReadS32LE(p);
    if (name == u"ReadU64LE")
        return r.ReadU64LE(p);
    if (name == u"ReadU64BE")
        return r.ReadU64BE(p);
    if (name == u"ReadF32LE")
        return r.ReadF32LE(p);
    if (name == u"ReadF32BE")
        return r.ReadF32BE(p);
    if (name == u"ReadF64LE")
        return r.ReadF64LE(p);
    if (name == u"ReadF64BE")
        return r.ReadF64BE(p);
    if (name.startsWith(u"ReadBit"))
        return widen(r.ReadBit(p, name.mid(7).toInt()));
    // A decoder name missing from this list stops the whole run, so a misspelt row cannot pass by
    // returning nothing.
    qFatal("unknown decoder");
}
} // namespace

// Table-driven tests: each *_data slot adds rows, and the slot of the same name without the suffix
// runs once per row, fetching that row's columns with QFETCH.
class FieldReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoders_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("expected");
        // Keeps each row on one line. Bytes are written as spaced hex text and turned into the
        // QByteArray column by hex.
        auto row = [](const char* tag, const char* decoder, int p, const char* bytes, bool ok,
                      double expected) {
            QTest::newRow(tag) << QString::fromLatin1(decoder) << p << hex(bytes) << ok << expected;
        };
        row("u8", "ReadU8", 30, "80", true, 128);
        row("s8 -128", "ReadS8", 30, "80", true, -128);
        row("s8 127", "ReadS8", 30, "7F", true, 127);
        row("s8 -1", "ReadS8", 30, "FF", true, -1);
        // 0x1234 read big-endian is 4660; the same bytes read little-endian on the next row are
        // 0x3412 = 13330.
        row("u16be", "ReadU16BE", 30, "12 34", true, 4660);
        row("u16le", "ReadU16LE", 30, "12 34", true, 13330);
        // FF FE is -2 when signed and 65534 when unsigned, so the sign comes from the decoder, not
        // from the bytes.
        row("s16be -2", "ReadS16BE", 30, "FF FE", true, -2);
        row("u16be 65534", "ReadU16BE", 30, "FF FE", true, 65534);
        row("s16be min", "ReadS16BE", 30, "80 00", true, -32768);
        row("s16be max", "ReadS16BE", 30, "7F FF", true, 32767);
        row("s16le -2", "ReadS16LE", 30, "FE FF", true, -2);
        // 0x5C642F40 = 1550069568. The LE row below stores the same value with its bytes reversed.
        row("u32be clock", "ReadU32BE", 30, "5C 64 2F 40", true, 1550069568);
        row("u32be max", "ReadU32BE", 30, "FF FF FF FF", true, 4294967295.0);
        row("s32be -1", "ReadS32BE", 30, "FF FF FF FF", true, -1);
        row("u32le clock", "ReadU32LE", 30, "40 2F 64 5C", true, 1550069568);
        // 0x80000000 read as signed is the lowest 32-bit value, -2^31.
        row("s32le min", "ReadS32LE", 30, "00 00 00 80", true, -2147483648.0);
        row("u64le", "ReadU64LE", 30, "01 02 03 04 05 06 07 08", true,
            static_cast<double>(0x0807060504030201ULL));
        row("u64be", "ReadU64BE", 30, "08 07 06 05 04 03 02 01", true,
            static_cast<double>(0x0807060504030201ULL));
        // 2^64 - 1 has no exact double, so widening rounds it up to 2^64, which is the value the
        // comparison expects.
        row("u64le max loses precision", "ReadU64LE", 30, "FF FF FF FF FF FF FF FF", true,
            18446744073709551616.0);
        // IEEE 754 bit patterns: BFC00000 is -1.5, 3F800000 is 1.0, 3FF0000000000000 is 1.0, and
        // 400921FB54442D18 is the double nearest pi.
        row("f32le", "ReadF32LE", 30, "00 00 C0 BF", true, -1.5);
        row("f32be", "ReadF32BE", 30, "3F 80 00 00", true, 1.0);
        row("f64le", "ReadF64LE", 30, "00 00 00 00 00 00 F0 3F", true, 1.0);
        row("f64be", "ReadF64BE", 30, "40 09 21 FB 54 44 2D 18", true, std::numbers::pi);
        row("bit 7 of 80", "ReadBit7", 30, "80", true, 1);
        row("bit 0 of 80", "ReadBit0", 30, "80", true, 0);
        // A5 is 10100101 in binary: bit 0 is 1 and bit 1 is 0.
        row("bit 0 of A5", "ReadBit0", 30, "A5", true, 1);
        row("bit 1 of A5", "ReadBit1", 30, "A5", true, 0);
        // Positions outside 1..512: the integer decoders and ReadBit fail...
        row("u8 at 0", "ReadU8", 0, "", false, 0);
        // 512 is the last valid position, so one past it fails.
        row("u8 at 512", "ReadU8", 512, "2A", true, 42);
        row("u8 at 513", "ReadU8", 513, "", false, 0);
        row("s8 at 0", "ReadS8", 0, "", false, 0);
        // A 16-bit read at 512 would need position 513, so the whole read fails even though 512
        // holds a byte. The next rows fail the same way: they would need 510..513 and 506..513.
        row("u16be over the end", "ReadU16BE", 512, "12", false, 0);
        row("u32le over the end", "ReadU32LE", 510, "01 02 03", false, 0);
        row("u64be over the end", "ReadU64BE", 506, "01 02 03 04 05 06 07", false, 0);
        row("u16le at 0", "ReadU16LE", 0, "", false, 0);
        row("bit at 513", "ReadBit3", 513, "", false, 0);
        // ...the float decoders read a missing byte as 0.
        row("f32be over the end", "ReadF32BE", 511, "3F 80", true, 1.0);
        // Nothing is placed, yet the eight bytes from position 0 still decode, to 0.0, instead of
        // failing.
        row("f64le at 0", "ReadF64LE", 0, "", true, 0.0);
    }
    void decoders() {
        QFETCH(QString, decoder);
        QFETCH(int, position);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(double, expected);
        // Position-0 rows carry no bytes, so clamping the start to 1 only affects where bytes are
        // placed. The decoder still gets the raw position, 0 included.
        const ByteBuffer buffer = bufferWith(std::max(position, 1), bytes);
        const FieldReader reader(buffer);
        const std::optional<double> got = decode(reader, decoder, position);
        // Success or failure is checked first. The expected value is compared only for rows that
        // succeed.
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, expected);
    }

    void combineBytes_data() {
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("isUnsigned");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("message");
        // Entries are numbered from 1 and combined little-endian: entry start is the lowest byte,
        // and each later entry weighs 256 times more. A single entry gives 255 here even when
        // signed.
        QTest::newRow("one entry, signed") << hex("FF") << 1 << 1 << false << 255.0 << false;
        QTest::newRow("one entry, unsigned") << hex("FF") << 1 << 1 << true << 255.0 << false;
        // Signed treats only the last entry as a signed byte: 00 FF gives -1 * 256 + 0 = -256,
        // while unsigned gives 255 * 256 = 65280.
        QTest::newRow("last entry signed") << hex("00 FF") << 1 << 2 << false << -256.0 << false;
        QTest::newRow("last entry unsigned") << hex("00 FF") << 1 << 2 << true << 65280.0 << false;
        // 80 as a signed last entry is -128, so the result is -128 * 256 + 255 = -32513; the first
        // FF stays 255.
        QTest::newRow("only the last entry is signed")
            << hex("FF 80") << 1 << 2 << false << -32513.0 << false;
        // -1 * 2^24 + 255 * 65536 + 255 * 256 + 255 = -1.
        QTest::newRow("four entries -1") << hex("FF FF FF FF") << 1 << 4 << false << -1.0 << false;
        // An end of 0 or below means the last entry, so 01 02 combine to 1 + 2 * 256 = 513.
        QTest::newRow("end 0 is the upper bound")
            << hex("01 02") << 1 << 0 << true << 513.0 << false;
        QTest::newRow("negative end too") << hex("01 02") << 1 << -5 << true << 513.0 << false;
        // Only entries 2 and 3 are used: 2 + 3 * 256 = 770.
        QTest::newRow("inner run") << hex("01 02 03") << 2 << 3 << true << 770.0 << false;
        // A start after end or below 0 yields -1 and the message. A start of 0 or an end past the
        // array yields 0 with no message.
        QTest::newRow("start after end") << hex("01 02") << 3 << 2 << true << -1.0 << true;
        QTest::newRow("negative start") << hex("01 02") << -1 << 2 << false << -1.0 << true;
        QTest::newRow("entry 0 does not exist") << hex("01 02") << 0 << 2 << true << 0.0 << false;
        QTest::newRow("end past the array") << hex("01 02") << 1 << 3 << true << 0.0 << false;
    }
    void combineBytes() {
        QFETCH(QByteArray, entries);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, isUnsigned);
        QFETCH(double, expected);
        QFETCH(bool, message);
        // The message reaches the user through the session's observer, never a window of its own.
        TelemetrySession session;
        // Collects each message the session passes on, so the whole list can be compared at once.
        RecordingObserver observer;
        session.setObserver(&observer);
        // The sink handed over is the session's, so anything CombineBytes reports ends up in
        // observer.messages.
        QCOMPARE(CombineBytes(span(entries), start, end, isUnsigned, session.fieldMessages()),
                 expected);
        // Only rows marked message expect exactly one entry, and every other row expects none, so
        // an extra report fails the test as well.
        const QStringList expectedMessages =
            message ? QStringList{QStringLiteral(
                          "Start record can not be greater then End record...!||information")}
                    : QStringList{};
        QCOMPARE(observer.messages, expectedMessages);
        // Without a sink the result is the same and nothing is shown.
        QCOMPARE(CombineBytes(span(entries), start, end, isUnsigned), expected);
    }

    void hexByte_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");
        // Each byte becomes two uppercase hex digits, zero-padded: 10 gives 0A and 192 gives C0.
        QTest::newRow("0") << 0 << QStringLiteral("00");
        QTest::newRow("5") << 5 << QStringLiteral("05");
        QTest::newRow("10") << 10 << QStringLiteral("0A");
        QTest::newRow("16") << 16 << QStringLiteral("10");
        QTest::newRow("192") << 192 << QStringLiteral("C0");
        QTest::newRow("255") << 255 << QStringLiteral("FF");
    }
    void hexByte() {
        QFETCH(int, value);
        QFETCH(QString, expected);
        QCOMPARE(HexByte(static_cast<std::uint8_t>(value)), expected);
    }

    void hexByteRoundTrip() {
        // All 256 byte values survive HexByte then ParseHex unchanged, which relies on ParseHex
        // accepting a plain digit pair without a prefix.
        for (int b = 0; b < 256; ++b)
            QCOMPARE(ParseHex(HexByte(static_cast<std::uint8_t>(b))), b);
    }

    void parseHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        // Either prefix is accepted in either case, and so are digits with no prefix. ParseHex
        // answers 0 for any text it cannot read.
        QTest::newRow("0x1f") << QStringLiteral("0x1f") << 31;
        QTest::newRow("0X1F") << QStringLiteral("0X1F") << 31;
        QTest::newRow("&HA0") << QStringLiteral("&HA0") << 160;
        QTest::newRow("&ha0") << QStringLiteral("&ha0") << 160;
        QTest::newRow("plain pair") << QStringLiteral("ff") << 255;
        QTest::newRow("empty") << QString() << 0;
        // A prefix with no digits, a doubled prefix, a leading blank or a sign all give 0 rather
        // than a partial value.
        QTest::newRow("prefix alone") << QStringLiteral("0x") << 0;
        QTest::newRow("no hex digit") << QStringLiteral("zz") << 0;
        QTest::newRow("second prefix") << QStringLiteral("0x0x1f") << 0;
        QTest::newRow("blank") << QStringLiteral(" 1f") << 0;
        QTest::newRow("sign") << QStringLiteral("-1") << 0;
        // Eight digits are read as 32 bits and stored in an int, so FFFFFFFF wraps to -1 and
        // 7FFFFFFF is the largest int. Nine digits no longer fit and give 0.
        QTest::newRow("eight digits wrap") << QStringLiteral("FFFFFFFF") << -1;
        QTest::newRow("largest positive") << QStringLiteral("7FFFFFFF") << 2147483647;
        QTest::newRow("too large") << QStringLiteral("100000000") << 0;
    }
    void parseHex() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(ParseHex(text), expected);
    }

    void padRight_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        // "RX RSSI" is 7 characters, so width 20 adds 13 blanks.
        QTest::newRow("caption") << QStringLiteral("RX RSSI") << 20
                                 << QStringLiteral("RX RSSI") + QString(13, QLatin1Char(' '));
        QTest::newRow("exact") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        // PadRight only ever adds blanks: a longer text is never cut, an empty text at width 2
        // becomes two blanks, and a negative width leaves the text as it is.
        QTest::newRow("longer stays") << QStringLiteral("abcdef") << 3 << QStringLiteral("abcdef");
        QTest::newRow("empty") << QString() << 2 << QStringLiteral("  ");
        QTest::newRow("negative width") << QStringLiteral("ab") << -1 << QStringLiteral("ab");
    }
    void padRight() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(PadRight(text, width), expected);
    }

    void bufferPositions() {
        ByteBuffer buffer;
        // Valid positions run 1..512. Just outside either end, at() answers empty and set()
        // answers false, while both ends store and return a byte.
        QVERIFY(!buffer.at(0));
        QVERIFY(!buffer.at(513));
        QVERIFY(!buffer.set(0, 1));
        QVERIFY(!buffer.set(513, 1));
        QVERIFY(buffer.set(1, 7));
        QVERIFY(buffer.set(512, 9));
        QCOMPARE(buffer.at(1), std::optional<std::uint8_t>(7));
        QCOMPARE(buffer.at(512), std::optional<std::uint8_t>(9));
    }

    // Each row fills a buffer from a frame of `first` bytes, then one of `second` bytes, and
    // looks at one position. Frame bytes are never 0, so a 0 is the position-L rule at work.
    void bufferFill_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("expected");
        // The first frame has length 75 and the second has length 10, which is L. Position 9 takes
        // second-frame offset 9: 200 + 9 % 50 = 209.
        QTest::newRow("offset k at position k") << 75 << 10 << 9 << 209;
        // Position L of the latest frame, here 10, is set to 0.
        QTest::newRow("position L gets 0") << 75 << 10 << 10 << 0;
        // Nothing is written above L, so position 11 keeps the first frame's 100 + 11 = 111.
        // Position 75, the first frame's L, keeps its 0.
        QTest::newRow("above L the earlier frame stays") << 75 << 10 << 11 << 111;
        QTest::newRow("earlier position L stays 0") << 75 << 10 << 75 << 0;
        // A frame of length 1 writes only position 1, which is its L, so it becomes 0 over the
        // first frame's 101.
        QTest::newRow("command byte only") << 75 << 1 << 1 << 0;
        // Offset 511 gives 200 + 511 % 50 = 211, and position 512 is L, so it becomes 0.
        QTest::newRow("512 bytes: last offset") << 10 << 512 << 511 << 211;
        QTest::newRow("512 bytes: position 512 gets 0") << 10 << 512 << 512 << 0;
        // With 513 or more bytes, L lies past 512, so no 0 is written. Position 512 keeps offset
        // 512: 200 + 512 % 50 = 212.
        QTest::newRow("513 bytes: offset 512 kept") << 10 << 513 << 512 << 212;
        QTest::newRow("100000 bytes") << 10 << 100000 << 512 << 212;
        // A frame of length 0 writes nothing, so position 5 keeps 100 + 5 = 105.
        QTest::newRow("empty frame changes nothing") << 75 << 0 << 5 << 105;
    }
    void bufferFill() {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, position);
        QFETCH(int, expected);
        // Offset k holds 100 + k % 100 in the first frame and 200 + k % 50 in the second.
        auto frame = [](int length, int base, int modulus) {
            // A length of 0 makes an empty frame, which the last row relies on.
            std::vector<std::uint8_t> f(static_cast<std::size_t>(length));
            for (int k = 0; k < length; ++k)
                f[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(base + k % modulus);
            return f;
        };
        ByteBuffer buffer;
        buffer.fillFromFrame(frame(first, 100, 100));
        buffer.fillFromFrame(frame(second, 200, 50));
        QCOMPARE(buffer.at(position),
                 std::optional<std::uint8_t>(static_cast<std::uint8_t>(expected)));
    }
};

SAVREL3_TEST_MAIN(FieldReaderTest)
#include "tst_fieldreader.moc"
