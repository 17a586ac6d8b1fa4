#pragma once
// The dialog of "Connect to Modem...": a modem's KISS port over TCP (host and port) or a serial
// KISS TNC (device and baud rate), filled with the last choice.

#include "config/modemchoice.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class ModemDialog : public QDialog {
    Q_OBJECT
public:
    ModemDialog(const ModemChoice& start, QWidget* parent = nullptr);

    ModemChoice choice() const;

private:
    void updateEnabled();
    void checkAndAccept();

    QRadioButton* m_tcp = nullptr;
    QRadioButton* m_serial = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QComboBox* m_device = nullptr;
    QComboBox* m_baud = nullptr;
};
