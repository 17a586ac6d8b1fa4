#pragma once
// The dialog of "Settings...": the station (call sign, place, NORAD number, the SiDS and
// InfluxDB addresses) as conf.ini says it, and what the operator lets the program share.
// Values are checked as they are typed; OK keeps the dialog open while one is wrong, naming
// it, and otherwise writes the station into the user's conf.ini and the switches into the
// program's own settings. Cancel changes nothing.

#include "config/sharingchoice.h"
#include "config/station.h"

#include <QDialog>
#include <QString>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // programIni: the conf.ini beside the program, read first; userIni: the user's own, read
    // over it and the one OK writes. What applies is shown, from whichever file it comes.
    SettingsDialog(const QString& programIni, const QString& userIni, QWidget* parent = nullptr);

    // What the fields say; only meaningful when problems() is empty.
    StationSettings station() const;
    SharingChoice sharing() const;
    // One line per wrong value, naming it ("Latitude: 95 is not a latitude: ..."), and the
    // switches that cannot be on yet; empty when OK may save.
    QStringList problems() const;

Q_SIGNALS:
    // The station and the switches have been written.
    void saved();

private:
    struct Field {
        QLineEdit* edit;
        QString name; // as the refusal names it
        // Why the text is refused, "" when taken (an empty field is always taken).
        QString (*check)(QStringView);
    };

    QLineEdit* addField(const char* objectName, const QString& name, QString (*check)(QStringView),
                        const QString& text);
    void showProblems();
    void checkAndAccept();

    QString m_userIni;
    std::vector<Field> m_fields;
    QLineEdit* m_callsign = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QLineEdit* m_norad = nullptr;
    QLineEdit* m_sidsUrl = nullptr;
    QLineEdit* m_influxUrl = nullptr;
    QCheckBox* m_upload = nullptr;
    QCheckBox* m_kissServer = nullptr;
    QLineEdit* m_kissAddress = nullptr;
    QCheckBox* m_kissTimeStamps = nullptr;
    QCheckBox* m_influx = nullptr;
    QLabel* m_problems = nullptr;
};
