// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/file_list.h"

#include <QHeaderView>

namespace tessaline {

FileList::FileList(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    setHeaderHidden(true);
}

void FileList::addColumnHeader(const QString &text)
{
    const int column = columnCount();
    setColumnCount(column + 1);
    headerItem()->setText(column, text);
    setHeaderHidden(false);
}

void FileList::setColumnWidthTwips(int column, int twips)
{
    setColumnWidth(column - 1, twips / kTwipsPerPixel);
}

int FileList::columnWidthTwips(int column) const
{
    return columnWidth(column - 1) * kTwipsPerPixel;
}

void FileList::append(const QString &path)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, path);
    addTopLevelItem(item);
}

int FileList::count() const
{
    return topLevelItemCount();
}

QString FileList::textAt(int row) const
{
    const QTreeWidgetItem *item = itemAtRow(row);
    return item ? item->text(0) : QString();
}

void FileList::setTextAt(int row, const QString &text)
{
    if (QTreeWidgetItem *item = itemAtRow(row))
        item->setText(0, text);
}

void FileList::removeAt(int row)
{
    delete takeTopLevelItem(row - 1);
    // The view would move the selection to a neighbour, which the next Delete would then
    // remove although the user never chose it.
    selectionModel()->clear();
}

void FileList::clearRows()
{
    clear();
}

int FileList::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? 0 : indexOfTopLevelItem(selected.first()) + 1;
}

void FileList::selectRow(int row)
{
    if (QTreeWidgetItem *item = itemAtRow(row)) {
        setCurrentItem(item);
        item->setSelected(true);
    }
}

int FileList::hitTest(const QPoint &viewportPoint) const
{
    QTreeWidgetItem *item = itemAt(viewportPoint);
    return item ? indexOfTopLevelItem(item) + 1 : 0;
}

void FileList::ensureVisible(int row)
{
    if (QTreeWidgetItem *item = itemAtRow(row))
        scrollToItem(item);
}

void FileList::setOwnPointer(const QCursor &cursor)
{
    viewport()->setCursor(cursor);
}

void FileList::setOwnPointerArrow()
{
    viewport()->setCursor(Qt::ArrowCursor);
}

QTreeWidgetItem *FileList::itemAtRow(int row) const
{
    return row >= 1 && row <= count() ? topLevelItem(row - 1) : nullptr;
}

} // namespace tessaline
