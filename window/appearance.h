// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"

#include <QCursor>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

namespace tessaline {

inline const QString kSkinFile = QStringLiteral("x/o.cjs");
inline const QString kHandPointerFile = QStringLiteral("HAND-M.CUR");

// The skin beside the program re-themes the window: when the file is there the window,
// its frames and option buttons take the button-face colour and the sheet in the file
// (a Qt style sheet) is applied. Without it nothing changes. Raises what reading raises.
void ApplySkin(QWidget &window, const QString &programFolder);

// A pointer image as a cursor, with the hot spot a pointer file (.cur) names; other
// pictures point with their top-left corner. Raises when the file cannot be read as a
// picture.
QCursor loadPointerImage(const QString &path);
// The hot spot stored in a pointer file's bytes; (0, 0) for anything else.
QPoint pointerHotSpot(const QByteArray &file);

// Shows the window's pointer setting and applies the hover rules: the custom pointer over
// the command buttons, the default pointer over the background and the frames, and a
// busy pointer left alone wherever the mouse goes.
class PointerRules final : public QObject {
    Q_OBJECT
public:
    PointerRules(QWidget &window, WindowPointer &pointer);

    void setCustomCursor(const QCursor &cursor) { m_custom = cursor; }
    // Widgets over which the pointer becomes custom (buttons) or default (background, frames).
    void watchForCustom(QWidget *widget);
    void watchForDefault(QWidget *widget);

    // The pointer reset that every mouse move over the window's surfaces performs.
    void showDefaultUnlessBusy();
    void showCustomUnlessBusy();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(PointerCode code);

    QWidget &m_window;
    WindowPointer &m_pointer;
    std::optional<QCursor> m_custom;
};

} // namespace tessaline
