#pragma once

#include <QString>

namespace tessaline {

class UserPrompts;

// Asks for one folder, opening at startFolder (a missing folder opens the default place
// without an error). Returns the chosen folder without a trailing separator, except a
// drive or filesystem root, or "" when the user cancelled.
QString BrowseForFolder(UserPrompts &prompts, const QString &prompt, const QString &startFolder);

} // namespace tessaline
