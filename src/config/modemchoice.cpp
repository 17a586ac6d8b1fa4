#include "modemchoice.h"

#include "config/usersettings.h"

namespace {
const QString group = QStringLiteral("Modem");
}

QString ModemChoice::tcpAddress() const {
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(port);
}

ModemChoice ModemChoice::last() {
    QSettings settings = userProgramSettings();
    settings.beginGroup(group);
    ModemChoice choice;
    choice.serial = settings.value(QStringLiteral("serial"), choice.serial).toBool();
    choice.host = settings.value(QStringLiteral("host"), choice.host).toString();
    choice.port = settings.value(QStringLiteral("port"), choice.port).toInt();
    choice.device = settings.value(QStringLiteral("device"), choice.device).toString();
    choice.baud = settings.value(QStringLiteral("baud"), choice.baud).toInt();
    settings.endGroup();
    return choice;
}

void ModemChoice::remember() const {
    QSettings settings = userProgramSettings();
    settings.beginGroup(group);
    settings.setValue(QStringLiteral("serial"), serial);
    settings.setValue(QStringLiteral("host"), host);
    settings.setValue(QStringLiteral("port"), port);
    settings.setValue(QStringLiteral("device"), device);
    settings.setValue(QStringLiteral("baud"), baud);
    settings.endGroup();
}
