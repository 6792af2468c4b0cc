// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/user_prompts.h"

// A forward declaration is enough because the class stores only a pointer to QWidget, so this
// header need not include widget headers.
class QWidget;

namespace tessaline {

// The real prompts on Qt's dialogs, owned by the main window.
class QtUserPrompts final : public UserPrompts {
public:
    explicit QtUserPrompts(QWidget *owner, QString applicationTitle);

    // The owner and title can be replaced after construction, so one instance can keep serving
    // after either changes.
    void setOwner(QWidget *owner) { m_owner = owner; }
    void setApplicationTitle(const QString &title) { m_applicationTitle = title; }

    MessageAnswer message(
        const QString &text, const QString &title, MessageIcon icon, MessageButtons buttons) override;
    QStringList openFiles(const QString &title, const QString &filter) override;
    QString chooseFolder(const QString &prompt, const QString &startFolder) override;
    void openExternally(const QString &target) override;

private:
    // Raw pointer that setOwner can reassign at any time.
    QWidget *m_owner;
    QString m_applicationTitle;
};

} // namespace tessaline
