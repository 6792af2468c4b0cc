#pragma once

#include "app_context.h"
#include "common_dialog.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QMimeData;

namespace tessaline {

class FileList;

// The paths of the data's file list (local files and folders), native, in drop order;
// empty when the data carries no file list.
QStringList DroppedPaths(const QMimeData &data);

// Every way ListView1 is filled from outside: "Add Docx File(s)", "Add All Docx Files In
// Folder" and drops onto the list. It watches the list's viewport for the drag events,
// so the window only has to create it and wire the two buttons.
class Intake final : public QObject
{
    Q_OBJECT
public:
    // Runs work as a long command of the window: it may yield to the event loop, and
    // closing the window meanwhile must end the program rather than return into it.
    using LongCommandRunner = std::function<void(const std::function<void()> &work)>;

    Intake(AppContext &context, FileList &list, LongCommandRunner runLongCommand);

    void PushButton1_Click();
    void PushButton4_Click();
    // Sets effect to Qt::IgnoreAction when the data has no file list; otherwise to a
    // copy, never a move, so that the source never deletes what was dropped.
    void ListView1_OLEDragOver(const QMimeData &data, Qt::DropActions allowed, Qt::DropAction &effect) const;
    void ListView1_OLEDragDrop(const QMimeData &data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppContext &m_context;
    FileList &m_list;
    CommonDialog m_commonDialog1;
    LongCommandRunner m_runLongCommand;
};

} // namespace tessaline
