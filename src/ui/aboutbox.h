#pragma once
// The About box "Info": the program's title, its version line, the warranty disclaimer and a
// small picture of the satellite drawn in code. It does not block the main window.

#include <QDialog>

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    static QString titleText();
    static QString versionText();
    static QString disclaimerText();
};

// The picture on the right of the About box: a small satellite over the Earth's limb, drawn
// with QPainter so that it stays sharp at every screen scale.
class SatellitePicture : public QWidget {
    Q_OBJECT
public:
    explicit SatellitePicture(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
