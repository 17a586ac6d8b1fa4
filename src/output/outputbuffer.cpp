/*
 * Buffers bytes for a QIODevice and records the first write error instead of throwing. append
 * copies into a buffer that starts at no more than 4096 bytes and doubles towards the limit given
 * at construction, flushing when full. appendBlock sends large blocks straight to the device after
 * flushing, so order is kept. writeAll is the one path to the device, and finish flushes and
 * returns the error.
 */
#include "outputbuffer.h"

#include <QByteArray>
#include <QFileDevice>

#include <algorithm>
#include <cstring>

OutputBuffer::OutputBuffer(QIODevice& device, std::size_t capacity)
    : m_device(device)
    , m_limit(std::max<std::size_t>(capacity, 256))
    , m_capacity(std::min<std::size_t>(m_limit, 4096))
    , m_buffer(std::make_unique_for_overwrite<char[]>(m_capacity)) {}

void OutputBuffer::makeRoom(std::size_t n) {
    // The buffer grows only while below the limit. With limit 65536, 4096 bytes full and 10000 to
    // add, 8192 is too small and 16384 leaves 12288 free. At the limit, or when even the limit
    // leaves too little room, everything is flushed.
    if (m_capacity < m_limit) {
        std::size_t grown = m_capacity;
        while (grown < m_limit && grown - m_used < n)
            grown = std::min(m_limit, grown * 2);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), m_buffer.get(), m_used);
        m_buffer = std::move(bigger);
        m_capacity = grown;
        if (m_capacity - m_used >= n)
            return;
    }
    flush();
}

void OutputBuffer::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (m_used == m_capacity)
            makeRoom(bytes.size());
        const std::size_t n = std::min(bytes.size(), m_capacity - m_used);
        std::memcpy(m_buffer.get() + m_used, bytes.data(), n);
        m_used += n;
        bytes.remove_prefix(n);
    }
}

void OutputBuffer::appendUtf8(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    append(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void OutputBuffer::flush() {
    const std::size_t used = m_used;
    // m_used is reset before writing, so after a failed write the buffered bytes are dropped
    // rather than retried.
    m_used = 0;
    writeAll(m_buffer.get(), used);
}

void OutputBuffer::appendBlock(std::string_view bytes) {
    if (bytes.size() < 4096) {
        append(bytes);
        return;
    }
    // Flushing first makes the buffered bytes precede the block on the device.
    flush();
    writeAll(bytes.data(), bytes.size());
}

void OutputBuffer::writeAll(const char* p, std::size_t left) {
    if (failed())
        return;
    while (left > 0) {
        const qint64 n = m_device.write(p, static_cast<qint64>(left));
        // A short write continues from where it stopped.
        if (n <= 0) {
            m_error = m_device.errorString();
            if (m_error.isEmpty() || m_error == QLatin1String("Unknown error"))
                m_error = QStringLiteral("the device took no more data");
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

Result<> OutputBuffer::finish() {
    flush();
    // A buffered file device may still hold data; its own flush is where a full disk shows.
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && !failed() && !file->flush())
        m_error = file->errorString();
    return {m_error};
}
