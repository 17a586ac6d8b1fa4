#pragma once
// KISS framing, all of it in one place: the four special bytes, escaping a frame for the wire,
// un-escaping it, and cutting a byte stream into frames.
//
// Wire format: a frame goes on the wire as FEND (C0), its bytes, FEND. Inside a frame a C0 is
// sent as FESC TFEND (DB DC) and a DB as FESC TFESC (DB DD); a FESC before any other byte stays
// as it is. Offset 0 of a frame is the KISS command byte (00: data on port 0). For example the
// frame
//     00 41 C0 DB 42
// goes on the wire as
//     C0 00 41 DB DC DB DD 42 C0
//
// Cutting a stream: every FEND closes the frame being collected and opens the next, so
//     C0 A C0 B C0      gives A and B,
//     C0 A C0 0D 0A C0 B C0   gives A, "0D 0A" and B,
// back-to-back FENDs give no frame, bytes before the first FEND are no frame, and the bytes
// after the last FEND up to the end of the stream are one.
//
// A frame of more than maxFrameLength bytes on the wire is dropped and counted: a beacon is 75
// bytes and a time stamp a few dozen, so nothing real is lost, and a stream without FENDs (a
// file of something else, a modem sending noise for hours) holds at most that much memory.
// Whether a frame comes in one piece or in many, the same frames come out.
//
// The framer only hands out frames; it never prints.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;

// Appends `frame` to `out` as it goes on the wire: FEND, the escaped bytes, FEND.
void appendKissFrame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame);

// Un-escapes `frame` (the bytes between two FENDs) into `out` (cleared first), scanning once
// from the left.
void unescapeKiss(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

class KissFramer {
public:
    static constexpr std::size_t maxFrameLength = 64 * 1024; // bytes on the wire, escapes included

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
                    keep(p, end);
                return;
            }
            if (m_open) {
                if (m_pendingLength == 0) {
                    deliver(std::span(p, fend), onFrame);
                } else {
                    keep(p, fend);
                    deliverPending(onFrame);
                }
            }
            m_open = true;
            p = fend + 1;
        }
    }

    // End of stream: the bytes after the last FEND form the last frame.
    template <typename OnFrame> void finish(OnFrame&& onFrame) {
        if (m_open && m_pendingLength > 0)
            deliverPending(onFrame);
        reset();
    }

    // Forgets a frame begun but not closed and waits for the next FEND, as at the start of a
    // stream: for a stream that starts again (a log truncated in place, a new connection).
    void reset() {
        m_pending.clear();
        m_pendingLength = 0;
        m_open = false;
    }

    // Frames dropped for being longer than maxFrameLength.
    std::uint64_t droppedFrames() const { return m_dropped; }
    // Bytes of a frame begun and not yet closed.
    std::size_t pendingLength() const { return m_pendingLength; }

private:
    void keep(const std::uint8_t* from, const std::uint8_t* to) {
        const auto n = static_cast<std::size_t>(to - from);
        // Past the limit only the length is counted: the frame will be dropped anyway.
        if (m_pendingLength + n <= maxFrameLength)
            m_pending.insert(m_pending.end(), from, to);
        m_pendingLength += n;
    }

    template <typename OnFrame> void deliverPending(OnFrame& onFrame) {
        if (m_pendingLength <= maxFrameLength)
            deliver(std::span<const std::uint8_t>(m_pending), onFrame);
        else
            ++m_dropped;
        m_pending.clear();
        m_pendingLength = 0;
    }

    template <typename OnFrame> void deliver(std::span<const std::uint8_t> raw, OnFrame& onFrame) {
        if (raw.empty())
            return;
        if (raw.size() > maxFrameLength) {
            ++m_dropped;
            return;
        }
        if (!std::memchr(raw.data(), FESC, raw.size())) {
            onFrame(raw);
            return;
        }
        unescapeKiss(raw, m_unescaped);
        onFrame(std::span<const std::uint8_t>(m_unescaped));
    }

    bool m_open = false;                 // a FEND has been seen: bytes now belong to a frame
    std::vector<std::uint8_t> m_pending; // at most maxFrameLength bytes
    std::size_t m_pendingLength = 0;     // of the frame being collected, kept or not
    std::uint64_t m_dropped = 0;
    std::vector<std::uint8_t> m_unescaped;
};
