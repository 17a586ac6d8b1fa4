#include "sharingchoice.h"

#include "config/usersettings.h"
#include "text/blanktrim.h"

#include <QUrl>

#include <algorithm>

namespace {

const QString group = QStringLiteral("Sharing");

Result<ListenAddress> notAnAddress(QStringView text) {
    return Result<ListenAddress>::failure(
        QStringLiteral("\"%1\" is not an address to listen on: [HOST:]PORT is expected, HOST an "
                       "IP address or localhost, as 8100, 0.0.0.0:8100 or [::1]:8100")
            .arg(text.toString()));
}

// Four decimal numbers 0..255 with dots between them, as written, without leading zeros.
bool isIpv4(QStringView text) {
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](QStringView part) {
               const bool digits = !part.isEmpty() && part.size() <= 3 &&
                                   std::all_of(part.begin(), part.end(),
                                               [](QChar c) { return c >= u'0' && c <= u'9'; });
               return digits && (part.size() == 1 || part[0] != u'0') && part.toInt() <= 255;
           });
}

} // namespace

QString ListenAddress::text() const {
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(port);
}

Result<ListenAddress> parseListenAddress(QStringView text) {
    const QStringView value = trimBlanks(text);
    ListenAddress address;
    QStringView portText = value;
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QStringView host = value.first(colon);
        portText = value.sliced(colon + 1);
        // An IPv6 address has colons of its own: it is written in brackets, as in a URL.
        const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
        if (bracketed)
            host = host.sliced(1, host.size() - 2);
        if (host.isEmpty() || (!bracketed && host.contains(QLatin1Char(':'))))
            return notAnAddress(value);
        if (bracketed) {
            // QUrl knows what an IPv6 address looks like (QtCore only).
            QUrl url;
            url.setHost(host.toString(), QUrl::StrictMode);
            if (!url.isValid() || !url.host().contains(QLatin1Char(':')))
                return notAnAddress(value);
            address.host = url.host();
        } else if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) {
            address.host = QStringLiteral("localhost");
        } else if (isIpv4(host)) {
            address.host = host.toString();
        } else {
            // A name would be looked up before listening, and could name another computer.
            return notAnAddress(value);
        }
    }
    const bool digitsOnly =
        !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (portText.isEmpty() || (colon < 0 && !digitsOnly))
        return notAnAddress(value);
    const int port = digitsOnly && portText.size() <= 5 ? portText.toInt() : 0;
    if (port < 1 || port > 65535)
        return Result<ListenAddress>::failure(
            QStringLiteral("\"%1\" is not a port: a whole number from 1 to 65535 is expected")
                .arg(portText.toString()));
    address.port = static_cast<std::uint16_t>(port);
    return {address, {}};
}

SharingChoice SharingChoice::last() {
    QSettings settings = userProgramSettings();
    settings.beginGroup(group);
    SharingChoice choice;
    const auto flag = [&settings](const char* key, bool fallback) {
        const QVariant v = settings.value(QLatin1StringView(key));
        return v.isValid() ? v.toBool() : fallback;
    };
    choice.upload = flag("upload", choice.upload);
    choice.kissServer = flag("kissServer", choice.kissServer);
    choice.kissTimeStamps = flag("kissTimeStamps", choice.kissTimeStamps);
    choice.influx = flag("influx", choice.influx);
    const Result<ListenAddress> address =
        parseListenAddress(settings.value(QStringLiteral("kissAddress")).toString());
    if (address.ok())
        choice.kissAddress = address.value;
    settings.endGroup();
    return choice;
}

void SharingChoice::remember() const {
    QSettings settings = userProgramSettings();
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("upload"), upload);
    settings.setValue(QStringLiteral("kissServer"), kissServer);
    settings.setValue(QStringLiteral("kissAddress"), kissAddress.text());
    settings.setValue(QStringLiteral("kissTimeStamps"), kissTimeStamps);
    settings.setValue(QStringLiteral("influx"), influx);
    settings.endGroup();
}
