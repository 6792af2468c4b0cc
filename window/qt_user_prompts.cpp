// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/qt_user_prompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

QMessageBox::Icon toQtIcon(MessageIcon icon)
{
    return icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon;
}

// "Label|pattern|Label|pattern" as the classic dialog control takes it, turned into
// Qt's "Label (pattern)" lines.
QString toQtFilter(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList lines;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &label = parts.at(i);
        const QString patterns = QString(parts.at(i + 1)).replace(u';', u' ');
        lines << (label.contains(u'(') ? label : label + u" ("_s + patterns + u')');
    }
    return lines.join(u";;"_s);
}

} // namespace

QtUserPrompts::QtUserPrompts(QWidget *owner, QString applicationTitle)
    : m_owner(owner), m_applicationTitle(std::move(applicationTitle))
{
}

MessageAnswer QtUserPrompts::message(
    const QString &text, const QString &title, MessageIcon icon, MessageButtons buttons)
{
    // The texts carry bare CRs as line breaks; a label breaks lines only at LF.
    const QString shown = QString(text).replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QMessageBox box(toQtIcon(icon), title.isEmpty() ? m_applicationTitle : title, shown,
        buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_owner);
    const int answer = box.exec();
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

QStringList QtUserPrompts::openFiles(const QString &title, const QString &filter)
{
    QStringList chosen = QFileDialog::getOpenFileNames(m_owner, title, QString(), toQtFilter(filter));
    for (QString &path : chosen)
        path = QDir::toNativeSeparators(path);
    return chosen;
}

QString QtUserPrompts::chooseFolder(const QString &prompt, const QString &startFolder)
{
    const QString start = QFileInfo(startFolder).isDir() ? startFolder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(m_owner, prompt, start);
    return QDir::toNativeSeparators(chosen);
}

void QtUserPrompts::openExternally(const QString &target)
{
    const QUrl url = QUrl::fromUserInput(target, QString(), QUrl::AssumeLocalFile);
    QDesktopServices::openUrl(url.isValid() ? url : QUrl::fromLocalFile(target));
}

} // namespace tessaline
