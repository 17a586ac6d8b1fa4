#include "kissrecorder.h"

#include "intake/kissframing.h"
#include "text/filesystem.h"

Result<> KissRecorder::open(const QString& path) {
    close();
    if (fileStatus(path).isFolder)
        return Result<>::failure(QStringLiteral("it is a folder"));
    // Append, never truncate: a log recorded earlier stays in front of this session's frames.
    QString error;
    if (!openFile(m_file, path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                  error))
        return Result<>::failure(error);
    m_path = path;
    return {};
}

void KissRecorder::close() {
    if (m_file.isOpen())
        m_file.close();
    m_path.clear();
}

Result<> KissRecorder::record(std::string_view stamp, std::span<const std::uint8_t> frame) {
    if (!m_file.isOpen())
        return Result<>::failure(QStringLiteral("no log is being recorded"));
    m_bytes.clear();
    if (!stamp.empty()) {
        std::vector<std::uint8_t> text{0x00};
        text.insert(text.end(), stamp.begin(), stamp.end());
        appendKissFrame(m_bytes, text);
    }
    appendKissFrame(m_bytes, frame);
    // Unbuffered: each write goes to the system at once, frame by frame.
    const auto size = static_cast<qint64>(m_bytes.size());
    if (m_file.write(reinterpret_cast<const char*>(m_bytes.data()), size) != size)
        return Result<>::failure(m_file.errorString());
    return {};
}
