/*
 * Builds the settings dialog from the merged station settings and the last sharing choice, and
 * records every text field in m_fields with its refusal check. Each edit and each check-box toggle
 * calls showProblems, which recolours the fields and lists problems() under them. checkAndAccept
 * runs the same checks and focuses the first refused field. Only when no problem remains does it
 * write the station into the user's file, remember the switches, emit saved and close.
 */
#include "settingsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Adapts a parser into a Field check. Blank or whitespace-only text is never refused; otherwise
// the refusal is the parser's error, which is empty when the text parses.
template <typename T, Result<T> (*parse)(QStringView)> QString refusal(QStringView text) {
    return text.trimmed().isEmpty() ? QString() : parse(text).error;
}

QString degreesText(const std::optional<double>& degrees) {
    // 'g' with ten significant digits drops trailing zeros, so 51.5 shows as "51.5". An unset
    // value gives an empty field.
    return degrees ? QString::number(*degrees, 'g', 10) : QString();
}

// An empty field is an unset value; a filled one has been checked before it is taken.
template <typename T, Result<T> (*parse)(QStringView)>
std::optional<T> valueOf(const QLineEdit* edit) {
    const QString text = edit->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const Result<T> parsed = parse(text);
    // Refused text also yields nullopt, the same as a blank field, so station() treats a wrong
    // value as unset.
    return parsed.ok() ? std::optional<T>(parsed.value) : std::nullopt;
}

// Unlike refusal(), this passes blank text to the parser too, so whether an empty KISS address is
// refused is up to parseListenAddress.
QString listenAddressRefusal(QStringView text) {
    return parseListenAddress(text).error;
}

} // namespace

SettingsDialog::SettingsDialog(const QString& programIni, const QString& userIni, QWidget* parent)
    : QDialog(parent)
    , m_userIni(userIni) {
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings"));

    const StationRead read = readStationSettings({programIni, userIni});
    // read.problems lists what the files held that could not be taken. It is shown once below and
    // is not checked again.
    const StationSettings& s = read.settings;
    const SharingChoice choice = SharingChoice::last();

    auto* stationBox = new QGroupBox(QStringLiteral("Station"), this);
    auto* stationForm = new QFormLayout(stationBox);
    // addField appends to m_fields in call order. That order sets the order of the lines in
    // problems() and which field checkAndAccept focuses first.
    m_callsign = addField("TextCallsign", QStringLiteral("Call sign"),
                          &refusal<QString, parseCallsign>, s.callsign);
    m_latitude = addField("TextLatitude", QStringLiteral("Latitude"),
                          &refusal<double, parseLatitude>, degreesText(s.latitude));
    m_longitude = addField("TextLongitude", QStringLiteral("Longitude"),
                           &refusal<double, parseLongitude>, degreesText(s.longitude));
    m_norad =
        addField("TextNorad", QStringLiteral("NORAD catalogue number"), &refusal<int, parseNoradId>,
                 s.noradId ? QString::number(*s.noradId) : QString());
    m_sidsUrl = addField("TextSidsUrl", QStringLiteral("SiDS server"),
                         &refusal<QUrl, parseServerUrl>, s.sidsUrl);
    // The placeholder shows the default server that an empty SiDS field stands for in station().
    m_sidsUrl->setPlaceholderText(defaultSidsUrl());
    m_influxUrl = addField("TextInfluxUrl", QStringLiteral("InfluxDB URL"),
                           &refusal<QUrl, parseServerUrl>, s.influxUrl);
    m_latitude->setPlaceholderText(QStringLiteral("decimal degrees, north positive"));
    m_longitude->setPlaceholderText(QStringLiteral("decimal degrees, east positive"));
    m_influxUrl->setPlaceholderText(QStringLiteral("http://127.0.0.1:8086/write?db=savrel3"));

    auto* sidsDefault = new QPushButton(QStringLiteral("&Default"), this);
    sidsDefault->setObjectName(QStringLiteral("CommandSidsDefault"));
    sidsDefault->setAccessibleName(QStringLiteral("SiDS server back to the default"));
    // Without auto-default, this button does not become the dialog's default when it takes focus,
    // so Enter stays with OK.
    sidsDefault->setAutoDefault(false);
    connect(sidsDefault, &QPushButton::clicked, this, [this] {
        m_sidsUrl->setText(defaultSidsUrl());
        showProblems();
    });
    // The SatNOGS address whole, and an InfluxDB one as long.
    const int urlWidth = m_sidsUrl->fontMetrics().horizontalAdvance(defaultSidsUrl() + u"  ");
    m_sidsUrl->setMinimumWidth(urlWidth);
    m_influxUrl->setMinimumWidth(urlWidth);
    auto* sidsRow = new QHBoxLayout;
    sidsRow->addWidget(m_sidsUrl, 1);
    sidsRow->addWidget(sidsDefault);

    stationForm->addRow(QStringLiteral("&Call sign:"), m_callsign);
    stationForm->addRow(QStringLiteral("&Latitude:"), m_latitude);
    stationForm->addRow(QStringLiteral("L&ongitude:"), m_longitude);
    stationForm->addRow(QStringLiteral("&NORAD catalogue number:"), m_norad);
    // A row of two controls takes no mnemonic by itself: the label names its buddy.
    auto* sidsLabel = new QLabel(QStringLiteral("&SiDS server:"), this);
    sidsLabel->setBuddy(m_sidsUrl);
    stationForm->addRow(sidsLabel, sidsRow);
    stationForm->addRow(QStringLiteral("&InfluxDB URL:"), m_influxUrl);

    auto* sharingBox = new QGroupBox(QStringLiteral("Sharing"), this);
    auto* sharing = new QVBoxLayout(sharingBox);
    m_upload = new QCheckBox(QStringLiteral("&Upload each beacon to the SiDS server"), this);
    m_upload->setObjectName(QStringLiteral("CheckUpload"));
    m_upload->setChecked(choice.upload);
    m_kissServer = new QCheckBox(QStringLiteral("Serve frames to &KISS clients at"), this);
    m_kissServer->setObjectName(QStringLiteral("CheckKissServer"));
    m_kissServer->setChecked(choice.kissServer);
    m_kissAddress = addField("TextKissAddress", QStringLiteral("KISS server"),
                             &listenAddressRefusal, choice.kissAddress.text());
    m_kissAddress->setPlaceholderText(QStringLiteral("[HOST:]PORT"));
    auto* kissRow = new QHBoxLayout;
    kissRow->addWidget(m_kissServer);
    kissRow->addWidget(m_kissAddress, 1);
    m_kissTimeStamps =
        new QCheckBox(QStringLiteral("Send each frame's &time stamp frame before it"), this);
    m_kissTimeStamps->setObjectName(QStringLiteral("CheckKissTimeStamps"));
    m_kissTimeStamps->setChecked(choice.kissTimeStamps);
    m_influx = new QCheckBox(QStringLiteral("&Feed InfluxDB"), this);
    m_influx->setObjectName(QStringLiteral("CheckInflux"));
    m_influx->setChecked(choice.influx);
    auto* note =
        new QLabel(QStringLiteral("Uploading is off until the operator turns it on."), this);
    note->setObjectName(QStringLiteral("SettingsNote"));
    sharing->addWidget(m_upload);
    sharing->addLayout(kissRow);
    sharing->addWidget(m_kissTimeStamps);
    sharing->addWidget(m_influx);
    sharing->addWidget(note);

    // What conf.ini says that could not be taken: the field shows what applies instead.
    auto* fileProblems = new QLabel(read.problems.join(QLatin1Char('\n')), this);
    fileProblems->setObjectName(QStringLiteral("SettingsFileProblems"));
    fileProblems->setWordWrap(true);
    // Hidden when both files were read without problems, so no empty row takes room.
    fileProblems->setVisible(!read.problems.isEmpty());

    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("SettingsProblem"));
    m_problems->setWordWrap(true);
    // Plain text, so a refusal quoting what was typed is never read as markup.
    m_problems->setTextFormat(Qt::PlainText);
    QPalette warning = m_problems->palette();
    warning.setColor(QPalette::WindowText, Qt::darkRed);
    m_problems->setPalette(warning);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("CommandOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CommandCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::checkAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stationBox);
    layout->addWidget(sharingBox);
    layout->addWidget(fileProblems);
    layout->addWidget(m_problems);
    layout->addWidget(buttons);

    // The switches feed problems() too: uploading needs station values, and the InfluxDB feed
    // needs a URL. Toggling one therefore re-runs the checks.
    for (QCheckBox* box : {m_upload, m_kissServer, m_kissTimeStamps, m_influx})
        connect(box, &QCheckBox::toggled, this, &SettingsDialog::showProblems);
    // Run once before the dialog shows, so values already wrong in the files are marked from the
    // start.
    showProblems();
}

QLineEdit* SettingsDialog::addField(const char* objectName, const QString& name,
                                    QString (*check)(QStringView), const QString& text) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setAccessibleName(name);
    connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::showProblems);
    // The accessible name is kept with the field, because problems() puts it before each refusal.
    m_fields.push_back({edit, name, check});
    return edit;
}

StationSettings SettingsDialog::station() const {
    StationSettings s;
    // A blank or refused call sign becomes an empty string rather than staying unset.
    s.callsign = valueOf<QString, parseCallsign>(m_callsign).value_or(QString());
    s.latitude = valueOf<double, parseLatitude>(m_latitude);
    s.longitude = valueOf<double, parseLongitude>(m_longitude);
    s.noradId = valueOf<int, parseNoradId>(m_norad);
    // An empty SiDS field goes back to the default server, as an empty SIDS_URL does.
    if (const auto url = valueOf<QUrl, parseServerUrl>(m_sidsUrl))
        s.sidsUrl = url->toString();
    // A blank or refused InfluxDB URL leaves influxUrl as a default-constructed StationSettings
    // has it.
    if (const auto url = valueOf<QUrl, parseServerUrl>(m_influxUrl))
        s.influxUrl = url->toString();
    return s;
}

SharingChoice SettingsDialog::sharing() const {
    SharingChoice c;
    c.upload = m_upload->isChecked();
    c.kissServer = m_kissServer->isChecked();
    const Result<ListenAddress> address = parseListenAddress(m_kissAddress->text());
    // A KISS address that does not parse leaves the SharingChoice default address in place.
    if (address.ok())
        c.kissAddress = address.value;
    c.kissTimeStamps = m_kissTimeStamps->isChecked();
    c.influx = m_influx->isChecked();
    return c;
}

QStringList SettingsDialog::problems() const {
    QStringList lines;
    for (const Field& f : m_fields) {
        const QString why = f.check(f.edit->text());
        if (!why.isEmpty())
            lines << f.name + QStringLiteral(": ") + why;
    }
    if (m_upload->isChecked()) {
        // station() has already turned refused fields into unset values, so a refused call sign or
        // coordinate also shows up here as missing for upload.
        const QString missing = missingForUpload(station());
        if (!missing.isEmpty())
            lines << QStringLiteral("Uploading cannot be turned on: ") + missing;
    }
    // Only blankness is tested here. A filled but refused URL is already reported by its field's
    // check above.
    if (m_influx->isChecked() && m_influxUrl->text().trimmed().isEmpty())
        lines << QStringLiteral(
            "The InfluxDB feed cannot be turned on: the InfluxDB URL is not set");
    return lines;
}

void SettingsDialog::showProblems() {
    for (const Field& f : m_fields) {
        const QString why = f.check(f.edit->text());
        // The refusal beside the field as a tip, and the field marked, while it is wrong.
        f.edit->setToolTip(why);
        QPalette palette = f.edit->palette();
        // A default QPalette gives the application's text colour, which restores a field once its
        // text is taken.
        palette.setColor(QPalette::Text,
                         why.isEmpty() ? QPalette().color(QPalette::Text) : QColor(Qt::darkRed));
        f.edit->setPalette(palette);
    }
    m_problems->setText(problems().join(QLatin1Char('\n')));
}

void SettingsDialog::checkAndAccept() {
    showProblems();
    // problems() is computed again here; nothing is read back from the label's text.
    if (!problems().isEmpty()) {
        // Focus goes to the first refused field in m_fields order. When only a switch is blocked,
        // no field is refused, nothing takes focus, and the dialog simply stays open.
        for (const Field& f : m_fields)
            if (!f.check(f.edit->text()).isEmpty()) {
                f.edit->setFocus();
                break;
            }
        return;
    }
    // The station is written before the switches are remembered. A failed write therefore leaves
    // both unchanged and keeps the dialog open.
    const Result<> written = writeStationSettings(m_userIni, station());
    if (!written.ok()) {
        m_problems->setText(QStringLiteral("Nothing was saved: %1 cannot be written: %2")
                                .arg(QDir::toNativeSeparators(m_userIni), written.error));
        return;
    }
    // The switches are stored only after the file write succeeded. saved is emitted before
    // accept() closes the dialog.
    sharing().remember();
    Q_EMIT saved();
    accept();
}
