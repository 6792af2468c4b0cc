// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/output_option.h"

#include "core/folder_picker.h"
#include "core/path_utils.h"
#include "core/settings.h"
#include "core/step_runner.h"

using namespace Qt::StringLiterals;

namespace tessaline {

OutputOption::OutputOption(AppContext &context, OutputControls &controls)
    : m_context(context), m_controls(controls)
{
}

// Stores both options on every change. The folder box is enabled only while Option1 is selected.
void OutputOption::Option_Click()
{
    m_context.settings.SaveSetting(SettingKey::Option1, booleanText(m_controls.option1()));
    m_context.settings.SaveSetting(SettingKey::Option2, booleanText(m_controls.option2()));
    m_controls.setFolderBoxEnabled(m_controls.option1());
}

void OutputOption::Text1_Change()
{
    // Every edit of Text1 is stored at once.
    m_context.settings.SaveSetting(SettingKey::Text1, m_controls.folderText());
}

void OutputOption::PushButton6_Click()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton6_Click "_s);
    const QChar separator = nativeSeparator();
    QString chosen;
    procedure.run({
        { 100,
            [&] {
                QString startFolder;
                // A start folder that cannot be read still opens the picker.
                try {
                    // If reading the setting raises, the failure is reported and the picker opens
                    // with no start folder.
                    startFolder = m_context.settings.GetSetting(SettingKey::LastFolder, QString());
                } catch (...) {
                    procedure.report(describeCurrentException());
                }
                chosen = BrowseForFolder(m_context.prompts, u"Please select folder:"_s, startFolder);
            } },
        { 102, [&] { return chosen.isEmpty() ? StepOutcome::next() : StepOutcome::goTo(104); } },
        { 102, [] { return StepOutcome::end(); } },
        { 104,
            [&] {
                m_context.settings.SaveSetting(SettingKey::LastFolderDot, chosen);
                // The shown folder always ends with the separator. For example, "D:\out" becomes
                // "D:\out\", while "D:\out\" is shown as is. A cancelled picker, with chosen
                // empty, ends the command at the second step 102.
                return chosen.endsWith(separator) ? StepOutcome::goTo(108) : StepOutcome::next();
            } },
        { 106,
            [&] {
                m_controls.setFolderText(chosen + separator);
                return StepOutcome::end();
            } },
        { 108, [&] { m_controls.setFolderText(chosen); } },
    });
}

} // namespace tessaline
