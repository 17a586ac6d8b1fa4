// File names as bytes: the lossless text form of a name that is not valid UTF-8, the bytes it
// gives back, how such a name is shown, and files found and opened by those bytes.

#include "namefixtures.h"
#include "testmain.h"
#include "text/filesystem.h"
#include "text/pathtext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A text of UTF-16 units, so rows can hold lone surrogates.
QString units(std::initializer_list<char16_t> list) {
    // Appending the units one by one keeps lone surrogates as given, which a UTF-8 literal cannot
    // carry.
    QString text;
    for (const char16_t u : list)
        text.append(QChar(u));
    return text;
}

} // namespace

// The slots are defined in the class. Each _data slot feeds the slot of the same name.
class TestPathText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In these rows valid UTF-8 decodes as Qt would decode it. Each byte of an invalid sequence
    // becomes the unit 0xDC00 plus the byte, so FF becomes DCFF, and is shown as \xFF. F0 90 82 80
    // is U+10080, that is D800 DC80. Its low half falls in the escape range, but as part of a
    // valid pair it is no escape. C0 AF is not read as '/', and each of its bytes is escaped.
    void nameBytesAndText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utf8"); // valid UTF-8: Qt's own text and bytes
        QTest::addColumn<QString>("shown");
        const auto u = [](const char* s) { return QString::fromUtf8(s); };
        QTest::newRow("ASCII") << QByteArray("/data/pass.kss") << u("/data/pass.kss") << true
                               << u("/data/pass.kss");
        QTest::newRow("UTF-8 umlaut") << QByteArray("\xC3\xBC"
                                                    "ber.kss")
                                      << u("\u00FCber.kss") << true << u("\u00FCber.kss");
        QTest::newRow("four bytes: a pair of surrogates")
            << QByteArray("\xF0\x9F\x9B\xB0.kss") << u("\U0001F6F0.kss") << true
            << u("\U0001F6F0.kss");
        QTest::newRow("a pair whose low half lies among the escapes")
            << QByteArray("\xF0\x90\x82\x80") << units({0xD800, 0xDC80}) << true
            << units({0xD800, 0xDC80});
        QTest::newRow("U+FFFD itself")
            << QByteArray("x\xEF\xBF\xBD.kss") << u("x\uFFFD.kss") << true << u("x\uFFFD.kss");
        QTest::newRow("bytes FF FE")
            << QByteArray("x\xFF\xFE.kss") << units({'x', 0xDCFF, 0xDCFE, '.', 'k', 's', 's'})
            << false << u("x\\xFF\\xFE.kss");
        QTest::newRow("Latin-1 name") << QByteArray("pass-\xE9t\xE9.kss")
                                      << u("pass-") + units({0xDCE9, 't', 0xDCE9}) + u(".kss")
                                      << false << u("pass-\\xE9t\\xE9.kss");
        QTest::newRow("UTF-8 and Latin-1 in one path")
            << QByteArray("/\xC3\xBC/\xFC") << units({'/', 0xFC, '/', 0xDCFC}) << false
            << u("/\u00FC/\\xFC");
        QTest::newRow("cut-off sequence before ASCII")
            << QByteArray("\xE2\x82x") << units({0xDCE2, 0xDC82, 'x'}) << false << u("\\xE2\\x82x");
        QTest::newRow("cut-off sequence at the end")
            << QByteArray("a\xF0\x9F\x9B") << units({'a', 0xDCF0, 0xDC9F, 0xDC9B}) << false
            << u("a\\xF0\\x9F\\x9B");
        QTest::newRow("lone continuation byte")
            << QByteArray("\x80") << units({0xDC80}) << false << u("\\x80");
        QTest::newRow("overlong slash")
            << QByteArray("\xC0\xAF") << units({0xDCC0, 0xDCAF}) << false << u("\\xC0\\xAF");
        QTest::newRow("encoded surrogate")
            << QByteArray("\xED\xA0\x80") << units({0xDCED, 0xDCA0, 0xDC80}) << false
            << u("\\xED\\xA0\\x80");
        // The UTF-8 form of an escape is no escape: it must not name the byte's file.
        QTest::newRow("encoded escape")
            << QByteArray("\xED\xB3\xBF") << units({0xDCED, 0xDCB3, 0xDCBF}) << false
            << u("\\xED\\xB3\\xBF");
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xF4\x90\x80\x80") << units({0xDCF4, 0xDC90, 0xDC80, 0xDC80}) << false
            << u("\\xF4\\x90\\x80\\x80");
    }
    // Both directions are checked, and hasEscapedBytes must be true exactly when the bytes are not
    // UTF-8. For UTF-8 the result must equal Qt's own conversions. Otherwise QFile::encodeName
    // gives other bytes, since it writes a lone surrogate as EF BF BD.
    void nameBytesAndText() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, utf8);
        QFETCH(QString, shown);
        QCOMPARE(pathFromNative(bytes), text);
        QCOMPARE(nativePath(text), bytes);
        QCOMPARE(hasEscapedBytes(text), !utf8);
        QCOMPARE(readableText(text), shown);
        if (utf8) {
            QCOMPARE(text, QString::fromUtf8(bytes));
            QCOMPARE(nativePath(text), QFile::encodeName(text));
        } else {
            QVERIFY(QFile::encodeName(text) != bytes); // what this is for
        }
    }

    // Lone surrogates no name gives: U+FFFD, as Qt writes them.
    void loneSurrogatesThatEscapeNoByte_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("high") << units({'a', 0xD800, 'b'})
                              << QByteArray("a\xEF\xBF\xBD"
                                            "b");
        QTest::newRow("low, below the escapes") << units({0xDC41}) << QByteArray("\xEF\xBF\xBD");
        QTest::newRow("low, above the escapes") << units({0xDFFF}) << QByteArray("\xEF\xBF\xBD");
        QTest::newRow("high at the end") << units({'a', 0xDBFF}) << QByteArray("a\xEF\xBF\xBD");
    }
    void loneSurrogatesThatEscapeNoByte() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(nativePath(text), bytes);
    }

    // Every byte string comes back whole, whatever it holds.
    void everyByteStringComesBack() {
        // Byte 0 is left out. mid clamps at the end, so pieces near the tail are shorter than
        // asked. Putting é between two copies of a piece checks that a valid sequence next to
        // arbitrary bytes stays decoded and that the bytes on both sides still come back.
        QByteArray bytes;
        for (int b = 1; b < 256; ++b)
            bytes.append(static_cast<char>(b));
        for (int start = 0; start < bytes.size(); ++start)
            for (const int length : {1, 2, 3, 4, 7}) {
                const QByteArray piece = bytes.mid(start, length);
                QCOMPARE(nativePath(pathFromNative(piece)), piece);
                const QByteArray between = piece + "\xC3\xA9" + piece;
                QCOMPARE(nativePath(pathFromNative(between)), between);
            }
    }

    // Two files whose names Qt would make the same text: each is found and read as itself.
    void filesAreFoundByTheirOwnBytes_data() {
        // All three files exist in every row, and the row picks which one to open. The second name
        // is what QFile::encodeName makes of the text for FF FE, so a lossy path would open that
        // file instead.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("bytes FF FE") << QByteArray("x\xFF\xFE.kss") << QByteArray("own bytes");
        QTest::newRow("what Qt makes of them")
            << QByteArray("x\xEF\xBF\xBD\xEF\xBF\xBD.kss") << QByteArray("the other file");
        QTest::newRow("Latin-1") << QByteArray("pass-\xE9t\xE9.kss") << QByteArray("Latin-1");
    }
    void filesAreFoundByTheirOwnBytes() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, content);
        // dir.bytes() is used as a prefix, with the names appended to it directly.
        fixture::RawNamesFolder dir;
        const QByteArray folder = dir.bytes();
        QVERIFY(fixture::writeRawFile(folder + "x\xFF\xFE.kss", "own bytes"));
        QVERIFY(fixture::writeRawFile(folder + "x\xEF\xBF\xBD\xEF\xBF\xBD.kss", "the other file"));
        QVERIFY(fixture::writeRawFile(folder + "pass-\xE9t\xE9.kss", "Latin-1"));
        const QString path = pathFromNative(QByteArray(folder + name));

        const FileStatus status = fileStatus(path);
        QVERIFY(status.exists && status.isRegular && !status.isFolder);
        // A matching size shows that the file found is the one with these bytes.
        QCOMPARE(status.size, content.size());
        QFile file;
        QString error;
        QVERIFY2(openFile(file, path, QIODevice::ReadOnly, error), qPrintable(error));
        QCOMPARE(file.readAll(), content);
        file.close();

        // Written, emptied and appended to under the same bytes.
        QVERIFY2(openFile(file, path, QIODevice::WriteOnly, error), qPrintable(error));
        QCOMPARE(file.write("new"), 3);
        file.close();
        QVERIFY2(openFile(file, path, QIODevice::WriteOnly | QIODevice::Append, error),
                 qPrintable(error));
        QCOMPARE(file.write(" and more"), 9);
        file.close();
        QCOMPARE(fixture::readRawFile(folder + name), QByteArray("new and more"));
        QCOMPARE(fixture::rawEntries(dir.bytes()).size(), 3u);
    }

    // The reasons are QFile's own, word for word.
    void failuresAreToldAsQFileTellsThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::newRow("missing") << QStringLiteral("missing.kss") << int(QIODevice::ReadOnly);
        QTest::newRow("folder") << QStringLiteral("sub") << int(QIODevice::ReadOnly);
        QTest::newRow("folder for writing") << QStringLiteral("sub") << int(QIODevice::WriteOnly);
        QTest::newRow("in a missing folder")
            << QStringLiteral("none/x.csv") << int(QIODevice::WriteOnly);
    }
    // The reference is opened with QFile on the same path and mode. Its errorString is the text
    // that openFile must give, and the file must be left closed. "sub" is made first so the folder
    // rows find a folder.
    void failuresAreToldAsQFileTellsThem() {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile reference(dir.filePath(name));
        QVERIFY(!reference.open(QIODevice::OpenMode(mode)));
        QFile file;
        QString error;
        QVERIFY(!openFile(file, dir.filePath(name), QIODevice::OpenMode(mode), error));
        QCOMPARE(error, reference.errorString());
        QVERIFY(!file.isOpen());
        QVERIFY(!fileStatus(dir.filePath(QStringLiteral("missing.kss"))).exists);
        QVERIFY(fileStatus(dir.filePath(QStringLiteral("sub"))).isFolder);
    }

    // A relative name given in a folder whose own name is not UTF-8.
    void relativeNameInAFolderThatIsNotUtf8() {
        fixture::RawNamesFolder dir;
        const QByteArray folder = dir.bytes() + "d\xFF";
        QVERIFY(::mkdir(folder.constData(), 0700) == 0);
        QVERIFY(fixture::writeRawFile(folder + "/a.kss", "in the folder"));
        const QString before = QDir::currentPath();
        QVERIFY(::chdir(folder.constData()) == 0);
        // "sub" does not exist, so "./sub/../a.kss" is cleaned as text and resolved against the
        // current folder. An absolute input ignores that folder and comes out as "/x/z.kss".
        const QString absolute = absoluteCleanPath(QStringLiteral("./sub/../a.kss"));
        const QString same = absoluteCleanPath(QStringLiteral("/x/./y/../z.kss"));
        // The old folder is restored before the QCOMPAREs, because a failed QCOMPARE returns and
        // would leave the process in the temporary folder.
        QVERIFY(QDir::setCurrent(before));
        // The current folder must come back with its FF escaped, so reading the result opens the
        // file.
        QCOMPARE(absolute, pathFromNative(QByteArray(folder + "/a.kss")));
        QCOMPARE(same, QStringLiteral("/x/z.kss"));
        QCOMPARE(absoluteCleanPath(QString()), QString());
        QFile file;
        QString error;
        QVERIFY2(openFile(file, absolute, QIODevice::ReadOnly, error), qPrintable(error));
        QCOMPARE(file.readAll(), QByteArray("in the folder"));
    }
};

SAVREL3_TEST_MAIN(TestPathText)
#include "tst_pathtext.moc"
