#include "pathtext.h"

namespace {

constexpr char16_t escapeBase = 0xDC00; // + the byte: U+DC80 to U+DCFF

bool isEscape(char16_t u) {
    return u >= 0xDC80 && u <= 0xDCFF;
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The length of the well-formed UTF-8 sequence (Unicode's table 3-7) at the start of `p`, which
// holds n >= 1 bytes and starts with a byte of 0x80 or more; 0 when there is none. Overlong
// forms, encoded surrogates and code points above U+10FFFF are not well-formed.
int sequenceLength(const unsigned char* p, qsizetype n) {
    const unsigned char b = p[0];
    int length = 0;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || p[1] < low || p[1] > high)
        return 0;
    for (int k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return length;
}

} // namespace

QString pathFromNative(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            text.append(QChar(char16_t{b}));
            ++i;
            continue;
        }
        const int length = sequenceLength(p + i, n - i);
        if (length == 0) {
            text.append(QChar(static_cast<char16_t>(escapeBase + b)));
            ++i;
            continue;
        }
        char32_t c = b & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = c << 6 | (p[i + k] & 0x3F);
        if (c > 0xFFFF) {
            text.append(QChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10))));
            text.append(QChar(static_cast<char16_t>(0xDC00 + (c & 0x3FF))));
        } else {
            text.append(QChar(static_cast<char16_t>(c)));
        }
        i += length;
    }
    return text;
}

QStringList argumentsFromNative(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(pathFromNative(argv[i]));
    return args;
}

QByteArray nativePath(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        char32_t c = u;
        if (u < 0x80) {
            bytes.append(static_cast<char>(u));
            continue;
        }
        // A pair first: its low half may lie in the escapes' range.
        if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(path.at(i + 1).unicode())) {
            c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (path.at(i + 1).unicode() - 0xDC00);
            ++i;
        } else if (isEscape(u)) {
            bytes.append(static_cast<char>(u - escapeBase));
            continue;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            bytes.append(static_cast<char>(0xC0 | c >> 6));
        } else if (c < 0x10000) {
            bytes.append(static_cast<char>(0xE0 | c >> 12));
            bytes.append(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        } else {
            bytes.append(static_cast<char>(0xF0 | c >> 18));
            bytes.append(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            bytes.append(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        }
        bytes.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return bytes;
}

namespace {

// Calls f(index) for each escaped byte of `text`, passing over surrogate pairs whole.
template <typename F> void forEachEscape(const QString& text, F f) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        else if (isEscape(u) && !f(i))
            return;
    }
}

} // namespace

bool hasEscapedBytes(const QString& text) {
    bool found = false;
    forEachEscape(text, [&found](qsizetype) {
        found = true;
        return false;
    });
    return found;
}

namespace {

// A character that would change the look of a line rather than show: a newline in a file name
// would split one message over two lines, a carriage return or an escape overwrite it.
bool isControl(char16_t u) {
    return u < 0x20 || u == 0x7F;
}

void appendHexByte(QString& shown, int byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    shown.append(QLatin1String("\\x"));
    shown.append(QLatin1Char(digits[byte >> 4]));
    shown.append(QLatin1Char(digits[byte & 0xF]));
}

} // namespace

QString readableText(const QString& text) {
    const bool hasControl =
        std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); });
    if (!hasControl && !hasEscapedBytes(text))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (isHighSurrogate(u) && i + 1 < n && isLowSurrogate(text.at(i + 1).unicode())) {
            shown.append(text.at(i));
            shown.append(text.at(++i));
        } else if (isEscape(u)) {
            appendHexByte(shown, u - escapeBase);
        } else if (isControl(u)) {
            appendHexByte(shown, u);
        } else {
            shown.append(text.at(i));
        }
    }
    return shown;
}
