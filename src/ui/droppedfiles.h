#pragma once
// What a drag onto the window carries, as the batch it would open.

#include <QStringList>

class QMimeData;

// The local regular files of a drag in native separators, or nothing when it carries anything
// else (a folder, a web address, text).
QStringList droppedFiles(const QMimeData* mime);
