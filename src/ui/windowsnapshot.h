#pragma once
// The "S" command: capture the window's client area, save it as a bitmap in the image folder
// and start the PNG converter.

#include <QList>

class QMainWindow;
class QWidget;
class TelemetrySession;

// Captures the client area (everything below the menu bar) with `hidden` (the window's bar
// toggle and "S" button) out of the picture, and puts them back as they were, also when the
// snapshot fails. Reports through the session's status text and user message.
void SaveWindowSnapshot(QMainWindow& window, TelemetrySession& session,
                        const QList<QWidget*>& hidden);
