#include "influxfeed.h"

#include "session/telemetrysession.h"
#include "share/outbox.h"
#include "text/stamptext.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <algorithm>
#include <charconv>

namespace {

constexpr int longestRetryDelay = 60; // seconds
constexpr int answerTimeoutMs = 30000;

// The URL as messages show it: no user information, no token or password.
QUrl withoutSecrets(QUrl url) {
    url.setUserInfo(QString());
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    query.removeAllQueryItems(QStringLiteral("p"));
    url.setQuery(query);
    return url;
}

QString shownUrl(const QUrl& url) {
    return withoutSecrets(url).toString();
}

Result<InfluxTarget> refuse(const QUrl& url, const QString& why) {
    const QString shown = url.isValid() ? QLatin1Char('"') + shownUrl(url) + QLatin1Char('"')
                                        : QStringLiteral("the --influx URL");
    return Result<InfluxTarget>::failure(shown + QLatin1Char(' ') + why);
}

// Only the four counts are integers; the flags are booleans, the rest floats.
bool isInteger(const Parameter& p) {
    return p.field == FieldKind::U8 || p.field == FieldKind::U32BE;
}

} // namespace

Result<InfluxTarget> parseInfluxUrl(const QString& text, const QString& environmentToken) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return refuse(url, QStringLiteral("is not a server's address: an http:// or https:// URL "
                                          "is needed"));
    InfluxTarget target;
    QUrlQuery query(url);
    const QString path = url.path();
    if (path.endsWith(QLatin1String("/api/v2/write"))) {
        target.version = InfluxTarget::Version::V2;
        if (query.queryItemValue(QStringLiteral("bucket")).isEmpty())
            return refuse(url, QStringLiteral("names no bucket: .../api/v2/write?org=ORG&"
                                              "bucket=BUCKET"));
    } else if (path.endsWith(QLatin1String("/write"))) {
        if (query.queryItemValue(QStringLiteral("db")).isEmpty())
            return refuse(url, QStringLiteral("names no database: .../write?db=NAME"));
    } else {
        return refuse(url, QStringLiteral("is no InfluxDB write URL: .../write?db=NAME (InfluxDB "
                                          "1.x) or .../api/v2/write?org=ORG&bucket=BUCKET (2.x)"));
    }
    // Credentials go into the header, never into what is shown or logged.
    QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    QString user = url.userName(QUrl::FullyDecoded);
    QString password = url.password(QUrl::FullyDecoded);
    if (target.version == InfluxTarget::Version::V1 && query.hasQueryItem(QStringLiteral("p"))) {
        user = query.queryItemValue(QStringLiteral("u"), QUrl::FullyDecoded);
        password = query.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
        query.removeAllQueryItems(QStringLiteral("u"));
    }
    if (token.isEmpty() && target.version == InfluxTarget::Version::V2 &&
        !(user.isEmpty() && password.isEmpty()))
        token = password.isEmpty() ? user : password;
    if (token.isEmpty() && user.isEmpty() && password.isEmpty())
        token = environmentToken;
    if (!token.isEmpty())
        target.authorization = "Token " + token.toUtf8();
    else if (!user.isEmpty() || !password.isEmpty())
        target.authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    query.removeAllQueryItems(QStringLiteral("precision"));
    query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ms"));
    QUrl write = url;
    write.setQuery(query);
    target.writeUrl = withoutSecrets(write);
    target.shown = target.writeUrl.toString();
    return {target, {}};
}

std::optional<std::int64_t> receptionMs(std::string_view rxTime) {
    std::int64_t seconds = 0;
    if (rxTime.size() < stampTextLength ||
        readStampText(rxTime.substr(0, stampTextLength), seconds) != StampTextCheck::Ok)
        return std::nullopt;
    return seconds * 1000;
}

void appendEscapedKey(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            out += '\\';
        out += c;
    }
}

InfluxLineWriter::InfluxLineWriter(const QString& station)
    : m_prefix("savrel3") {
    if (!station.isEmpty()) {
        m_prefix += ",station=";
        appendEscapedKey(m_prefix, station.toStdString());
    }
    m_prefix += ' ';
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        std::string caption = ParameterTable::rows()[i].caption;
        std::replace(caption.begin(), caption.end(), ' ', '_');
        appendEscapedKey(m_keys[i], caption);
        m_keys[i] += '=';
    }
}

void InfluxLineWriter::append(std::string& out, BeaconBytes beacon, std::int64_t ms) const {
    std::array<double, ParameterTable::count> values;
    DecodeValues(beacon, values);
    out += m_prefix;
    char number[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += ',';
        out += m_keys[i];
        const Parameter& p = ParameterTable::rows()[i];
        if (p.display == DisplayKind::Flag) {
            out += values[i] != 0 ? "true" : "false";
        } else if (isInteger(p)) {
            const auto end =
                std::to_chars(number, number + sizeof number, static_cast<std::int64_t>(values[i]))
                    .ptr;
            out.append(number, end);
            out += 'i';
        } else {
            // The shortest text that reads back as the same double.
            const auto end = std::to_chars(number, number + sizeof number, values[i]).ptr;
            out.append(number, end);
        }
    }
    out += ' ';
    const auto end = std::to_chars(number, number + sizeof number, ms).ptr;
    out.append(number, end);
}

InfluxFeed::InfluxFeed(InfluxTarget target, const QString& station, Outbox& outbox, QObject* parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_writer(station)
    , m_outbox(outbox)
    , m_destination(QStringLiteral("influx ") + m_target.shown) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &InfluxFeed::send);
    connect(&m_network, &QNetworkAccessManager::finished, this, &InfluxFeed::onFinished);
}

InfluxFeed::~InfluxFeed() {
    // The aborted request's answer must not come back into a feed half destroyed.
    m_network.disconnect(this);
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QString InfluxFeed::destination() const {
    return m_destination;
}

std::uint64_t InfluxFeed::waiting() const {
    const Result<std::uint64_t> waiting = m_outbox.waiting(m_destination);
    return waiting.ok() ? waiting.value : 0;
}

void InfluxFeed::add(const TelemetrySession& session, int first, int last) {
    // A batch of millions of beacons goes into the outbox a batch's worth at a time: the lines
    // of all of them at once would take gigabytes.
    std::vector<std::pair<BeaconBytes, std::int64_t>> points;
    for (int k = first; k <= last; ++k) {
        if (const std::optional<std::int64_t> ms = receptionMs(session.rxTimeBytes(k)))
            points.emplace_back(session.beacon(k), *ms);
        else
            ++m_counts.withoutTime;
        if (points.size() == static_cast<std::size_t>(defaultBatchLines)) {
            queue(std::move(points));
            points.clear();
        }
    }
    queue(std::move(points));
}

void InfluxFeed::add(BeaconBytes beacon, std::int64_t ms) {
    queue({{beacon, ms}});
}

void InfluxFeed::queue(std::vector<std::pair<BeaconBytes, std::int64_t>> points) {
    if (points.empty())
        return;
    std::vector<OutboxItem> items;
    items.reserve(points.size());
    for (const auto& [beacon, ms] : points) {
        m_line.clear();
        m_writer.append(m_line, beacon, ms);
        // The same beacon at the same time is the same point, whichever file or run it came
        // from.
        QByteArray key = QByteArray::number(static_cast<qlonglong>(ms));
        key += ' ';
        key += QByteArray::fromRawData(reinterpret_cast<const char*>(beacon.data()),
                                       static_cast<qsizetype>(beacon.size()))
                   .toHex();
        items.push_back(
            {std::move(key), QByteArray(m_line.data(), static_cast<qsizetype>(m_line.size()))});
    }
    const Result<EnqueueCounts> queued = m_outbox.enqueue(m_destination, items);
    if (!queued.ok()) {
        m_counts.notQueued += items.size();
        Q_EMIT noted(QStringLiteral("InfluxDB ") + m_target.shown + QStringLiteral(": ") +
                     QString::number(items.size()) +
                     (items.size() == 1 ? QStringLiteral(" point") : QStringLiteral(" points")) +
                     QStringLiteral(" not queued: ") + queued.error);
        return;
    }
    m_counts.known += queued.value.known;
    send();
}

void InfluxFeed::outboxFailed(const QString& what) {
    // Tried again later like a server that failed: the disk may get room again.
    retryLater(what);
}

void InfluxFeed::send() {
    if (m_reply || m_retry.isActive() || m_gaveUp)
        return;
    const Result<std::vector<WaitingItem>> pending = m_outbox.pending(m_destination, m_batchLines);
    if (!pending.ok()) {
        outboxFailed(pending.error);
        return;
    }
    if (pending.value.empty())
        return;
    m_inFlight.clear();
    m_body.clear();
    for (const WaitingItem& item : pending.value) {
        m_inFlight.push_back(item.id);
        m_body += item.payload;
        m_body += '\n';
    }
    QNetworkRequest request(m_target.writeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain; charset=utf-8"));
    if (!m_target.authorization.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), m_target.authorization);
    request.setTransferTimeout(answerTimeoutMs);
    m_reply = m_network.post(request, m_body);
}

void InfluxFeed::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString answer = QString::fromUtf8(reply->read(2000)).trimmed();
    const auto n = static_cast<std::uint64_t>(m_inFlight.size());
    if ((status >= 200 && status < 300) || (status >= 400 && status < 500)) {
        m_failures = 0;
        m_retryDelay = 1;
        // A refusal sent again would be refused again: kept with the answer, for the operator.
        const QString rejection = QString::number(status) + QLatin1Char(' ') + answer;
        const Result<> marked = status < 300 ? m_outbox.markSent(m_inFlight)
                                             : m_outbox.markRejected(m_inFlight, rejection);
        m_inFlight.clear();
        if (!marked.ok()) {
            // InfluxDB keeps one point per series and time, so sending these again does no harm.
            outboxFailed(marked.error);
            return;
        }
        if (status < 300) {
            m_counts.written += n;
        } else {
            m_counts.rejected += n;
            Q_EMIT noted(QStringLiteral("InfluxDB ") + m_target.shown +
                         QStringLiteral(" refused ") + QString::number(n) +
                         (n == 1 ? QStringLiteral(" point: ") : QStringLiteral(" points: ")) +
                         rejection);
        }
        // Whether anything still waits is what the next request finds: counting the outbox
        // after each answer would read every point it ever held for this URL.
        send();
        if (!m_reply && !m_retry.isActive() && !m_gaveUp)
            Q_EMIT drained();
        return;
    }
    m_inFlight.clear();
    QString reason;
    if (status != 0)
        reason = QStringLiteral("answered ") + QString::number(status) +
                 (answer.isEmpty() ? QString() : QStringLiteral(": ") + answer);
    else if (reply->error() == QNetworkReply::ConnectionRefusedError)
        reason = QStringLiteral("connection refused");
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        reason = QStringLiteral("no answer within %1 s").arg(answerTimeoutMs / 1000);
    else if (reply->error() == QNetworkReply::HostNotFoundError)
        reason = QStringLiteral("host not found");
    else if (reply->error() == QNetworkReply::RemoteHostClosedError)
        reason = QStringLiteral("the connection was closed");
    else
        reason = reply->errorString(); // the URL in it, if any, has no secrets
    retryLater(reason);
}

void InfluxFeed::retryLater(const QString& reason) {
    ++m_failures;
    if (m_mostAttempts > 0 && m_failures >= m_mostAttempts) {
        m_gaveUp = true;
        Q_EMIT noted(QStringLiteral("InfluxDB ") + m_target.shown + QStringLiteral(": ") + reason);
        Q_EMIT gaveUp(reason);
        return;
    }
    const int delay = m_retryDelay;
    m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
    m_retry.start(delay * m_retrySecondMs);
    Q_EMIT noted(QStringLiteral("InfluxDB ") + m_target.shown + QStringLiteral(": ") + reason +
                 QStringLiteral("; trying again in %1 s").arg(delay));
}
