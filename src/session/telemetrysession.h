#pragma once
// The one state of the program for a whole run: the records of the current batch, the
// raw-packet log of every beacon since start, the current reception time stamp, the frame
// byte buffer, the batch list and the paths the commands derive their file names from.
//
// Storage: each beacon is kept once, as its 75 frame bytes plus a reference to its time stamp
// text (stored once however many beacons share it). The raw-packet log is the list of all of
// them since start; the records of the current batch are its tail, and their values, path and
// clock are decoded from those bytes on access.

#include "beacon/beacondecoder.h"
#include "beacon/bytebuffer.h"
#include "beacon/fieldreader.h"
#include "session/sessionobserver.h"
#include "text/datetimetext.h"
#include "text/numbertext.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Sorts paths the way the batch list keeps them: ascending, letters compared without regard to
// case (and by case where that is all that differs, so the order is total).
void sortBatchList(QStringList& paths);

class TelemetrySession {
public:
    explicit TelemetrySession(const QLocale& locale = QLocale());
    ~TelemetrySession();
    TelemetrySession(const TelemetrySession&) = delete;
    TelemetrySession& operator=(const TelemetrySession&) = delete;

    // --- Host notifications (the observer outlives the session or is reset to nullptr) ---
    void setObserver(SessionObserver* observer) { m_observer = observer; }
    SessionObserver& observer() { return m_observer ? *m_observer : m_silent; }
    void reportStatus(const QString& text) {
        m_lastStatus = text;
        observer().statusReported(text);
    }
    // The last status text reported.
    const QString& lastStatus() const { return m_lastStatus; }

    // --- Batches ---
    // A new batch starts: record count 0 (ResetTelemetry), and a command still working on an
    // earlier batch (one that lets events run between files) learns that it is superseded.
    // Returns the new batch's generation.
    std::uint64_t beginBatch();
    // The batch being loaded is given up (the program ends): its loader stops at the next file.
    void abandonBatch() { ++m_batchGeneration; }
    // Counts batches begun and given up; equal generations mean the same batch.
    std::uint64_t batchGeneration() const { return m_batchGeneration; }
    bool isCurrentBatch(std::uint64_t generation) const { return generation == m_batchGeneration; }
    // Counts batches begun only: a reader that holds records back until its file is read
    // delivers them after a stop, but not into a batch begun meanwhile.
    std::uint64_t batchesBegun() const { return m_batchesBegun; }
    // The full paths of the current batch, kept in ascending order (letters compared without
    // regard to case); a cancelled selection leaves it as it is.
    const QStringList& batchList() const { return m_batchList; }
    void setBatchList(QStringList paths);
    // A file starts being read: it becomes the input path, which the exports and the snapshot
    // name their files after. After a batch it is the batch's last file; "" before any.
    void beginFile(const QString& path) { m_inputPath = path; }
    const QString& inputPath() const { return m_inputPath; }

    // --- Snapshot folder (conf.ini's IMAGE_PATH, else the program's folder) ---
    const QString& imageFolder() const { return m_imageFolder; }
    void setImageFolder(const QString& folder) { m_imageFolder = folder; }

    // --- Reader state ---
    // The field toolkit's byte buffer, filled from every frame read. The beacon decoder reads
    // its fixed layout from the stored frame bytes instead, so in the program nothing reads the
    // buffer back; the tests and the fuzz target do, through fieldReader(), to check the layout
    // against a second, independent reading.
    ByteBuffer& byteBuffer() { return m_byteBuffer; }
    const ByteBuffer& byteBuffer() const { return m_byteBuffer; }
    // Where the field toolkit's one message goes: the observer's userMessage, information icon,
    // the program's title.
    FieldMessageSink fieldMessages();
    // The field toolkit over the byte buffer, reporting through fieldMessages().
    FieldReader fieldReader();
    // The text of the last time stamp read; it stamps the beacons that follow. A real stamp is
    // a few dozen characters: of a longer text the first maxTimeStampLength are kept, so one
    // odd frame cannot make every raw-packet log line after it long.
    static constexpr std::size_t maxTimeStampLength = 256;
    const std::string& currentTimeStamp() const { return m_timeStamp; }
    void setCurrentTimeStamp(std::span<const std::uint8_t> text);
    // Stores a 75-byte beacon as the next record and the next raw-packet log line.
    void appendBeacon(BeaconBytes beacon);

    // --- Record store of the current batch (records are numbered 1..recordCount) ---
    // Record count 0; the raw-packet log and the current time stamp stay.
    void ResetTelemetry();
    int recordCount() const { return static_cast<int>(m_beacons.size() - m_batchFirst); }
    // Beacon bytes of record k; a k outside 1..recordCount() reads as an all-zero beacon
    // rather than memory that is not a record.
    BeaconBytes beacon(int k) const;
    // One value of record k: what the chart reads, record by record.
    double value(int k, int parameter) const { return DecodeValue(beacon(k), parameter); }
    // Lets go of records 1..k once the host has written them and needs them no more (the live
    // command line, which writes each row as its beacon arrives and no TLM report), so the
    // store holds only what is not yet written, however long the pass. recordCount() and the
    // numbers of the records after k stay as they are; a record let go reads as an all-zero
    // beacon without a time, as one outside 1..recordCount(). Its raw-packet log line is let go
    // too: rawLogLineCount() still counts it, but firstHeldRawLogLine() is past it and
    // appendRawLogLine() writes nothing for it.
    void releaseRecordsThrough(int k);
    // Record k whole, as the panel and the TLM report show it.
    TelemetryRecord record(int k) const;
    QString rxTime(int k) const;
    // rxTime of record k as Latin-1 bytes, without copying.
    std::string_view rxTimeBytes(int k) const;
    // The whole time stamp text of record k as it was read (rxTime is its first 19
    // characters), as the raw-packet log shows it; "" for a beacon read before any stamp.
    std::string_view timeStampBytes(int k) const;
    // A value of parameter `parameter` as the panel and the report show it (its display kind).
    QString displayText(double value, int parameter) const;
    QString displayText(int k, int parameter) const {
        return displayText(value(k, parameter), parameter);
    }

    // --- Raw-packet log: one line per beacon decoded since start ---
    std::size_t rawLogLineCount() const { return m_beacons.size(); }
    // Lines before it were let go (releaseRecordsThrough); 0 unless a host lets records go.
    std::size_t firstHeldRawLogLine() const { return m_released; }
    // Appends line n (0-based): time stamp, ": ", each byte as two hex digits and a blank, CR LF.
    void appendRawLogLine(std::string& out, std::size_t n) const;

    // --- Texts in the session's locale ---
    const NumberText& numberText() const { return m_numberText; }
    const DateTimeText& dateTimeText() const { return m_dateTimeText; }

    // Memory held by stored beacons and time stamps, for the benchmark's per-record figure.
    std::size_t storeBytes() const;

private:
    struct StoredBeacon {
        std::array<std::uint8_t, beaconLength> bytes;
        std::uint32_t stamp; // index into m_stampOffsets
    };
    // Grows in fixed blocks: no reallocation copy, and at most one slab of slack.
    // The blocks are carved from slabs of one huge page each (2 MiB, three blocks), which the
    // system is asked to back with a huge page: a million beacons then cost a few dozen page
    // faults rather than twenty thousand, which took longer than reading the log.
    class BeaconStore {
    public:
        static constexpr std::size_t blockSize = 8192;
        static constexpr std::size_t slabBytes = std::size_t{2} << 20;
        static constexpr std::size_t blocksPerSlab = slabBytes / (blockSize * sizeof(StoredBeacon));
        static_assert(blocksPerSlab >= 1);

        std::size_t size() const { return m_size; }
        const StoredBeacon& at(std::size_t i) const {
            return m_blocks[i / blockSize - m_firstBlock][i % blockSize];
        }
        void push(const StoredBeacon& b);
        // Frees the slabs that hold only beacons before index `n`; at() is not asked for them
        // again.
        void releaseBefore(std::size_t n);
        std::size_t capacityBytes() const {
            return m_slabs.size() * slabBytes + m_blocks.capacity() * sizeof(void*) +
                   m_slabs.capacity() * sizeof(void*);
        }

    private:
        struct FreeSlab {
            void operator()(void* slab) const { std::free(slab); }
        };
        std::vector<std::unique_ptr<void, FreeSlab>> m_slabs;
        std::vector<StoredBeacon*> m_blocks; // blocksPerSlab of them in each slab
        std::size_t m_size = 0;
        // Slabs freed from the front, and their blocks: m_slabs[0] is slab m_firstSlab.
        std::size_t m_firstSlab = 0;
        std::size_t m_firstBlock = 0;
    };

    std::size_t index(int k) const { return static_cast<std::size_t>(k - 1); }
    std::string_view stampText(std::uint32_t stamp) const;

    SessionObserver* m_observer = nullptr;
    SessionObserver m_silent;
    QString m_lastStatus;

    QString m_inputPath;
    QString m_imageFolder;
    QStringList m_batchList;
    std::uint64_t m_batchGeneration = 0;
    std::uint64_t m_batchesBegun = 0;

    ByteBuffer m_byteBuffer;
    std::string m_timeStamp;
    // Interned time stamp texts: text i is m_stampArena[m_stampOffsets[i], m_stampOffsets[i+1]).
    std::string m_stampArena;
    std::vector<std::uint64_t> m_stampOffsets{0, 0}; // text 0 is the empty stamp
    bool m_timeStampInterned = true;

    BeaconStore m_beacons;
    std::size_t m_batchFirst = 0;
    std::size_t m_released = 0; // beacons let go from the front of the raw-packet log

    NumberText m_numberText;
    DateTimeText m_dateTimeText;
};
