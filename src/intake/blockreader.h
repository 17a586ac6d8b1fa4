#pragma once
// Reading a log or an export file in large blocks, the one way every file reader reads: the
// system's read into a 4 MiB block, progress between blocks, and a file that another program
// shortens meanwhile reported instead of read short.

#include <QString>

#include <cstdint>
#include <functional>
#include <span>

struct BlockReading {
    bool opened = false;  // false: nothing was read, `error` says why
    bool stopped = false; // the progress callback asked to stop
    QString error;        // why the file could not be opened or was not read whole
};

// Reads `path` block by block into `onBlock`. `progress` (may be empty) is told the bytes read
// after each block while more is to come, and stops the reading by returning false. A FIFO
// without a writer (or a pipe with nothing to read yet) is waited for in short slices with a
// call of `progress` after each, so the host's event loop and a stop are never shut out.
BlockReading readFileInBlocks(const QString& path,
                              const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                              const std::function<bool(qint64 bytesRead)>& progress);
