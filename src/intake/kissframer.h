#pragma once
// Cuts a KISS byte stream into un-escaped frames.
//
// Wire format: FEND (C0) delimits frames; inside a frame FESC TFEND (DB DC) stands for C0 and
// FESC TFESC (DB DD) for DB; a FESC before any other byte stays as it is. Every FEND closes the
// frame being collected and opens the next, so
//     C0 A C0 B C0      gives A and B,
//     C0 A C0 0D 0A C0 B C0   gives A, "0D 0A" and B,
// back-to-back FENDs give no frame, bytes before the first FEND are no frame, and the bytes
// after the last FEND up to the end of the stream are one.
//
// The framer only hands out frames; it never prints and keeps no fixed-size storage.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;

// Un-escapes `frame` into `out` (cleared first), scanning once from the left.
void unescapeKiss(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

class KissFramer {
public:
    // Feeds the next bytes of the stream; calls onFrame(std::span<const uint8_t>) per frame
    // completed by a FEND in `data`. Frames may span several calls.
    template <typename OnFrame> void feed(std::span<const std::uint8_t> data, OnFrame&& onFrame) {
        const std::uint8_t* p = data.data();
        const std::uint8_t* const end = p + data.size();
        while (p != end) {
            const auto* fend = static_cast<const std::uint8_t*>(
                std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
            if (!fend) {
                if (m_open)
                    m_pending.insert(m_pending.end(), p, end);
                return;
            }
            if (m_open) {
                if (m_pending.empty()) {
                    deliver(std::span(p, fend), onFrame);
                } else {
                    m_pending.insert(m_pending.end(), p, fend);
                    deliver(std::span<const std::uint8_t>(m_pending), onFrame);
                    m_pending.clear();
                }
            }
            m_open = true;
            p = fend + 1;
        }
    }

    // End of stream: the bytes after the last FEND form the last frame.
    template <typename OnFrame> void finish(OnFrame&& onFrame) {
        if (m_open && !m_pending.empty())
            deliver(std::span<const std::uint8_t>(m_pending), onFrame);
        m_pending.clear();
        m_open = false;
    }

private:
    template <typename OnFrame> void deliver(std::span<const std::uint8_t> raw, OnFrame& onFrame) {
        if (raw.empty())
            return;
        if (!std::memchr(raw.data(), FESC, raw.size())) {
            onFrame(raw);
            return;
        }
        unescapeKiss(raw, m_unescaped);
        onFrame(std::span<const std::uint8_t>(m_unescaped));
    }

    bool m_open = false; // a FEND has been seen: bytes now belong to a frame
    std::vector<std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_unescaped;
};
