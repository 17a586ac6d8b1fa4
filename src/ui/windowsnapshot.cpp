#include "windowsnapshot.h"

#include "core/telemetrysession.h"

#include <QMainWindow>

void SaveWindowSnapshot(QMainWindow& window, TelemetrySession& session)
{
    Q_UNUSED(window);
    Q_UNUSED(session);
}
