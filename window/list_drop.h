// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace tessaline {

class FileList;
class Intake;

// Drag and drop onto ListView1: watches the list's viewport for the drag events and
// hands each drop to the intake as a long command.
class ListDropTarget final : public QObject {
    Q_OBJECT
public:
    ListDropTarget(Intake &intake, FileList &list);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Intake &m_intake;
};

} // namespace tessaline
