/*
 * Turns a frame into KISS bytes and back: appendKissFrame puts it between two FENDs with C0 and DB
 * escaped, and unescapeKiss undoes that.
 */
#include "kissframing.h"

// Appends to `out` without clearing it, so several frames can go into one buffer; the frame C0 01
// is written as C0 DB DC 01 C0.
void appendKissFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame) {
    out.push_back(FEND);
    for (const std::uint8_t b : frame) {
        if (b == FEND) {
            out.push_back(FESC);
            out.push_back(TFEND);
        } else if (b == FESC) {
            out.push_back(FESC);
            out.push_back(TFESC);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(FEND);
}

void unescapeKiss(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        // A FESC that ends the frame, or stands before any byte but TFEND or TFESC, is kept as it
        // is.
        if (b == FESC && i + 1 < frame.size()) {
            if (frame[i + 1] == TFEND) {
                out.push_back(FEND);
                ++i;
                continue;
            }
            if (frame[i + 1] == TFESC) {
                out.push_back(FESC);
                ++i;
                continue;
            }
        }
        out.push_back(b);
    }
}
