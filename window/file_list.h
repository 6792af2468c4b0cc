// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/document_list.h"

#include <QString>
#include <QTreeWidget>

namespace tessaline {

// The file list, ListView1: a one-column report list whose rows are full paths and
// nothing else. Rows are counted from 1, as every command of the list counts them.
class FileList : public QTreeWidget, public DocumentList {
    Q_OBJECT
public:
    explicit FileList(QWidget *parent = nullptr);

    static constexpr int kTwipsPerPixel = 15;

    void addColumnHeader(const QString &text);
    void setColumnWidthTwips(int column, int twips);
    int columnWidthTwips(int column) const;

    void append(const QString &path) override;
    int count() const override;
    QString textAt(int row) const override;
    void setTextAt(int row, const QString &text);
    void removeAt(int row);
    void clearRows();

    // The selected row, 0 for none.
    int selectedRow() const;
    void selectRow(int row);
    // The row under a point of the list's viewport, 0 for none.
    int hitTest(const QPoint &viewportPoint) const;
    void ensureVisible(int row);

    // The list's own pointer, shown while the mouse is over its rows.
    void setOwnPointer(const QCursor &cursor);
    void setOwnPointerArrow();

private:
    QTreeWidgetItem *itemAtRow(int row) const;
};

} // namespace tessaline
