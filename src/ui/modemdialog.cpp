/*
 * Builds the "Connect to Modem" dialog from a starting ModemChoice, offering either a TCP host and
 * port or a serial device and baud rate. Only the chosen transport's fields are enabled. choice()
 * reads the widgets back into a ModemChoice. Connect runs checkAndAccept, which validates that
 * same choice before closing, so a caller reads choice() after the dialog is accepted.
 */
#include "modemdialog.h"

#include "intake/modemconnection.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Serial devices a TNC usually appears as, and a software modem's pseudo terminal.
QStringList serialDevices(const QString& current) {
    QStringList devices;
    const QDir dev(QStringLiteral("/dev"));
    for (const QString& name :
         dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System))
        devices << dev.filePath(name);
    if (QFileInfo::exists(QStringLiteral("/tmp/kisstnc")))
        devices << QStringLiteral("/tmp/kisstnc");
    // The starting device goes first when it was not found now, so a saved choice stays
    // selectable; an empty one adds nothing.
    if (!current.isEmpty() && !devices.contains(current))
        devices.prepend(current);
    return devices;
}

} // namespace

ModemDialog::ModemDialog(const ModemChoice& start, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ModemDialog"));
    setWindowTitle(QStringLiteral("Connect to Modem"));

    m_tcp = new QRadioButton(QStringLiteral("KISS over &TCP"), this);
    m_tcp->setObjectName(QStringLiteral("OptionTcp"));
    m_host = new QLineEdit(start.host, this);
    m_host->setObjectName(QStringLiteral("TextHost"));
    m_host->setAccessibleName(QStringLiteral("Host"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("TextPort"));
    m_port->setAccessibleName(QStringLiteral("Port"));
    // QSpinBox clamps setValue to this range, so a stored port of 0 shows as 1.
    m_port->setRange(1, 65535);
    m_port->setValue(start.port);

    m_serial = new QRadioButton(QStringLiteral("&Serial device"), this);
    m_serial->setObjectName(QStringLiteral("OptionSerial"));
    m_device = new QComboBox(this);
    m_device->setObjectName(QStringLiteral("ComboDevice"));
    m_device->setAccessibleName(QStringLiteral("Device"));
    m_device->setEditable(true);
    m_device->addItems(serialDevices(start.device));
    m_device->setCurrentText(start.device);
    m_baud = new QComboBox(this);
    m_baud->setObjectName(QStringLiteral("ComboBaud"));
    m_baud->setAccessibleName(QStringLiteral("Baud rate"));
    for (const int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        m_baud->addItem(QString::number(rate), rate);
    // findData gives -1 for a rate not in the list, and max turns that into index 0: a start.baud
    // of 300 shows 1200.
    m_baud->setCurrentIndex(std::max(0, m_baud->findData(start.baud)));

    auto* tcpForm = new QFormLayout;
    tcpForm->addRow(QStringLiteral("&Host:"), m_host);
    tcpForm->addRow(QStringLiteral("&Port:"), m_port);
    auto* serialForm = new QFormLayout;
    serialForm->addRow(QStringLiteral("&Device:"), m_device);
    serialForm->addRow(QStringLiteral("&Baud rate:"), m_baud);
    auto* note = new QLabel(QStringLiteral("Nothing is ever sent to the modem."), this);
    note->setObjectName(QStringLiteral("ModemNote"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Connect"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ModemDialog::checkAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tcp);
    layout->addLayout(tcpForm);
    layout->addWidget(m_serial);
    layout->addLayout(serialForm);
    layout->addWidget(note);
    layout->addWidget(buttons);

    (start.serial ? m_serial : m_tcp)->setChecked(true);
    // The two buttons share a parent and are auto-exclusive, so m_tcp's toggled signal alone
    // follows every switch. The explicit call sets the state for the button checked above.
    connect(m_tcp, &QRadioButton::toggled, this, &ModemDialog::updateEnabled);
    updateEnabled();
}

ModemChoice ModemDialog::choice() const {
    ModemChoice c;
    c.serial = m_serial->isChecked();
    // Texts are trimmed, so a device name of only spaces counts as empty in checkAndAccept.
    c.host = m_host->text().trimmed();
    c.port = m_port->value();
    c.device = m_device->currentText().trimmed();
    // The baud comes from the item's data, not its text; the combo is not editable, so it is one
    // of the listed rates.
    c.baud = m_baud->currentData().toInt();
    return c;
}

void ModemDialog::updateEnabled() {
    const bool tcp = m_tcp->isChecked();
    m_host->setEnabled(tcp);
    m_port->setEnabled(tcp);
    m_device->setEnabled(!tcp);
    m_baud->setEnabled(!tcp);
}

void ModemDialog::checkAndAccept() {
    const ModemChoice c = choice();
    // Only the selected transport's fields are checked; on a failure the message is shown and the
    // dialog stays open for correction.
    if (!c.serial && !ModemConnection::parseTcpAddress(c.tcpAddress())) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("\"%1\" is no host name or address.").arg(c.host));
        return;
    }
    if (c.serial && c.device.isEmpty()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Name the serial device."));
        return;
    }
    accept();
}
