// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/list_interactions.h"

#include "core/error_report.h"
#include "core/step_runner.h"
#include "window/appearance.h"
#include "window/file_list.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

// The share of the visible rows, at the top and at the bottom, in which a move step
// scrolls the neighbouring row into view. Measured inside the list, so dragging
// scrolls the same wherever the window stands on the screen.
constexpr int kScrollBandDivisor = 4;

} // namespace

ListInteractions::ListInteractions(AppContext &context, FileList &list)
    : QObject(&list), m_context(context), m_list(list), m_viewport(list.viewport())
{
    m_list.installEventFilter(this);
    m_viewport->installEventFilter(this);
    connect(&m_list, &FileList::itemPressed, this, [this] { ListView1_ItemClick(); });
}

void ListInteractions::ListView1_MouseDown()
{
    m_listButtonDown = true;
}

void ListInteractions::ListView1_ItemClick()
{
    try {
        m_list.setOwnPointer(loadPointerImage(QDir(m_context.programFolder).filePath(kDragPointerFile)));
    } catch (const AppError &) {
        // Without a readable drag picture the list keeps the plain arrow while dragging.
        m_list.setOwnPointerArrow();
    }
    m_list.setDragEnabled(false);
    const int selected = m_list.selectedRow();
    m_dragItem = selected > 0 ? QPersistentModelIndex(m_list.model()->index(selected - 1, 0))
                              : QPersistentModelIndex();
}

void ListInteractions::ListView1_MouseMove(const QPoint &viewportPoint)
{
    if (m_listButtonDown)
        MoveStep(viewportPoint);
}

void ListInteractions::ListView1_MouseUp()
{
    m_listButtonDown = false;
    m_list.setOwnPointerArrow();
}

void ListInteractions::ListView1_DblClick()
{
    RemoveSelectedRow();
}

void ListInteractions::ListView1_KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        RemoveSelectedRow();
}

void ListInteractions::PushButton3_Click()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton3_Click "_s);
    procedure.run({
        { 100,
            [&] {
                if (!m_context.pointer.isBusy())
                    m_list.clearRows();
            } },
    });
}

int ListInteractions::dragItem() const
{
    return m_dragItem.isValid() ? m_dragItem.row() + 1 : 0;
}

bool ListInteractions::eventFilter(QObject *watched, QEvent *event)
{
    // Compared by the pointer taken at construction: the filter also sees the events of
    // the list's own destruction, when the list can no longer be asked for its viewport.
    if (watched == m_viewport) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            ListView1_MouseDown();
            break;
        case QEvent::MouseMove:
            ListView1_MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
            // With a button held the move step is the whole reaction: the view's own
            // drag-selection and scrolling would fight it.
            if (m_listButtonDown)
                return true;
            break;
        case QEvent::MouseButtonRelease:
            ListView1_MouseUp();
            break;
        case QEvent::MouseButtonDblClick:
            ListView1_DblClick();
            // The removal is the whole reaction; the view would otherwise treat the
            // second click as a press on the row that moved up into its place.
            return true;
        default:
            break;
        }
    } else if (watched == &m_list && event->type() == QEvent::KeyPress) {
        ListView1_KeyDown(static_cast<QKeyEvent *>(event)->key());
    }
    return QObject::eventFilter(watched, event);
}

void ListInteractions::MoveStep(const QPoint &viewportPoint)
{
    const int hoverRow = m_list.hitTest(viewportPoint);
    const int dragRow = dragItem();
    if (hoverRow == 0 || dragRow == 0)
        return;
    const QString dragged = m_list.textAt(dragRow);
    if (m_list.textAt(hoverRow) == dragged)
        return;
    m_list.setTextAt(dragRow, m_list.textAt(hoverRow));
    m_list.setTextAt(hoverRow, dragged);
    m_list.selectRow(hoverRow);
    m_dragItem = QPersistentModelIndex(m_list.model()->index(hoverRow - 1, 0));
    ScrollAtEdge(hoverRow, viewportPoint.y());
}

void ListInteractions::ScrollAtEdge(int hoverRow, int pointerY)
{
    const int band = m_list.viewport()->height() / kScrollBandDivisor;
    if (pointerY < band && hoverRow - 1 > 0)
        m_list.ensureVisible(hoverRow - 1);
    else if (pointerY >= m_list.viewport()->height() - band && hoverRow + 1 <= m_list.count())
        m_list.ensureVisible(hoverRow + 1);
}

void ListInteractions::RemoveSelectedRow()
{
    if (m_context.pointer.isBusy())
        return;
    if (m_list.count() == 0)
        return;
    const int selected = m_list.selectedRow();
    if (selected == 0)
        return;
    m_list.removeAt(selected);
}

} // namespace tessaline
