#pragma once
// A real PostgreSQL server for one test suite: made with initdb in a temporary folder, listening
// only on a Unix socket in that folder, stopped by its process id when the suite ends. As root
// the server's programs run as the `postgres` system user (initdb refuses root), which then
// owns the folder.
//
//   fixture::PostgresServer server;
//   if (!server.start())
//       QSKIP(qPrintable(server.why()));
//   const QString url = server.url(server.createDatabase("one"));

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <algorithm>

#include <csignal>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace fixture {

class PostgresServer {
public:
    PostgresServer() = default;
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer() { stop(); }

    // Why start() failed.
    const QString& why() const { return m_why; }

    bool start() {
        const QString bin = serverBinaries();
        if (bin.isEmpty())
            return fail(QStringLiteral("the PostgreSQL server programs (initdb, pg_ctl) are not "
                                       "installed; scripts/setup installs them"));
        m_bin = bin;
        if (!m_folder.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("postgres");
            if (!user)
                return fail(QStringLiteral("running as root, and there is no postgres user to "
                                           "run the server as"));
            if (::chown(QFile::encodeName(m_folder.path()).constData(), user->pw_uid,
                        user->pw_gid) != 0)
                return fail(QStringLiteral("cannot give the temporary folder to postgres"));
            m_asPostgres = true;
        }
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-A"), QStringLiteral("trust"),
                  QStringLiteral("-U"), user(), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync")}))
            return false;
        // No TCP at all: the socket in the private folder is the only way in.
        const QString serverOptions = QStringLiteral("-k ") + m_folder.path() +
                                      QStringLiteral(" -h '' -p ") + QString::number(port) +
                                      QStringLiteral(" -F");
        if (!run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-l"),
                  m_folder.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                  QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), serverOptions,
                  QStringLiteral("start")}))
            return false;
        QFile pidFile(data() + QStringLiteral("/postmaster.pid"));
        if (pidFile.open(QIODevice::ReadOnly))
            m_pid = static_cast<pid_t>(pidFile.readLine().trimmed().toLongLong());
        if (m_pid <= 0)
            return fail(QStringLiteral("the server started but left no process id"));
        return true;
    }

    // Stops the server by its process id: an immediate shutdown, then SIGKILL if it lingers.
    void stop() {
        if (m_pid <= 0)
            return;
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
             QStringLiteral("stop")});
        if (::kill(m_pid, 0) == 0)
            ::kill(m_pid, SIGKILL);
        m_pid = 0;
    }

    // The URL of `database` on this server.
    QString url(const QString& database = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql:///") + database + QStringLiteral("?host=") +
               m_folder.path() + QStringLiteral("&port=") + QString::number(port) +
               QStringLiteral("&user=") + user();
    }
    // The socket folder (for a URL the test writes itself).
    QString socketFolder() const { return m_folder.path(); }

    // A new empty database; returns its name ("" when it could not be made).
    QString createDatabase(const QString& name) {
        return exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name)
                   ? name
                   : QString();
    }
    // Runs one statement in `database`.
    bool exec(const QString& database, const QString& statement) {
        bool ok = false;
        const QString connection = QStringLiteral("postgres-fixture");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(m_folder.path());
            db.setPort(port);
            db.setUserName(user());
            db.setDatabaseName(database);
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(statement);
                if (!ok)
                    m_why = q.lastError().text();
            } else {
                m_why = db.lastError().text();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return ok;
    }

private:
    static constexpr int port = 5432; // its socket is in the private folder: no clash
    static QString user() { return QStringLiteral("savrel3"); }
    QString data() const { return m_folder.filePath(QStringLiteral("data")); }

    // Debian keeps them per version under /usr/lib/postgresql/<version>/bin; the newest wins.
    static QString serverBinaries() {
        QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
        });
        for (const QString& name : names) {
            const QString bin = versions.filePath(name + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) &&
                QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        if (!initdb.isEmpty() &&
            !QStandardPaths::findExecutable(QStringLiteral("pg_ctl")).isEmpty())
            return QFileInfo(initdb).absolutePath();
        return {};
    }

    bool run(const QString& tool, const QStringList& arguments) {
        QProcess process;
        QStringList command{m_bin + u'/' + tool};
        command += arguments;
        if (m_asPostgres)
            command = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--")} +
                      command;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The server's programs start in a folder the postgres user may enter.
        process.setWorkingDirectory(m_folder.path());
        const QString program = m_asPostgres ? QStringLiteral("runuser") : command.takeFirst();
        process.start(program, command);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished(5000);
            return fail(tool + QStringLiteral(" did not finish"));
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return fail(tool + QStringLiteral(" failed: ") +
                        QString::fromLocal8Bit(process.readAll()).trimmed());
        return true;
    }

    bool fail(const QString& why) {
        m_why = why;
        return false;
    }

    QTemporaryDir m_folder;
    QString m_bin;
    QString m_why;
    bool m_asPostgres = false;
    pid_t m_pid = 0;
};

} // namespace fixture
