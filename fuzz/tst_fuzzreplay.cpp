// Replays the seed corpus and every input that once made a fuzz target fail (regressions/) in
// an ordinary build, so those inputs are checked on every test run and under the sanitizer
// and assertion presets, not only while someone fuzzes.

#include "fuzztargets.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QTest>

using Target = void (*)(const std::uint8_t*, std::size_t);
Q_DECLARE_METATYPE(Target)

class TestFuzzReplay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Target>("target");
        const std::pair<const char*, Target> targets[] = {{"kissreader", &fuzzKissReader},
                                                          {"satnogs", &fuzzSatnogsExport},
                                                          {"settings", &fuzzSettings}};
        const QString roots[] = {QStringLiteral(SAVREL3_FUZZ_CORPUS),
                                 QStringLiteral(SAVREL3_FUZZ_REGRESSIONS)};
        int seeds = 0;
        for (const QString& root : roots)
            for (const auto& [name, target] : targets) {
                const QString folder = root + QLatin1Char('/') + QLatin1String(name);
                QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
                for (const QString& file : files) {
                    const QString path = folder + QLatin1Char('/') + file;
                    QTest::newRow(qPrintable(QDir(root).dirName() + QLatin1Char('/') +
                                             QLatin1String(name) + QLatin1Char('/') + file))
                        << path << target;
                    if (root == roots[0])
                        ++seeds;
                }
            }
        // Without its seeds the test would pass on nothing.
        if (seeds == 0)
            qFatal("no seed corpus in %s", SAVREL3_FUZZ_CORPUS);
    }

    void replay() {
        QFETCH(QString, file);
        QFETCH(Target, target);
        QFile input(file);
        QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(input.errorString()));
        const QByteArray bytes = input.readAll();
        // A failing input aborts the process with the property it violated.
        target(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()));
    }
};

SAVREL3_TEST_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
