// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scripted_prompts.h"

#include <QTest>

namespace tessaline::test {

namespace {
void failUnscripted(const char *what)
{
    QTest::qFail(what, __FILE__, __LINE__);
}
} // namespace

ScriptedPrompts::~ScriptedPrompts()
{
    // Every test that scripts answers checks here that the code asked for each of them.
    if (!allAnswersUsed())
        QTest::qFail("not every scripted answer was used", __FILE__, __LINE__);
}

QStringList ScriptedPrompts::messageTexts() const
{
    QStringList texts;
    for (const Message &message : m_messages)
        texts.append(message.text);
    return texts;
}

void ScriptedPrompts::clearRecords()
{
    m_messages.clear();
    m_folderPrompts.clear();
    m_folderStarts.clear();
    m_fileDialogTitles.clear();
    m_fileDialogFilters.clear();
    m_opened.clear();
}

bool ScriptedPrompts::allAnswersUsed() const
{
    return m_answers.isEmpty() && m_fileChoices.isEmpty() && m_folderChoices.isEmpty();
}

MessageAnswer ScriptedPrompts::message(
    const QString &text, const QString &title, MessageIcon icon, MessageButtons buttons)
{
    m_messages.append({ text, title, icon, buttons });
    if (!m_answers.isEmpty())
        return m_answers.dequeue();
    // A box with only OK has one possible answer; anything else must be scripted.
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    failUnscripted("a question was asked that the test did not script an answer for");
    return MessageAnswer::No;
}

QStringList ScriptedPrompts::openFiles(const QString &title, const QString &filter)
{
    m_fileDialogTitles.append(title);
    m_fileDialogFilters.append(filter);
    if (m_fileChoices.isEmpty()) {
        failUnscripted("the file dialog opened without a scripted choice");
        return {};
    }
    return m_fileChoices.dequeue();
}

QString ScriptedPrompts::chooseFolder(const QString &prompt, const QString &startFolder)
{
    m_folderPrompts.append(prompt);
    m_folderStarts.append(startFolder);
    if (m_folderChoices.isEmpty()) {
        failUnscripted("the folder picker opened without a scripted choice");
        return {};
    }
    return m_folderChoices.dequeue();
}

void ScriptedPrompts::openExternally(const QString &target)
{
    m_opened.append(target);
}

} // namespace tessaline::test
