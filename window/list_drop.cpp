// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/list_drop.h"

#include "core/intake.h"
#include "window/file_list.h"

#include <QDropEvent>

namespace tessaline {

ListDropTarget::ListDropTarget(Intake &intake, FileList &list) : QObject(&list), m_intake(intake)
{
    list.setAcceptDrops(true);
    list.viewport()->setAcceptDrops(true);
    list.viewport()->installEventFilter(this);
}

bool ListDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        Qt::DropAction effect = drag->proposedAction();
        m_intake.ListView1_OLEDragOver(*drag->mimeData(), drag->possibleActions(), effect);
        if (effect == Qt::IgnoreAction) {
            drag->ignore();
        } else {
            drag->setDropAction(effect);
            drag->accept();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        Qt::DropAction effect = drop->proposedAction();
        m_intake.ListView1_OLEDragOver(*drop->mimeData(), drop->possibleActions(), effect);
        if (effect == Qt::IgnoreAction) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(effect);
        drop->accept();
        m_intake.dropAsLongCommand(*drop->mimeData());
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace tessaline
