// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChar>
#include <QString>

#include "core/path_utils.h"

namespace tessaline {

class UserPrompts;

// Asks for one folder, opening at startFolder (a missing folder opens the default place
// without an error). Returns the chosen folder without a trailing separator, except a
// drive or filesystem root, or "" when the user cancelled.
QString BrowseForFolder(UserPrompts &prompts, const QString &prompt, const QString &startFolder);

// The folder with its trailing separators removed, except the one that makes it a root
// ("/", "C:\").
QString WithoutTrailingSeparator(QString folder, QChar separator = nativeSeparator());

} // namespace tessaline
