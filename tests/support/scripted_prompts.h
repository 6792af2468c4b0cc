// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/user_prompts.h"

#include <QList>
#include <QQueue>

namespace tessaline::test {

// Prompts that record everything shown and answer from a script. A prompt that needs
// an answer nobody scripted fails the running test instead of waiting for a user.
class ScriptedPrompts final : public UserPrompts {
public:
    struct Message {
        QString text;
        QString title;
        MessageIcon icon;
        MessageButtons buttons;
    };

    // Fails the running test when a scripted answer was never asked for.
    ~ScriptedPrompts() override;

    void answerNext(MessageAnswer answer) { m_answers.enqueue(answer); }
    void chooseNextFiles(const QStringList &files) { m_fileChoices.enqueue(files); }
    void chooseNextFolder(const QString &folder) { m_folderChoices.enqueue(folder); }

    const QList<Message> &messages() const { return m_messages; }
    QStringList messageTexts() const;
    const QList<QString> &folderPrompts() const { return m_folderPrompts; }
    const QList<QString> &folderStarts() const { return m_folderStarts; }
    const QList<QString> &fileDialogTitles() const { return m_fileDialogTitles; }
    const QList<QString> &fileDialogFilters() const { return m_fileDialogFilters; }
    const QList<QString> &openedExternally() const { return m_opened; }
    void clearRecords();

    // True when every scripted answer was taken.
    bool allAnswersUsed() const;

    MessageAnswer message(
        const QString &text, const QString &title, MessageIcon icon, MessageButtons buttons) override;
    QStringList openFiles(const QString &title, const QString &filter) override;
    QString chooseFolder(const QString &prompt, const QString &startFolder) override;
    void openExternally(const QString &target) override;

private:
    QQueue<MessageAnswer> m_answers;
    QQueue<QStringList> m_fileChoices;
    QQueue<QString> m_folderChoices;
    QList<Message> m_messages;
    QList<QString> m_folderPrompts;
    QList<QString> m_folderStarts;
    QList<QString> m_fileDialogTitles;
    QList<QString> m_fileDialogFilters;
    QList<QString> m_opened;
};

} // namespace tessaline::test
