#pragma once
// The main() of every test suite: SAVREL3_TEST_MAIN(TestClass) in place of QTEST_MAIN.
//
// It pins what a suite's results may depend on, so that a suite passes alike under CTest and
// started by hand from any shell: the C locale ("." decimals, the C locale's dates; also for
// the programs a suite starts, which inherit it) and Qt's offscreen platform (no display
// needed). Suites built with SAVREL3_TEST_GUI (savrel3_add_test ... GUI) get a QApplication,
// the others a QCoreApplication.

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

inline void pinEnvironment() {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LANGUAGE");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace testsupport

#define SAVREL3_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char** argv) {                                                              \
        testsupport::pinEnvironment();                                                             \
        Savrel3TestApplication app(argc, argv);                                                    \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
