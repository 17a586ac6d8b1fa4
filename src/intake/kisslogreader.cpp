#include "kisslogreader.h"

#include "intake/kissframer.h"
#include "text/nativefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

void unescapeKiss(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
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

bool KissLogReader::isTimeStampFrame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2)
        return false;
    bool has20 = false;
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
    for (std::size_t i = 1; i < 9; ++i)
        milliseconds = milliseconds << 8 | frame[i];
    // Up to 9999-12-31 23:59:59.999; the count is unsigned, so nothing lies before 1970.
    constexpr std::uint64_t end = std::uint64_t{253402300800} * 1000;
    std::array<char, stampTextLength> text;
    if (milliseconds >= end ||
        !writeStampText(static_cast<std::int64_t>(milliseconds / 1000), text))
        return std::nullopt;
    return text;
}

KissLogReader::FrameKind KissLogReader::handleFrame(std::span<const std::uint8_t> frame,
                                                    ReadCounts& counts) {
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
    m_session.byteBuffer().fillFromFrame(frame);
    if (frame.size() == beaconLength) {
        m_session.appendBeacon(BeaconBytes(frame.data(), beaconLength));
        ++counts.beacons;
        kind = FrameKind::Beacon;
    }
    return kind;
}

bool KissLogReader::readInto(const QString& path, Result<ReadCounts>& result) {
    const FileStatus status = fileStatus(path);
    if (status.isFolder) {
        result.error = QStringLiteral("is a folder");
        return false;
    }
    QFile file;
    if (!openFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, result.error))
        return false;
    KissFramer framer;
    const auto onFrame = [&](std::span<const std::uint8_t> frame) {
        handleFrame(frame, result.value);
    };
    // Read, not mapped: a mapped file that another program shortens kills the reader with
    // SIGBUS, and the pages of a mapped file count against memory as they are read.
    const bool regular = status.isRegular;
    const qint64 size = file.size();
    constexpr std::size_t blockSize = std::size_t{4} << 20;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    qint64 total = 0;
    for (;;) {
        // The system's read, not QFile's: QFile waits for a whole block from a pipe, where a
        // slow writer should let the reading (and its progress) go on with what has come.
        const ssize_t n = ::read(file.handle(), block.get(), blockSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            break; // what was read so far stays
        }
        if (n == 0)
            break;
        total += n;
        framer.feed(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(n)),
                    onFrame);
        // Only while more is to come: a file read in one go is read without a stop. A pipe
        // says nothing of its size, so it may stop after every piece it hands over.
        if (m_progress && (!regular || total < size) && !m_progress(total)) {
            result.value.stopped = true;
            break;
        }
    }
    if (!result.value.stopped)
        framer.finish(onFrame);
    result.value.droppedFrames = framer.droppedFrames();
    if (result.ok() && !result.value.stopped && regular && total < size)
        result.error = QStringLiteral("changed while being read");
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
