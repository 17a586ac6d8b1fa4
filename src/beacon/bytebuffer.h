#pragma once
// The bytes of the current frame at positions 1 to 512 (there is no position 0). The reader
// fills it from every frame: position k holds frame offset k for k = 1 .. L-1 and position L
// receives 0; positions above L keep what earlier frames left there.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class ByteBuffer {
public:
    static constexpr int firstPosition = 1;
    static constexpr int lastPosition = 512;

    static constexpr bool exists(int p) { return p >= firstPosition && p <= lastPosition; }

    // The byte at p, or nothing when p does not exist.
    std::optional<std::uint8_t> at(int p) const {
        if (!exists(p))
            return std::nullopt;
        return m_bytes[static_cast<std::size_t>(p - firstPosition)];
    }
    // Writing a position that does not exist fails and changes nothing.
    bool set(int p, std::uint8_t value) {
        if (!exists(p))
            return false;
        m_bytes[static_cast<std::size_t>(p - firstPosition)] = value;
        return true;
    }

    // Takes a whole un-escaped frame (offset 0 is the KISS command byte, which has no position).
    void fillFromFrame(std::span<const std::uint8_t> frame);

private:
    std::array<std::uint8_t, lastPosition> m_bytes{};
};
