// The window at home on a desktop: the user's own conf.ini, File > Open Recent and the folder
// the open-file dialog starts in, a record counter that holds 7-digit counts, and the chart's
// context menu ("Save Chart As...", "Copy Values"). The test main keeps the per-user
// configuration folder in a temporary folder.

#include "bytefixtures.h"
#include "chartfixture.h"
#include "testmain.h"
#include "windowharness.h"

#include "config/recentbatches.h"
#include "output/outputnames.h"
#include "text/pathtext.h"
#include "ui/recordnavigator.h"
#include "ui/trendchart.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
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

#include <unistd.h>

namespace {

using fixture::writeFile;

QString stripMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}

QString configFolder() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/savrel3-decoder");
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        m_program.emplace();
        QVERIFY(m_program->isValid());
        RecentBatches().clear();
        QFile::remove(configFolder() + QStringLiteral("/conf.ini"));
    }
    void cleanup() {
        QFile::remove(configFolder() + QStringLiteral("/conf.ini"));
        m_program.reset();
    }

    void userSettingsFileWinsOverTheProgramsFile();
    void recentBatchesReopen();
    void recentBatchesKeepTheLastEight();
    void recentBatchWithMissingFile();
    void recentBatchKeepsAnyName();
    void openDialogStartsInTheFolderOfTheLastBatch();
    void counterHoldsSevenDigits();
    void copyValues();
    void saveChart_data();
    void saveChart();
    void saveChartRefusesAnInputFile();
    void chartMenuBeforeAnyChart();
    void exportOverAnInputIsRefused_data();
    void exportOverAnInputIsRefused();

private:
    QString programDir() const { return m_program->path(); }
    QStringList recentTexts(Harness& h) {
        QStringList texts;
        for (QAction* a : h.child<QMenu>(QStringLiteral("MenuFileRecent"))->actions())
            if (!a->isSeparator() && a->objectName() != QLatin1String("MenuFileRecentClear"))
                texts.append(stripMnemonic(a->text()));
        return texts;
    }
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

void TestDesktop::recentBatchesReopen() {
    const QString a1 = writeLog(m_dir, QStringLiteral("a1.kss"), 3, 100);
    const QString a2 = writeLog(m_dir, QStringLiteral("a2.kss"), 4, 200);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 5, 300);
    {
        Harness h(programDir());
        QVERIFY(!h.child<QMenu>(QStringLiteral("MenuFileRecent"))->menuAction()->isEnabled());
        h.open(QStringList{a2, a1});
        h.open(QStringList{b});
        h.open(std::nullopt); // a cancelled dialog adds nothing
        QCOMPARE(recentTexts(h),
                 (QStringList{QStringLiteral("1 b.kss - ") + QDir::toNativeSeparators(m_dir.path()),
                              QStringLiteral("2 a1.kss + 1 more - ") +
                                  QDir::toNativeSeparators(m_dir.path())}));
        QCOMPARE(h.action("MenuFileRecent2")->toolTip(), a1 + QLatin1Char('\n') + a2);
    }
    // Another window, later: the list is the user's, not the window's.
    Harness h(programDir());
    QVERIFY(h.child<QMenu>(QStringLiteral("MenuFileRecent"))->menuAction()->isEnabled());
    h.action("MenuFileRecent2")->trigger();
    // Loaded exactly as if chosen in the dialog, and now the newest.
    QCOMPARE(h.dialogs->asked, 0);
    QCOMPARE(h.window.session().batchList(), (QStringList{a1, a2}));
    QCOMPARE(h.window.session().recordCount(), 7);
    QCOMPARE(h.counter(), QStringLiteral("#1 / 7"));
    QCOMPARE(h.window.chart().parameter(), 3);
    QVERIFY(recentTexts(h).first().startsWith(QStringLiteral("1 a1.kss + 1 more")));
    QCOMPARE(recentTexts(h).size(), 2);

    // Kept in the configuration folder, nothing beside the program.
    QVERIFY(QFileInfo::exists(configFolder() + QStringLiteral("/savrel3-decoder.conf")));
    QCOMPARE(QDir(programDir()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());

    h.action("MenuFileRecentClear")->trigger();
    QCOMPARE(recentTexts(h), QStringList());
    QVERIFY(!h.child<QMenu>(QStringLiteral("MenuFileRecent"))->menuAction()->isEnabled());
}

void TestDesktop::recentBatchesKeepTheLastEight() {
    Harness h(programDir());
    for (int n = 1; n <= 10; ++n)
        h.open(QStringList{writeLog(m_dir, QStringLiteral("log%1.kss").arg(n), 1, 100)});
    const QStringList texts = recentTexts(h);
    QCOMPARE(texts.size(), RecentBatches::limit);
    for (int k = 1; k <= RecentBatches::limit; ++k)
        QVERIFY2(texts.at(k - 1).startsWith(QStringLiteral("%1 log%2.kss").arg(k).arg(11 - k)),
                 qPrintable(texts.at(k - 1)));
    QVERIFY(!h.window.findChild<QAction*>(QStringLiteral("MenuFileRecent9")));
    // The same batch again moves up instead of standing twice.
    h.open(QStringList{QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("log5.kss")))});
    QVERIFY(recentTexts(h).first().startsWith(QStringLiteral("1 log5.kss")));
    QCOMPARE(recentTexts(h).size(), RecentBatches::limit);
    QCOMPARE(recentTexts(h).filter(QStringLiteral("log5.kss")).size(), 1);
}

void TestDesktop::recentBatchWithMissingFile() {
    QTemporaryDir dir;
    const QString a = writeLog(dir, QStringLiteral("a.kss"), 3, 100);
    const QString b = writeLog(dir, QStringLiteral("b.kss"), 4, 200);
    Harness h(programDir());
    h.open(QStringList{a, b});
    h.open(QStringList{writeLog(m_dir, QStringLiteral("other.kss"), 1, 100)});
    QVERIFY(QFile::remove(a));

    h.action("MenuFileRecent2")->trigger();
    // Reported as for any batch; the file that is there is read.
    QVERIFY2(status(h).startsWith(QStringLiteral("could not read ") + a + QStringLiteral(": ")),
             qPrintable(status(h)));
    QCOMPARE(h.window.session().recordCount(), 4);
    QVERIFY(recentTexts(h).first().startsWith(QStringLiteral("1 a.kss + 1 more")));
}

void TestDesktop::recentBatchKeepsAnyName() {
    // The settings file's list syntax has its own commas, quotes and escapes; the file is UTF-8
    // text, in which names that are not UTF-8 (bytes FF FE, a Latin-1 name) must keep their
    // bytes, in a batch of one and among others.
    const QStringList batch{
        QStringLiteral("/data/a, b.kss"),       QStringLiteral("/data/c\"d\".kss"),
        QStringLiteral("/data/e\\f.kss"),       QStringLiteral("/data/\u00FCber.kss"),
        QStringLiteral("/data/@Invalid().kss"), pathFromNative("/data/x\xFF\xFE.kss")};
    const QStringList latin1{pathFromNative("/data/pass-\xE9t\xE9.kss")};
    RecentBatches().add(batch);
    RecentBatches().add(latin1);
    RecentBatches().add({QStringLiteral("/data/one.kss")});
    // Read from the file, as the next window would: QSettings reads a file again once it
    // changed on disk, and otherwise answers from what it wrote.
    const QString file = configFolder() + QStringLiteral("/savrel3-decoder.conf");
    QFile settings(file);
    QVERIFY(settings.open(QIODevice::ReadWrite));
    QVERIFY(!settings.readAll().contains("\xEF\xBF\xBD")); // no U+FFFD in place of a byte
    QVERIFY(settings.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    settings.close();
    QCOMPARE(RecentBatches().batches(),
             (QList<QStringList>{{QStringLiteral("/data/one.kss")}, latin1, batch}));
}

void TestDesktop::openDialogStartsInTheFolderOfTheLastBatch() {
    QTemporaryDir elsewhere;
    const QString log = writeLog(elsewhere, QStringLiteral("pass.kss"), 2, 100);
    Harness h(programDir());
    h.open(std::nullopt);
    QCOMPARE(h.dialogs->startFolders, QStringList{QString()}); // the dialog's own choice
    h.dialogs->answers.push_back(QStringList{log});
    h.action("MenuFileOpen")->trigger();
    h.open(std::nullopt);
    QCOMPARE(h.dialogs->startFolders.last(), elsewhere.path());
    // A batch chosen from the recent list or dropped counts as well.
    const QString dropped = writeLog(m_dir, QStringLiteral("dropped.kss"), 2, 100);
    h.window.openDroppedFiles({dropped});
    h.open(std::nullopt);
    QCOMPARE(h.dialogs->startFolders.last(), m_dir.path());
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

void TestDesktop::copyValues() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 3, 100);
    h.open(QStringList{a});
    QGuiApplication::clipboard()->clear();
    h.action("MenuChartCopyValues")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("time\t5V Current\n"
                                                                  "2019-02-13 12:01:01\t101\n"
                                                                  "2019-02-13 12:01:02\t102\n"
                                                                  "2019-02-13 12:01:03\t103\n"));
    QCOMPARE(status(h), QStringLiteral("3 values of 5V Current copied"));
    // The chosen parameter's values; flags as 0 and 1, as in the CSV table.
    h.clickSelector(20);
    h.action("MenuChartCopyValues")->trigger();
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(
        QStringLiteral("time\t") + ParameterTable::row(20).captionText() +
        QStringLiteral("\n2019-02-13 12:01:01\t1\n")));
    // Without a mouse: the shortcut, wherever the focus is.
    QGuiApplication::clipboard()->clear();
    h.window.activateWindow();
    h.navigator()->setFocus();
    QTest::keyClick(h.navigator(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("time\t")));
}

void TestDesktop::saveChart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic"); // how the file starts
    QTest::newRow("PNG") << QStringLiteral("chart.png") << QByteArray("\x89PNG");
    QTest::newRow("PDF") << QStringLiteral("chart.pdf") << QByteArray("%PDF");
    QTest::newRow("upper-case ending") << QStringLiteral("chart.PDF") << QByteArray("%PDF");
}

void TestDesktop::saveChart() {
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("20190213.kss"), 12, 100);
    h.open(QStringList{a});
    QTemporaryDir out;
    const QString path = QDir::toNativeSeparators(out.filePath(name));
    QVERIFY(writeFile(path, "an older file")); // replaced whole

    h.dialogs->chartFiles.push_back(path);
    h.action("MenuChartSaveAs")->trigger();
    // Suggested beside the log, after it and the parameter.
    QCOMPARE(h.dialogs->chartSuggestions,
             QStringList{QDir(m_dir.path()).filePath(QStringLiteral("20190213 5V Current.png"))});
    QCOMPARE(status(h), path + QStringLiteral(" has been written"));
    const QByteArray bytes = readFile(path);
    QVERIFY(bytes.startsWith(magic));
    if (magic.startsWith("\x89PNG")) {
        const QImage image = QImage::fromData(bytes);
        QCOMPARE(image.size(), h.window.chart().plot()->size());
    }
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{name}); // nothing left over
}

void TestDesktop::saveChartRefusesAnInputFile() {
    Harness h(programDir());
    const QString a = writeLog(m_dir, QStringLiteral("a.kss"), 3, 100);
    const QString b = writeLog(m_dir, QStringLiteral("b.kss"), 3, 100);
    h.open(QStringList{a, b});
    const QByteArray before = readFile(a);
    const QString link = m_dir.filePath(QStringLiteral("a-link.png"));
    QVERIFY(QFile::link(a, link));

    h.dialogs->chartFiles.push_back(link);
    h.action("MenuChartSaveAs")->trigger();
    QCOMPARE(status(h), link + QStringLiteral(" is an input file; it is not overwritten"));
    QCOMPARE(readFile(a), before);
    QVERIFY(QFileInfo(link).isSymLink());

    // Neither PNG nor PDF: said so, nothing written; a cancelled dialog changes nothing.
    const QString jpeg = m_dir.filePath(QStringLiteral("chart.jpg"));
    h.dialogs->chartFiles.push_back(jpeg);
    h.action("MenuChartSaveAs")->trigger();
    QCOMPARE(status(h),
             jpeg + QStringLiteral(" could not be written: a chart is saved as .png or .pdf"));
    QVERIFY(!QFileInfo::exists(jpeg));
    h.action("MenuChartSaveAs")->trigger();
    QCOMPARE(status(h),
             jpeg + QStringLiteral(" could not be written: a chart is saved as .png or .pdf"));

    // A folder that cannot be written: the reason, and no file.
    const QString nowhere = m_dir.filePath(QStringLiteral("gone/chart.png"));
    h.dialogs->chartFiles.push_back(nowhere);
    h.action("MenuChartSaveAs")->trigger();
    QVERIFY2(status(h).startsWith(nowhere + QStringLiteral(" could not be written: ")),
             qPrintable(status(h)));
    QVERIFY(!QFileInfo::exists(nowhere));
}

void TestDesktop::chartMenuBeforeAnyChart() {
    Harness h(programDir());
    auto* chart = h.window.findChild<TrendChart*>();
    QVERIFY(chart);
    QCOMPARE(chart->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList entries;
    for (QAction* a : chart->actions())
        entries.append(stripMnemonic(a->text()));
    QCOMPARE(entries,
             (QStringList{QStringLiteral("Save Chart As..."), QStringLiteral("Copy Values")}));
    QVERIFY(!h.action("MenuChartSaveAs")->isEnabled());
    QVERIFY(!h.action("MenuChartCopyValues")->isEnabled());
    h.open(QStringList{writeLog(m_dir, QStringLiteral("a.kss"), 2, 100)});
    QVERIFY(h.action("MenuChartSaveAs")->isEnabled());
    QVERIFY(h.action("MenuChartCopyValues")->isEnabled());

    // A right click on the plot, where the pointer is, opens the menu.
    QStringList shown;
    QTimer::singleShot(0, this, [&shown] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            for (QAction* a : popup->actions())
                shown.append(stripMnemonic(a->text()));
            popup->close();
        }
    });
    QWidget* plot = chart->plot();
    QContextMenuEvent click(QContextMenuEvent::Mouse, plot->rect().center(),
                            plot->mapToGlobal(plot->rect().center()));
    QApplication::sendEvent(plot, &click);
    QCOMPARE(shown, entries);
}

void TestDesktop::exportOverAnInputIsRefused_data() {
    // The batch is x.kss and y.kss; `output` is what the command would write, made a link to
    // x.kss (or a log of the batch itself).
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("how"); // "hard", "symbolic", "log"
    QTest::newRow("CSV over a hard link")
        << QStringLiteral("WriteCSVFile") << QStringLiteral("y.csv") << QStringLiteral("hard");
    QTest::newRow("TLM over a symbolic link")
        << QStringLiteral("WriteTLMFile") << QStringLiteral("y.tlm") << QStringLiteral("symbolic");
    QTest::newRow("CSV over another log of the batch")
        << QStringLiteral("WriteCSVFile") << QStringLiteral("y.csv") << QStringLiteral("log");
}

void TestDesktop::exportOverAnInputIsRefused() {
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString x = writeLog(dir, QStringLiteral("x.kss"), 2, 100);
    const QString y = writeLog(dir, QStringLiteral("y.kss"), 2, 200);
    const QString out = dir.filePath(output);
    QStringList batch{x, y};
    if (how == QLatin1String("hard"))
        QCOMPARE(::link(QFile::encodeName(x).constData(), QFile::encodeName(out).constData()), 0);
    else if (how == QLatin1String("symbolic"))
        QVERIFY(QFile::link(x, out));
    else
        batch.append(writeLog(dir, output, 2, 300));
    const QByteArray before = readFile(out);
    const QFileInfo outBefore(out);

    Harness h(programDir());
    h.open(batch);
    QCOMPARE(h.window.session().inputPath(), y);
    h.action(command.toLatin1().constData())->trigger();
    // The same words as everywhere; the link is still a link to the log.
    QCOMPARE(status(h), out + QStringLiteral(" is an input file; it is not overwritten"));
    QCOMPARE(readFile(out), before);
    QCOMPARE(QFileInfo(out).isSymLink(), outBefore.isSymLink());
    if (how == QLatin1String("hard"))
        QVERIFY(isSameFile(out, x));
}

SAVREL3_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
