// settings_fuzz: arbitrary bytes as conf.ini, read by ReadSettings from a real file beside a
// stand-in program folder.
//
// Besides "no crash" it checks what must hold for any file:
// - the image folder is the default or an absolute folder ending in a separator;
// - the same file saved with CR LF line ends reads the same (an editor on another system);
// - a comment line and an empty line in front change nothing;
// - the file written twice in a row reads the same (later lines win, so repeating them does).
// (A byte order mark counts only at the very start of the file.)

#include "fuzztargets.h"

#include "config/settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The stand-in program folder, made once per process; in memory where the system offers a
// memory file system, which makes the fuzzer several times faster than a disk folder.
const QTemporaryDir& programFolder() {
    static const QTemporaryDir folder = [] {
        const QString memory = QStringLiteral("/dev/shm");
        if (QFileInfo(memory).isDir() && QFileInfo(memory).isWritable())
            return QTemporaryDir(memory + QStringLiteral("/savrel3-settings-fuzz-XXXXXX"));
        return QTemporaryDir();
    }();
    fuzzCheck(folder.isValid(), "no temporary folder for conf.ini");
    return folder;
}

Settings readAs(const QByteArray& text) {
    const QString path = programFolder().filePath(QStringLiteral("conf.ini"));
    QFile file(path);
    fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(text) == text.size(),
              "conf.ini could not be written");
    file.close();
    Settings defaults;
    defaults.imagePath = programFolder().path() + QDir::separator();
    defaults.showSnapshotButton = true;
    return ReadSettings(path, defaults);
}

bool same(const Settings& a, const Settings& b) {
    return a.imagePath == b.imagePath && a.showSnapshotButton == b.showSnapshotButton;
}

} // namespace

void fuzzSettings(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Settings settings = readAs(text);

    const QString folder = settings.imagePath;
    fuzzCheck(folder == programFolder().path() + QDir::separator() ||
                  (QDir::isAbsolutePath(folder) &&
                   (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))),
              "the image folder is neither the default nor an absolute folder with a separator");

    if (!text.contains('\r')) {
        QByteArray crlf = text;
        crlf.replace("\n", "\r\n");
        fuzzCheck(same(readAs(crlf), settings), "CR LF line ends read differently");
    }
    // An editor's byte order mark stays first: a mark inside a line is part of the line.
    const QByteArray bom("\xEF\xBB\xBF");
    const qsizetype front = text.startsWith(bom) ? bom.size() : 0;
    fuzzCheck(
        same(readAs(QByteArray(text).insert(front, "# IMAGE_PATH=/elsewhere/\n\n")), settings),
        "a comment line in front changed the settings");
    // Compared as whole lines: bytes that are no UTF-8 at the very end of the file may read as
    // another number of replacement characters than before a line break.
    const QByteArray lines = text.endsWith('\n') ? text : text + '\n';
    fuzzCheck(same(readAs(lines + lines), lines == text ? settings : readAs(lines)),
              "the file written twice read differently");
}

#ifdef SAVREL3_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzSettings(data, size);
    return 0;
}
#endif
