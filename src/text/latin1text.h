#pragma once
// Reception times are kept as the bytes their log held, read as Latin-1; every text the program
// writes out (tables, reports, the clipboard) is UTF-8.

#include <string_view>

// Appends `latin1` to `out` (a std::string or a QByteArray) as UTF-8: a byte above 7F becomes
// two bytes.
template <typename Bytes> void appendLatin1AsUtf8(Bytes& out, std::string_view latin1) {
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | b >> 6));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
}
