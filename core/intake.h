// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"
#include "core/common_dialog.h"

#include "core/document_list.h"

#include <QStringList>
#include <QtGlobal>

#include <functional>

class QMimeData;

namespace tessaline {

// The paths of the data's file list (local files and folders), native, in drop order;
// empty when the data carries no file list.
QStringList DroppedPaths(const QMimeData &data);

// Appends every document that "Add All Docx Files In Folder" would add for the folder
// (its own files and those of all its subfolders, by the same rules and in the same
// order); failures are reported under the location text and the scan goes on.
void AppendDocxFilesInFolder(const QString &folder, DocumentList &list, Platform &platform,
    UserPrompts &prompts, const QString &location);

// Every way ListView1 is filled from outside: "Add Docx File(s)", "Add All Docx Files In
// Folder" and drops onto the list. The window hands it the list's drag events.
class Intake final {
public:
    // Runs work as a long command of the window: it may yield to the event loop, and
    // closing the window meanwhile must end the program rather than return into it.
    using LongCommandRunner = std::function<void(const std::function<void()> &work)>;

    Intake(AppContext &context, DocumentList &list, LongCommandRunner runLongCommand);

    void PushButton1_Click();
    void PushButton4_Click();
    // Sets effect to Qt::IgnoreAction when the data has no file list; otherwise to a
    // copy, never a move, so that the source never deletes what was dropped.
    void ListView1_OLEDragOver(const QMimeData &data, Qt::DropActions allowed, Qt::DropAction &effect) const;
    void ListView1_OLEDragDrop(const QMimeData &data);
    // The drop as a long command of the window.
    void dropAsLongCommand(const QMimeData &data);
    // Files and folders named on the program's command line, as a file manager's "Open With"
    // passes them: added exactly as a drop of the same paths adds them, a relative path taken
    // from the current folder.
    void openWith(const QStringList &paths);

private:
    AppContext &m_context;
    DocumentList &m_list;
    CommonDialog m_commonDialog1;
    LongCommandRunner m_runLongCommand;
};

} // namespace tessaline
