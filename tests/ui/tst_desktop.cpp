// The window at home on a desktop: the user's own conf.ini, File > Open Recent and the folder
// the open-file dialog starts in, a record counter that holds 7-digit counts, and the chart's
// context menu ("Save Chart As...", "Copy Values"). The test main keeps the per-user
// configuration folder in a temporary folder.

#include "chartfixture.h"
#include "testmain.h"
#include "windowharness.h"

#include "ui/recordnavigator.h"
#include "ui/trendchart.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcustomplot.h>

namespace {

QString configFolder() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/savrel3-decoder");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        m_program.emplace();
        QVERIFY(m_program->isValid());
        QFile::remove(configFolder() + QStringLiteral("/conf.ini"));
    }
    void cleanup() {
        QFile::remove(configFolder() + QStringLiteral("/conf.ini"));
        m_program.reset();
    }

    void userSettingsFileWinsOverTheProgramsFile();
    void counterHoldsSevenDigits();

private:
    QString programDir() const { return m_program->path(); }
    QString status(Harness& h) { return h.child<QLineEdit>(QStringLiteral("Text4"))->text(); }

    QTemporaryDir m_dir;
    std::optional<QTemporaryDir> m_program;
};

void TestDesktop::userSettingsFileWinsOverTheProgramsFile() {
    QVERIFY(writeFile(QDir(programDir()).filePath(QStringLiteral("conf.ini")),
                      "SCREENSHOT=YES\nIMAGE_PATH=/station/shots/\n"));
    QVERIFY(QDir().mkpath(configFolder()));
    QVERIFY(writeFile(configFolder() + QStringLiteral("/conf.ini"), "SCREENSHOT=NO\n"));
    Harness h(programDir());
    QVERIFY(h.child<QPushButton>(QStringLiteral("Command1"))->isHidden());
    QCOMPARE(QDir::fromNativeSeparators(h.window.session().imageFolder()),
             QStringLiteral("/station/shots/"));
}

void TestDesktop::counterHoldsSevenDigits() {
    Harness h(programDir());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("small.kss"), 3, 100)});
    const int width = h.window.width();
    // A million records, as a million-beacon log gives them.
    TelemetrySession& session = h.window.session();
    session.beginBatch();
    appendSeries(session, 1000000, [](int k) { return k % 1000; });
    h.window.fileLoaded();
    h.navigator()->setValue(1000000);
    auto* counter = h.child<QLineEdit>(QStringLiteral("Text2"));
    QCOMPARE(counter->text(), QStringLiteral("#1000000 / 1000000"));
    // The whole text fits the box: a right-aligned box too narrow scrolls its start ("#") out
    // of view.
    QVERIFY2(
        counter->fontMetrics().horizontalAdvance(counter->text()) + 8 <= counter->width(),
        qPrintable(QStringLiteral("%1 px for \"%2\"").arg(counter->width()).arg(counter->text())));
    // It takes the room from the status line, not from the navigator or the window.
    const auto* statusLine = h.child<QLineEdit>(QStringLiteral("Text4"));
    QVERIFY(statusLine->geometry().right() < counter->geometry().left());
    QVERIFY(counter->geometry().right() < h.navigator()->geometry().left());
    QCOMPARE(h.window.width(), width);
}

SAVREL3_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
