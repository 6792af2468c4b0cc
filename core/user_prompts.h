// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace tessaline {

enum class MessageIcon { None, Warning };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Everything the user is asked or shown goes through here, so that tests can script
// the answers and no test ever waits on a modal window.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // A modal message box; an empty title stands for the application title.
    virtual MessageAnswer message(
        const QString &text, const QString &title, MessageIcon icon, MessageButtons buttons)
        = 0;

    // The multiple-selection open dialog: the chosen files' full native paths in the
    // order the dialog gives them, empty when the user cancelled.
    virtual QStringList openFiles(const QString &title, const QString &filter) = 0;

    // The folder dialog, opened at startFolder when it exists: the chosen folder as a
    // native path, or "" when the user cancelled.
    virtual QString chooseFolder(const QString &prompt, const QString &startFolder) = 0;

    // Hands a folder path or a web address to the desktop (file browser, web browser).
    virtual void openExternally(const QString &target) = 0;
};

} // namespace tessaline
