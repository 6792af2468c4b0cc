// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"
#include "core/document_list.h"

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QString>

namespace tessaline {

class FileList;

inline const QString kDragPointerFile = QStringLiteral("drag.ico");

// What the user does to ListView1 directly: drag an entry to another row, remove a row
// by double-click or the Delete key, and empty the list with "Clear List". It watches
// the list's own events, so the window only has to create it and wire PushButton3.
class ListInteractions final : public QObject {
    Q_OBJECT
public:
    ListInteractions(AppContext &context, FileList &list);

    void ListView1_MouseDown();
    void ListView1_ItemClick();
    // The pointer reset of the window's hover rules comes first, from the window's
    // PointerRules watching the list; this is the move step that follows it.
    void ListView1_MouseMove(const QPoint &viewportPoint);
    void ListView1_MouseUp();
    void ListView1_DblClick();
    void ListView1_KeyDown(int key);
    void PushButton3_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The row holding the entry being moved, 0 for none or for a row that is gone.
    int dragItem() const;
    void MoveStep(const QPoint &viewportPoint);
    void ScrollAtEdge(int hoverRow, int pointerY);
    void RemoveSelectedRow();

    AppContext &m_context;
    FileList &m_list;
    QObject *m_viewport;
    bool m_listButtonDown = false;
    // Follows the row itself, so a removal elsewhere keeps it on the same entry and a
    // removal of the row itself, or a clear, leaves it invalid.
    QPersistentModelIndex m_dragItem;
};

} // namespace tessaline
