#include "windowsnapshot.h"

#include "core/telemetrysession.h"
#include "output/snapshotfile.h"

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <array>

namespace {

// Hides the bar toggle and the "S" button for the picture and puts them back as they were,
// whichever way the capture ends.
class ControlsHidden {
public:
    explicit ControlsHidden(QMainWindow& window) {
        const std::array names{QStringLiteral("Check1"), QStringLiteral("Command1")};
        for (std::size_t i = 0; i < names.size(); ++i) {
            QWidget* control = window.findChild<QWidget*>(names[i]);
            m_controls[i] = {control, control && !control->isHidden()};
            if (control)
                control->hide();
        }
    }
    ~ControlsHidden() {
        for (const Hidden& c : m_controls)
            if (c.control)
                c.control->setVisible(c.wasShown);
    }
    ControlsHidden(const ControlsHidden&) = delete;
    ControlsHidden& operator=(const ControlsHidden&) = delete;

private:
    struct Hidden {
        QPointer<QWidget> control;
        bool wasShown = false;
    };
    std::array<Hidden, 2> m_controls;
};

// The client area is everything below the menu bar: panel, chart and bottom row.
QImage captureClientArea(QMainWindow& window) {
    QRect area = window.rect();
    if (const QWidget* menu = window.menuWidget(); menu && !menu->isHidden())
        area.setTop(menu->geometry().bottom() + 1);
    return window.grab(area).toImage();
}

} // namespace

void SaveWindowSnapshot(QMainWindow& window, TelemetrySession& session) {
    if (const SnapshotNames names = DeriveSnapshotNames(session.inputPath, session.imagePath);
        !names.ok()) {
        session.reportStatus(names.error);
        return;
    }
    QImage picture;
    {
        ControlsHidden hidden(window);
        // Repaints only: a click or key meanwhile must not start another command halfway.
        QPointer<QMainWindow> alive(&window);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (alive)
            picture = captureClientArea(window);
    }
    SaveSnapshotImage(picture, session);
}
