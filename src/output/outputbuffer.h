#pragma once
// The exporters' write buffer: one large block in front of any QIODevice.

#include "session/result.h"

#include <QIODevice>
#include <QString>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Collects output in one large block and hands it to the device a block at a time, so the
// exporters can format into memory without a device call per field. The block starts small and
// doubles up to the capacity, so a short report never allocates the whole block. After the
// first failed write everything else is dropped; finish() reports it.
class OutputBuffer {
public:
    static constexpr std::size_t defaultCapacity = std::size_t{1} << 20;

    explicit OutputBuffer(QIODevice& device, std::size_t capacity = defaultCapacity);
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void append(std::string_view bytes);
    // A formatted block: written as it stands after what is buffered, not copied (a short one
    // is buffered like any other text).
    void appendBlock(std::string_view bytes);
    void append(char c) {
        if (m_used == m_capacity)
            makeRoom(1);
        m_buffer[m_used++] = c;
    }
    void appendUtf8(const QString& text);

    bool failed() const { return !m_error.isEmpty(); }
    // Stops the output for a reason of the caller's (the first failure is the one reported).
    void fail(const QString& reason) {
        if (!failed())
            m_error = reason;
    }
    // Writes what is left, flushes a file device, and says whether all of it arrived.
    Result<> finish();

private:
    // Room for n more bytes: a larger block while below the limit, else a flush.
    void makeRoom(std::size_t n);
    void flush();
    void writeAll(const char* data, std::size_t size);

    QIODevice& m_device;
    std::size_t m_limit;    // the capacity asked for
    std::size_t m_capacity; // of the block allocated so far
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    QString m_error;
};
