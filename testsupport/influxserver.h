/*
 * Runs a throwaway influxd for one test suite. start() finds the binary, writes a configuration
 * into the temporary folder, launches the server with its output going to influxd.log, then polls
 * /ping until it answers 204, the process exits, or a minute passes. createDatabase() and query()
 * both go through request(), which waits on the shared QNetworkAccessManager in a local event
 * loop. stop() signals the process by its id and is called from fail() and from the destructor, so
 * a failed start leaves no server running. port() and writeUrl() only mean something after start()
 * has succeeded; before that the port is 0.
 */
#pragma once
// A real InfluxDB 1.x server for one test suite: influxd started with a generated
// configuration in a temporary folder (data, meta and write-ahead log there), its HTTP API and
// its backup service bound to 127.0.0.1 on free ports, nothing reported anywhere; stopped by
// its process id when the suite ends, and the folder removed.
//
//   fixture::InfluxServer server;
//   if (!server.start())
//       SAVREL3_INFLUX_MISSING(server.why()); // skipped by hand, failed in CI
//   server.createDatabase("one");
//   const QString url = server.writeUrl("one");

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace fixture {

class InfluxServer {
public:
    InfluxServer() = default;
    // Copying is deleted because each object owns one process and one folder, and its destructor
    // stops that process.
    InfluxServer(const InfluxServer&) = delete;
    InfluxServer& operator=(const InfluxServer&) = delete;
    // Members are destroyed in reverse order of declaration, so m_process ends before m_folder
    // removes the folder it writes into.
    ~InfluxServer() { stop(); }

    // Why start() failed.
    const QString& why() const { return m_why; }

    // Returns true once the server answers; on any failure it returns false and why() holds the
    // reason.
    bool start() {
        const QString influxd = QStandardPaths::findExecutable(QStringLiteral("influxd"));
        if (influxd.isEmpty())
            return fail(QStringLiteral("the InfluxDB server (influxd, Debian package influxdb) is "
                                       "not installed; scripts/setup installs it"));
        if (!m_folder.isValid())
            return fail(QStringLiteral("no temporary folder"));
        // Both ports come from freePort() and are 0 if probing fails; the probe socket is closed
        // before influxd binds them.
        m_port = freePort();
        const quint16 backupPort = freePort();
        const QString f = m_folder.path();
        // Chained arg() calls fill the lowest marker first, so backupPort goes into %1 (the
        // top-level bind-address), the folder into %2, and the HTTP port into %3.
        const QString config =
            QStringLiteral("reporting-disabled = true\n"
                           "bind-address = \"127.0.0.1:%1\"\n"
                           "[meta]\n  dir = \"%2/meta\"\n  logging-enabled = false\n"
                           "[data]\n  dir = \"%2/data\"\n  wal-dir = \"%2/wal\"\n"
                           "  query-log-enabled = false\n"
                           "[monitor]\n  store-enabled = false\n"
                           "[subscriber]\n  enabled = false\n"
                           "[continuous_queries]\n  enabled = false\n"
                           "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:%3\"\n"
                           "  log-enabled = false\n  pprof-enabled = false\n")
                .arg(backupPort)
                .arg(f)
                .arg(m_port);
        QFile file(m_folder.filePath(QStringLiteral("influxdb.conf")));
        // Only a write error, not a short write, is caught here.
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
            return fail(QStringLiteral("cannot write the configuration"));
        file.close();
        // stdout and stderr share one log file, whose tail is read back into the failure message.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_folder.filePath(QStringLiteral("influxd.log")));
        m_process.start(influxd,
                        {QStringLiteral("run"), QStringLiteral("-config"), file.fileName()});
        if (!m_process.waitForStarted(10000))
            return fail(QStringLiteral("influxd did not start"));
        // The id is kept apart from QProcess so that stop() can send signals to it directly.
        m_pid = static_cast<pid_t>(m_process.processId());
        // Each ping may wait up to 2 s, with 100 ms pauses between tries, for at most 60 s
        // overall.
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            // A refused connection yields status 0, so the loop keeps polling until influxd
            // listens.
            if (request("GET", QStringLiteral("/ping"), {}, 2000).status == 204)
                return true;
            // A process that has already exited will never answer, so waiting out the deadline is
            // skipped.
            if (m_process.state() == QProcess::NotRunning)
                break;
            // qWait keeps processing events while it pauses, so replies and process state stay
            // current.
            QTest::qWait(100);
        }
        // If the log cannot be opened, readAll() returns nothing and the reason ends after the
        // colon.
        QFile log(m_folder.filePath(QStringLiteral("influxd.log")));
        log.open(QIODevice::ReadOnly);
        return fail(QStringLiteral("influxd did not answer /ping: ") +
                    QString::fromUtf8(log.readAll().right(2000)));
    }

    // Stops the server by its process id: SIGTERM, then SIGKILL if it lingers.
    void stop() {
        // m_pid is 0 before start() and after stop(), so repeated calls and the destructor after
        // fail() do nothing.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        // The server gets 15 s to exit on SIGTERM; only after that is it killed, followed by a
        // further 5 s wait.
        if (!m_process.waitForFinished(15000)) {
            ::kill(m_pid, SIGKILL);
            m_process.waitForFinished(5000);
        }
        m_pid = 0;
    }

    quint16 port() const { return m_port; }
    // The database name is appended exactly as given.
    QString writeUrl(const QString& database) const {
        return QStringLiteral("http://127.0.0.1:%1/write?db=").arg(m_port) + database;
    }

    bool createDatabase(const QString& name) {
        QUrlQuery form;
        // The name is wrapped in double quotes, and true is returned only for an HTTP 200.
        form.addQueryItem(QStringLiteral("q"),
                          QStringLiteral("CREATE DATABASE \"") + name + QLatin1Char('"'));
        return request("POST", QStringLiteral("/query"), form.query(QUrl::FullyEncoded).toUtf8(),
                       10000)
                   .status == 200;
    }

    // The answer to an InfluxQL query in `database`, times as milliseconds since 1970.
    QJsonObject query(const QString& database, const QString& statement) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("db"), database);
        // With epoch=ms, InfluxDB returns times as integer milliseconds instead of RFC 3339 text.
        q.addQueryItem(QStringLiteral("epoch"), QStringLiteral("ms"));
        q.addQueryItem(QStringLiteral("q"), statement);
        const Answer a =
            request("GET", QStringLiteral("/query?") + q.query(QUrl::FullyEncoded), {}, 10000);
        // A missing or invalid body gives a null document, whose object() is empty.
        return QJsonDocument::fromJson(a.body).object();
    }

private:
    // The status stays 0 when no HTTP response arrived.
    struct Answer {
        int status = 0;
        QByteArray body;
    };

    Answer request(const char* verb, const QString& pathAndQuery, const QByteArray& form,
                   int timeoutMs) {
        QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + pathAndQuery));
        // The transfer timeout aborts a stalled reply, which still emits finished and so ends the
        // loop.
        r.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = nullptr;
        if (QByteArray(verb) == "POST") {
            r.setHeader(QNetworkRequest::ContentTypeHeader,
                        QByteArrayLiteral("application/x-www-form-urlencoded"));
            reply = m_network.post(r, form);
        } else {
            reply = m_network.get(r);
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A backstop one second past the transfer timeout ends the wait even if finished never
        // fires.
        QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
        // A reply that has already finished would never emit finished again, so exec() is skipped
        // for it.
        if (!reply->isFinished())
            loop.exec();
        Answer a;
        // A missing status attribute converts to 0.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll();
        // abort() stops a reply still running after the backstop; deleteLater frees it once events
        // next run.
        reply->abort();
        reply->deleteLater();
        return a;
    }

    // Lets the OS pick a free local port, reads it, and releases it when probe goes out of scope.
    static quint16 freePort() {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : quint16(0);
    }

    // Stores the reason and stops any process already started, so start() can simply return
    // fail(...).
    bool fail(const QString& why) {
        m_why = why;
        stop();
        return false;
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    QNetworkAccessManager m_network;
    pid_t m_pid = 0;
    // 0 until start() picks a port.
    quint16 m_port = 0;
    QString m_why;
};

// A missing server skips the suite on a developer's machine, and fails it in CI (CI is set),
// where a skip would pass unseen.
#define SAVREL3_INFLUX_MISSING(why)                                                                \
    do {                                                                                           \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            QFAIL(qPrintable(why));                                                                \
        QSKIP(qPrintable(why));                                                                    \
    } while (false)

} // namespace fixture
