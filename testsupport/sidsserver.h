#pragma once
// A SiDS telemetry server on 127.0.0.1 for the upload tests: it reads HTTP POSTs, checks each
// form as the SatNOGS database does (every field present once and no other, the timestamp's
// form with milliseconds, the frame as 148 upper-case hex digits, the place with three
// decimals and its hemisphere) and answers 201 with an empty body, or 400 naming the field.
// It can be told to answer the next N requests with 500 (or 429), to answer with 400 and a body, to
// answer nothing, and to stop listening for a while (refused connections).
//
// It runs in the test's own event loop: a test that runs the program meanwhile waits with
// runServing() below, never with a call that blocks the loop.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace fixture {

using SidsForm = QMap<QString, QString>;

// The fields of a form body, decoded; a field given twice keeps both, "|"-joined, so the check
// sees it.
inline SidsForm formFields(const QByteArray& body) {
    SidsForm form;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const auto decode = [](QByteArray text) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' ')));
        };
        const QString name = decode(equals < 0 ? pair : pair.left(equals));
        const QString value = equals < 0 ? QString() : decode(pair.mid(equals + 1));
        form[name] = form.contains(name) ? form[name] + QLatin1Char('|') + value : value;
    }
    return form;
}

// What the SatNOGS database would say is wrong with a form; "" when nothing is.
inline QString sidsFormProblem(const SidsForm& form) {
    static const QList<QPair<QString, QRegularExpression>> fields{
        {QStringLiteral("noradID"), QRegularExpression(QStringLiteral("^[1-9][0-9]*$"))},
        {QStringLiteral("source"), QRegularExpression(QStringLiteral("^[A-Z0-9/-]+$"))},
        {QStringLiteral("timestamp"),
         QRegularExpression(QStringLiteral(
             "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$"))},
        {QStringLiteral("frame"), QRegularExpression(QStringLiteral("^[0-9A-F]{148}$"))},
        {QStringLiteral("locator"), QRegularExpression(QStringLiteral("^longLat$"))},
        {QStringLiteral("longitude"),
         QRegularExpression(QStringLiteral("^[0-9]{1,3}\\.[0-9]{3}[EW]$"))},
        {QStringLiteral("latitude"),
         QRegularExpression(QStringLiteral("^[0-9]{1,2}\\.[0-9]{3}[NS]$"))},
        {QStringLiteral("version"), QRegularExpression(QStringLiteral("^\\S+$"))},
    };
    for (const auto& [name, pattern] : fields) {
        if (!form.contains(name))
            return name + QStringLiteral(": this field is required");
        if (!pattern.match(form.value(name)).hasMatch())
            return name + QStringLiteral(": \"") + form.value(name) +
                   QStringLiteral("\" is not valid");
    }
    if (form.size() != fields.size())
        return QStringLiteral("unexpected fields: ") + form.keys().join(QLatin1Char(','));
    return {};
}

class SidsServer : public QObject {
public:
    SidsServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_clients.append(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        m_reopen.setSingleShot(true);
        QObject::connect(&m_reopen, &QTimer::timeout, this, [this] { listen(m_port); });
    }

    ~SidsServer() override {
        // The sockets go with the server, after the members their signals would reach.
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            socket->disconnect(this);
    }
    SidsServer(const SidsServer&) = delete;
    SidsServer& operator=(const SidsServer&) = delete;

    bool listen(quint16 port = 0) {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/telemetry/").arg(m_port); }

    // The next n requests are answered 500 (or another status line: "429 Too Many Requests").
    void failNext(int n, const QByteArray& status = "500 Internal Server Error") {
        m_failures = n;
        m_failStatus = status;
    }
    // The next n requests are answered 400 with `body`.
    void rejectNext(int n, const QByteArray& body) {
        m_rejections = n;
        m_rejectBody = body;
    }
    // Requests are read but never answered (a server that hangs).
    void setSilent(bool silent) { m_silent = silent; }
    // No connection is taken for `ms` milliseconds (those open are dropped), then again.
    void refuseFor(int ms) {
        m_server.close();
        for (const QPointer<QTcpSocket>& client : m_clients)
            if (client) {
                m_buffers.remove(client.data());
                client->abort();
            }
        m_clients.clear();
        ++m_downs;
        m_reopen.start(ms);
    }
    // Takes connections again now, on the same port.
    bool resume() {
        m_reopen.stop();
        return m_server.isListening() || listen(m_port);
    }
    bool isListening() const { return m_server.isListening(); }

    // The forms answered 201, in the order they came.
    const QList<SidsForm>& accepted() const { return m_accepted; }
    // Requests whose form was wrong (answered 400 by the checks), with why.
    const QStringList& problems() const { return m_problems; }
    int requests() const { return m_requests; }
    int downs() const { return m_downs; }
    // Runs `hook` after each request has been answered (the test's chance to act on a count).
    void onRequest(std::function<void()> hook) { m_hook = std::move(hook); }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            qsizetype length = 0;
            QByteArray contentType;
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "content-type")
                    contentType = value;
            }
            if (buffer.size() < headerEnd + 4 + length)
                return;
            const QByteArray requestLine = lines.value(0).trimmed();
            const QByteArray body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            ++m_requests;
            if (m_silent)
                continue;
            answer(socket, requestLine, contentType, body);
            if (m_hook)
                m_hook();
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& requestLine, const QByteArray& contentType,
                const QByteArray& body) {
        const auto reply = [socket](const char* status, const QByteArray& content) {
            socket->write(QByteArray("HTTP/1.1 ") + status +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(content.size()) + "\r\n\r\n" + content);
        };
        if (m_failures > 0) {
            --m_failures;
            reply(m_failStatus.constData(), "<h1>" + m_failStatus + "</h1>");
            return;
        }
        if (m_rejections > 0) {
            --m_rejections;
            reply("400 Bad Request", m_rejectBody);
            return;
        }
        QString problem;
        if (!requestLine.startsWith("POST /api/telemetry/ HTTP/1."))
            problem = QStringLiteral("request: ") + QString::fromLatin1(requestLine);
        else if (contentType != "application/x-www-form-urlencoded")
            problem = QStringLiteral("content type: ") + QString::fromLatin1(contentType);
        const SidsForm form = formFields(body);
        if (problem.isEmpty())
            problem = sidsFormProblem(form);
        if (!problem.isEmpty()) {
            m_problems.append(problem);
            reply("400 Bad Request", "{\"detail\": \"" + problem.toUtf8() + "\"}");
            return;
        }
        m_accepted.append(form);
        reply("201 Created", QByteArray());
    }

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_clients;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    QTimer m_reopen;
    quint16 m_port = 0;
    int m_failures = 0;
    QByteArray m_failStatus;
    int m_rejections = 0;
    QByteArray m_rejectBody;
    bool m_silent = false;
    QList<SidsForm> m_accepted;
    QStringList m_problems;
    int m_requests = 0;
    int m_downs = 0;
    std::function<void()> m_hook;
};

// Runs `program` to its end while the test's event loop (and so a SidsServer) goes on; at most
// timeoutMs, after which it is killed by its process id. exitCode -1 when it did not end
// normally in time.
struct ServedRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ServedRun runServing(const QString& program, const QStringList& args,
                            const QProcessEnvironment& environment = {}, int timeoutMs = 60000) {
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, args);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    ServedRun r;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return r;
    }
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        r.exitCode = process.exitCode();
    return r;
}

} // namespace fixture
