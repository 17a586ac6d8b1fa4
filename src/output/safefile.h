#pragma once
// Writing a named file so that an existing file is replaced only by a complete new one: the one
// way the program replaces a user's file.

#include "session/result.h"

#include <QIODevice>
#include <QString>

#include <functional>

using DeviceWriter = std::function<Result<>(QIODevice&)>;

// Writes the file `path` through `write`. A regular file (new or existing) is written through
// QSaveFile: a new file in the same folder, flushed to disk and renamed over the old one only
// when complete (a symbolic link stays and its target is replaced, an old file's permissions
// stay), so a failed write leaves the old file as it was and no temporary file behind. A name
// that is not valid UTF-8 (its bytes held in the text, see nativePath), which QSaveFile cannot
// take, is written the same way by the exact bytes of the name. Devices and pipes (/dev/null,
// /dev/stdout, a FIFO) are written directly: they cannot be replaced, and renaming a temporary file
// over them would destroy them. A folder is refused. The error text is the reason alone
// ("Permission denied"), for the caller to put beside the name.
Result<> writeFileSafely(const QString& path, const DeviceWriter& write);
