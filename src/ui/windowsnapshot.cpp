#include "windowsnapshot.h"

#include "output/snapshotfile.h"
#include "session/telemetrysession.h"

#include <QCoreApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <vector>

namespace {

// Hides controls for the picture and puts them back as they were, whichever way the capture
// ends.
class ControlsHidden {
public:
    explicit ControlsHidden(const QList<QWidget*>& controls) {
        for (QWidget* control : controls) {
            m_controls.push_back({control, control && !control->isHidden()});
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
    std::vector<Hidden> m_controls;
};

// The client area is everything below the menu bar: panel, chart and bottom row.
QImage captureClientArea(QMainWindow& window) {
    QRect area = window.rect();
    if (const QWidget* menu = window.menuWidget(); menu && !menu->isHidden())
        area.setTop(menu->geometry().bottom() + 1);
    return window.grab(area).toImage();
}

} // namespace

void SaveWindowSnapshot(QMainWindow& window, TelemetrySession& session,
                        const QList<QWidget*>& hidden) {
    if (const Result<SnapshotNames> names =
            deriveSnapshotNames(session.inputPath(), session.imageFolder(), session.batchList());
        !names.ok()) {
        session.reportStatus(names.error);
        return;
    }
    QImage picture;
    {
        const ControlsHidden controls(hidden);
        // Repaints only: a click or key meanwhile must not start another command halfway.
        QPointer<QMainWindow> alive(&window);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (alive)
            picture = captureClientArea(window);
    }
    (void)saveSnapshotImage(picture, session); // reported in the status line
}
