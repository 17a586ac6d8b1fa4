#pragma once
// The main() of every test suite: SAVREL3_TEST_MAIN(TestClass) in place of QTEST_MAIN.
//
// It pins what a suite's results may depend on, so that a suite passes alike under CTest and
// started by hand from any shell: the C locale ("." decimals, the C locale's dates; also for
// the programs a suite starts, which inherit it) and Qt's offscreen platform (no display
// needed). Suites built with SAVREL3_TEST_GUI (savrel3_add_test ... GUI) get a QApplication,
// the others a QCoreApplication.
//
// The per-user configuration and data folders are temporary folders that live as long as the
// suite: no suite reads the settings, recent files, Pictures folder or recorded passes of whoever
// runs it, nor writes into them, and each run starts empty. Environment variables (not
// QStandardPaths' test mode, which shares
// ~/.qttest between runs) so that the programs a suite starts see the same folders.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#ifdef SAVREL3_TEST_GUI
#include <QApplication>
using Savrel3TestApplication = QApplication;
#else
#include <QCoreApplication>
using Savrel3TestApplication = QCoreApplication;
#endif

namespace testsupport {

class PinnedEnvironment {
public:
    PinnedEnvironment() {
        ::setenv("LC_ALL", "C", 1);
        ::setenv("LANG", "C", 1);
        ::unsetenv("LANGUAGE");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        if (!m_userFolders.isValid())
            qFatal("cannot make a temporary folder for the per-user configuration");
        const QString config = m_userFolders.filePath(QStringLiteral("config"));
        const QString pictures = m_userFolders.filePath(QStringLiteral("Pictures"));
        const QString data = m_userFolders.filePath(QStringLiteral("data"));
        QDir().mkpath(config);
        QDir().mkpath(data);
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
        // The Pictures folder is named in user-dirs.dirs of the configuration folder.
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        if (!dirs.open(QIODevice::WriteOnly) ||
            dirs.write("XDG_PICTURES_DIR=\"" + QFile::encodeName(pictures) + "\"\n") < 0)
            qFatal("cannot write user-dirs.dirs");
    }
    PinnedEnvironment(const PinnedEnvironment&) = delete;
    PinnedEnvironment& operator=(const PinnedEnvironment&) = delete;

private:
    QTemporaryDir m_userFolders;
};

} // namespace testsupport

#define SAVREL3_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char** argv) {                                                              \
        const testsupport::PinnedEnvironment environment;                                          \
        Savrel3TestApplication app(argc, argv);                                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
