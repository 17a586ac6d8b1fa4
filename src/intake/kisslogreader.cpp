/*
 * Turns a KISS log into session updates. readInto streams the file in blocks into a KissFramer
 * whose callback is handleFrame. handleFrame takes each un-escaped frame as a recorder stamp, a
 * millisecond stamp or neither, fills the byte buffer with it and stores 75-byte frames as
 * beacons. ReadKissLog wraps the read in the busy pointer and the loaded notification.
 */
#include "kisslogreader.h"

#include "intake/blockreader.h"
#include "intake/kissframing.h"

bool KissLogReader::isTimeStampFrame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2)
        return false;
    bool has20 = false;
    // Starting at 1 spares the command byte the printable check, yet at i = 1 it is still read as
    // the '2' before a '0'.
    for (std::size_t i = 1; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        if (b < 0x20 || b > 0x7E)
            return false;
        if (b == '0' && frame[i - 1] == '2')
            has20 = true;
    }
    return has20;
}

std::optional<std::array<char, stampTextLength>>
KissLogReader::millisecondStampText(std::span<const std::uint8_t> frame) {
    if (frame.size() != 9 || frame[0] != 0x09)
        return std::nullopt;
    std::uint64_t milliseconds = 0;
    // Big-endian: each step shifts the earlier bytes up by one byte, so 00 00 01 68 E6 DA 5C 95
    // gives 1550061296789.
    for (std::size_t i = 1; i < 9; ++i)
        milliseconds = milliseconds << 8 | frame[i];
    // Up to 9999-12-31 23:59:59.999; the count is unsigned, so nothing lies before 1970.
    constexpr std::uint64_t end = std::uint64_t{253402300800} * 1000;
    std::array<char, stampTextLength> text;
    // Testing the limit first keeps the cast to int64 in range; the division then drops the
    // milliseconds.
    if (milliseconds >= end ||
        !writeStampText(static_cast<std::int64_t>(milliseconds / 1000), text))
        return std::nullopt;
    return text;
}

KissLogReader::FrameKind KissLogReader::handleFrame(std::span<const std::uint8_t> frame,
                                                    FrameCounts& counts) {
    ++counts.frames;
    FrameKind kind = FrameKind::Other;
    if (isTimeStampFrame(frame)) {
        m_session.setCurrentTimeStamp(frame.subspan(1));
        kind = FrameKind::TimeStamp;
    } else if (const auto text = millisecondStampText(frame)) {
        m_session.setCurrentTimeStamp(
            std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        kind = FrameKind::TimeStamp;
    }
    // Every frame fills the byte buffer, and a 75-byte frame becomes a beacon even if it was also
    // taken as a stamp, since kind is overwritten.
    m_session.byteBuffer().fillFromFrame(frame);
    if (frame.size() == beaconLength) {
        m_session.appendBeacon(BeaconBytes(frame.data(), beaconLength));
        ++counts.beacons;
        kind = FrameKind::Beacon;
    }
    return kind;
}

bool KissLogReader::readInto(const QString& path, Result<ReadCounts>& result) {
    KissFramer framer;
    const auto onFrame = [&](std::span<const std::uint8_t> frame) {
        handleFrame(frame, result.value);
    };
    const BlockReading reading = readFileInBlocks(
        path, [&](std::span<const std::uint8_t> block) { framer.feed(block, onFrame); },
        m_progress);
    result.error = reading.error;
    if (!reading.opened)
        return false;
    result.value.stopped = reading.stopped;
    // A stopped read leaves its unfinished frame undelivered; only a read that reached the end
    // turns the bytes after the last FEND into a frame.
    if (!reading.stopped)
        framer.finish(onFrame);
    result.value.dropped = framer.droppedFrames();
    return true;
}

Result<ReadCounts> KissLogReader::ReadKissLog(const QString& path) {
    Result<ReadCounts> result;
    SessionObserver& observer = m_session.observer();
    observer.busyPointer(true);
    const bool opened = readInto(path, result); // the file is closed when readInto returns
    observer.busyPointer(false);
    if (opened && !result.value.stopped)
        observer.fileLoaded();
    return result;
}
