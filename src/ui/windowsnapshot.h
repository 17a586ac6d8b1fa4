#pragma once
// The "S" command: capture the window's client area, save it as a bitmap in the image folder
// and start the PNG converter.

class QMainWindow;
class TelemetrySession;

// Finds "Check1" (the bar toggle) and "Command1" (the "S" button) by name, hides them while
// capturing the client area (everything below the menu bar) and puts them back as they were,
// also when the snapshot fails. Reports through the session's status text and user message.
void SaveWindowSnapshot(QMainWindow& window, TelemetrySession& session);
