/*
 * Keeps every beacon read since start in a BeaconStore of aligned slabs split into blocks, each
 * with an index into a shared arena of time stamp texts stored once each. Record numbers count
 * from 1 within the current batch, which begins at m_batchFirst; beacons below m_released have
 * been freed and read as empty. setCurrentTimeStamp has to come before the beacons it labels,
 * because appendBeacon stores the current stamp lazily with the next beacon. The raw-log and
 * display-text helpers format the stored data for the report and the panel.
 */
#include "telemetrysession.h"

#include "text/stamptext.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

TelemetrySession::TelemetrySession(const QLocale& locale)
    : m_numberText(locale)
    , m_dateTimeText(locale) {}

TelemetrySession::~TelemetrySession() = default;

void TelemetrySession::BeaconStore::push(const StoredBeacon& b) {
    // Counts every block ever made, released ones included, so m_size equal to blocks * blockSize
    // means all blocks are full and a new one is needed.
    const std::size_t blocks = m_firstBlock + m_blocks.size();
    if (m_size == blocks * blockSize) {
        // A new slab only when every block of the slabs made so far is in use; its alignment
        // equals its size.
        if (blocks == (m_firstSlab + m_slabs.size()) * blocksPerSlab) {
            void* slab = std::aligned_alloc(slabBytes, slabBytes);
            if (!slab)
                throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            ::madvise(slab, slabBytes, MADV_HUGEPAGE); // only advice: small pages work as well
#endif
            m_slabs.emplace_back(slab);
        }
        auto* first = static_cast<StoredBeacon*>(m_slabs.back().get());
        // blocks % blocksPerSlab is the new block's position inside the last slab.
        m_blocks.push_back(first + (blocks % blocksPerSlab) * blockSize);
    }
    // m_blocks is indexed relative to m_firstBlock, because releaseBefore erases released blocks
    // from the front.
    m_blocks[m_size / blockSize - m_firstBlock][m_size % blockSize] = b;
    ++m_size;
}

void TelemetrySession::BeaconStore::releaseBefore(std::size_t n) {
    // Every slab below the one holding beacon n is full, its blocks all made.
    const std::size_t slabs = std::min(n, m_size) / blockSize / blocksPerSlab;
    // A repeated or smaller n finds no new whole slab and changes nothing.
    if (slabs <= m_firstSlab)
        return;
    const std::size_t freed = slabs - m_firstSlab;
    m_slabs.erase(m_slabs.begin(), m_slabs.begin() + static_cast<std::ptrdiff_t>(freed));
    m_blocks.erase(m_blocks.begin(),
                   m_blocks.begin() + static_cast<std::ptrdiff_t>(freed * blocksPerSlab));
    m_firstSlab = slabs;
    m_firstBlock = slabs * blocksPerSlab;
}

void TelemetrySession::releaseRecordsThrough(int k) {
    if (k < 1)
        return;
    // Counted from the batch start and clamped to the batch's beacons, so a k past the end
    // releases through the last one.
    const std::size_t through =
        m_batchFirst + std::min(index(k) + 1, m_beacons.size() - m_batchFirst);
    // m_released only ever grows.
    if (through <= m_released)
        return;
    m_released = through;
    m_beacons.releaseBefore(m_released);
    if (m_released == m_beacons.size()) {
        // No beacon refers to a stored time stamp text any more: the texts start again, the
        // current one stored anew with the next beacon.
        m_stampArena.clear();
        // Entry 0 is the empty text (offsets 0..0), the stamp of beacons read while no time stamp
        // was set.
        m_stampOffsets.assign({0, 0});
        m_timeStampInterned = false;
    }
}

void TelemetrySession::setCurrentTimeStamp(std::span<const std::uint8_t> text) {
    // A stamp longer than maxTimeStampLength is cut to that length before it is compared and
    // stored.
    const std::string_view incoming(reinterpret_cast<const char*>(text.data()),
                                    std::min(text.size(), maxTimeStampLength));
    if (incoming == m_timeStamp)
        return; // a repeated stamp keeps sharing the text already stored
    m_timeStamp.assign(incoming);
    m_timeStampInterned = false;
}

FieldMessageSink TelemetrySession::fieldMessages() {
    return [this](const QString& text) {
        observer().userMessage(text, QString(), MessageIcon::Information);
    };
}

FieldReader TelemetrySession::fieldReader() {
    return FieldReader(m_byteBuffer, fieldMessages());
}

void TelemetrySession::appendBeacon(BeaconBytes beacon) {
    // Stored per beacon, not per stamp change: a stamp that no beacon follows is never added to
    // the arena.
    if (!m_timeStampInterned) {
        // Store a time stamp text once, when the first beacon refers to it.
        m_stampArena.append(m_timeStamp);
        m_stampOffsets.push_back(m_stampArena.size());
        m_timeStampInterned = true;
    }
    StoredBeacon stored;
    std::memcpy(stored.bytes.data(), beacon.data(), beaconLength);
    // The offsets have one more entry than there are texts: after the first text of length n they
    // read {0, 0, n}, size 3, so its index is 1 and it spans bytes 0..n.
    stored.stamp = static_cast<std::uint32_t>(m_stampOffsets.size() - 2);
    // An empty current stamp still adds an empty arena entry, but the beacon points to entry 0.
    if (m_timeStamp.empty())
        stored.stamp = 0;
    m_beacons.push(stored);
}

void TelemetrySession::ResetTelemetry() {
    // Nothing is freed: earlier beacons stay in the store for the raw log, and record numbering
    // restarts after them.
    m_batchFirst = m_beacons.size();
}

std::uint64_t TelemetrySession::beginBatch() {
    ResetTelemetry();
    ++m_batchesBegun;
    return ++m_batchGeneration;
}

void sortBatchList(QStringList& paths) {
    // Case-insensitive order with ties broken by exact comparison, so "a.log" and "A.log" always
    // come out in the same order; stable_sort keeps exact duplicates as they were given.
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

void TelemetrySession::setBatchList(QStringList paths) {
    sortBatchList(paths);
    m_batchList = std::move(paths);
}

std::string_view TelemetrySession::stampText(std::uint32_t stamp) const {
    const std::uint64_t from = m_stampOffsets[stamp];
    const std::uint64_t to = m_stampOffsets[stamp + 1];
    return std::string_view(m_stampArena).substr(from, to - from);
}

BeaconBytes TelemetrySession::beacon(int k) const {
    static constexpr std::array<std::uint8_t, beaconLength> none{};
    // Out-of-range and released records both give the all-zero beacon, so freed blocks are never
    // read.
    if (k < 1 || k > recordCount() || m_batchFirst + index(k) < m_released)
        return none;
    return m_beacons.at(m_batchFirst + index(k)).bytes;
}

std::string_view TelemetrySession::rxTimeBytes(int k) const {
    if (k < 1 || k > recordCount() || m_batchFirst + index(k) < m_released)
        return {};
    // The receive time is only the first stampTextLength bytes of the stored text.
    return stampText(m_beacons.at(m_batchFirst + index(k)).stamp).substr(0, stampTextLength);
}

std::string_view TelemetrySession::timeStampBytes(int k) const {
    if (k < 1 || k > recordCount())
        return {};
    return stampText(m_beacons.at(m_batchFirst + index(k)).stamp);
}

QString TelemetrySession::rxTime(int k) const {
    const std::string_view text = rxTimeBytes(k);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

TelemetryRecord TelemetrySession::record(int k) const {
    return DecodeBeacon(beacon(k), rxTime(k));
}

QString TelemetrySession::displayText(double value, int parameter) const {
    if (parameter < 0 || parameter >= ParameterTable::count)
        return {};
    switch (ParameterTable::row(parameter).display) {
    case DisplayKind::Number:
        return m_numberText.general(value);
    case DisplayKind::TwoDecimals:
        return m_numberText.twoDecimals(value);
    case DisplayKind::DateTime:
        return m_dateTimeText.fromUnixTime(value);
    case DisplayKind::Flag:
        return value != 0 ? QStringLiteral("True") : QStringLiteral("False");
    }
    return {};
}

void TelemetrySession::appendRawLogLine(std::string& out, std::size_t n) const {
    // Indexed over all beacons since start, not the current batch; released beacons add nothing.
    if (n >= m_beacons.size() || n < m_released)
        return;
    // Each byte as "XX " from a table, four bytes stored at a time (the fourth is overwritten
    // by the next byte or the line end): the report writes a line per beacon ever read.
    static constexpr auto hexBytes = [] {
        std::array<std::array<char, 4>, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b)
            table[b] = {hexDigits[b >> 4], hexDigits[b & 0x0F], ' ', ' '};
        return table;
    }();
    const StoredBeacon& b = m_beacons.at(n);
    const std::string_view stamp = stampText(b.stamp);
    const std::size_t at = out.size();
    // Sized exactly: stamp, ": ", three characters per byte, CR LF. The last byte's four-byte copy
    // puts its spare blank where '\r' goes, and that blank is then overwritten.
    out.resize(at + stamp.size() + 2 + beaconLength * 3 + 2);
    char* p = out.data() + at;
    std::memcpy(p, stamp.data(), stamp.size());
    p += stamp.size();
    *p++ = ':';
    *p++ = ' ';
    for (const std::uint8_t byte : b.bytes) {
        std::memcpy(p, hexBytes[byte].data(), 4);
        p += 3;
    }
    p[0] = '\r';
    p[1] = '\n';
}

std::size_t TelemetrySession::storeBytes() const {
    // Counts reserved capacity, not just the bytes in use.
    return m_beacons.capacityBytes() + m_stampArena.capacity() +
           m_stampOffsets.capacity() * sizeof(std::uint64_t);
}
