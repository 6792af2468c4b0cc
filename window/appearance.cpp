// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/appearance.h"

#include "core/error_report.h"
#include "core/path_utils.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QWidget>

namespace tessaline {

namespace {

void paintButtonFace(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

void ApplySkin(QWidget &window, const QString &programFolder)
{
    const QString skinPath = QDir(programFolder).filePath(kSkinFile);
    if (!QFileInfo::exists(skinPath))
        return;
    paintButtonFace(window);
    for (QWidget *child : window.findChildren<QWidget *>()) {
        if (qobject_cast<QRadioButton *>(child) || qobject_cast<QCheckBox *>(child)
            || qobject_cast<QGroupBox *>(child) || qobject_cast<QLabel *>(child))
            paintButtonFace(*child);
    }
    QFile skin(skinPath);
    if (!skin.open(QIODevice::ReadOnly))
        throw AppError(ErrorNumber::PathFileAccessError, skin.errorString());
    window.setStyleSheet(QString::fromUtf8(skin.readAll()));
}

QPoint pointerHotSpot(const QByteArray &file)
{
    // A pointer file (.cur) is an icon directory of type 2 whose first entry carries
    // the hot spot where an icon keeps its colour planes and depth.
    constexpr qsizetype kDirectoryHeader = 6;
    constexpr qsizetype kEntrySize = 16;
    constexpr qsizetype kHotSpotInEntry = 4;
    if (file.size() < kDirectoryHeader + kEntrySize)
        return { 0, 0 };
    const auto word = [&file](qsizetype at) {
        return static_cast<int>(static_cast<uchar>(file.at(at))) | (static_cast<uchar>(file.at(at + 1)) << 8);
    };
    if (word(0) != 0 || word(2) != 2 || word(4) == 0)
        return { 0, 0 };
    return { word(kDirectoryHeader + kHotSpotInEntry), word(kDirectoryHeader + kHotSpotInEntry + 2) };
}

QCursor loadPointerImage(const QString &path)
{
    QFile file(path);
    QPixmap picture;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrorNumber::PathFileAccessError, file.errorString());
    const QByteArray bytes = file.readAll();
    if (!picture.loadFromData(bytes))
        throw AppError(ErrorNumber::PathFileAccessError, QStringLiteral("Invalid picture"));
    return QCursor(picture, pointerHotSpot(bytes).x(), pointerHotSpot(bytes).y());
}

PointerRules::PointerRules(QWidget &window, WindowPointer &pointer)
    : QObject(&window), m_window(window), m_pointer(pointer)
{
    m_pointer.setApply([this](PointerCode code) { apply(code); });
    watchForDefault(&window);
}

void PointerRules::watchForCustom(QWidget *widget)
{
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
    widget->setProperty("tessalinePointer", static_cast<int>(PointerCode::Custom));
}

void PointerRules::watchForDefault(QWidget *widget)
{
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
    widget->setProperty("tessalinePointer", static_cast<int>(PointerCode::Default));
}

void PointerRules::showDefaultUnlessBusy()
{
    if (!m_pointer.isBusy())
        m_pointer.set(PointerCode::Default);
}

void PointerRules::showCustomUnlessBusy()
{
    if (!m_pointer.isBusy())
        m_pointer.set(PointerCode::Custom);
}

bool PointerRules::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        // A move that a watched control ignored reaches its parents too; the rule of the
        // innermost watched control under the pointer is the one that counts.
        auto *widget = static_cast<QWidget *>(watched);
        const QPoint where = static_cast<QMouseEvent *>(event)->position().toPoint();
        for (QWidget *inner = widget->childAt(where); inner && inner != widget;
             inner = inner->parentWidget()) {
            if (inner->property("tessalinePointer").isValid())
                return QObject::eventFilter(watched, event);
        }
        const QVariant rule = watched->property("tessalinePointer");
        if (rule.toInt() == static_cast<int>(PointerCode::Custom))
            showCustomUnlessBusy();
        else
            showDefaultUnlessBusy();
    }
    return QObject::eventFilter(watched, event);
}

void PointerRules::apply(PointerCode code)
{
    switch (code) {
    case PointerCode::Default:
        m_window.unsetCursor();
        break;
    case PointerCode::Busy:
        m_window.setCursor(Qt::WaitCursor);
        break;
    case PointerCode::Custom:
        if (m_custom)
            m_window.setCursor(*m_custom);
        else
            m_window.unsetCursor();
        break;
    }
}

} // namespace tessaline
