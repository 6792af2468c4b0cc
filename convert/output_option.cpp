/*
 * Keeps the output-folder controls in step with settings: each change to the option buttons or the
 * folder text is stored at once. The browse button runs numbered steps that pick a folder and
 * write it, ending in a separator, into the folder text.
 */
#include "output_option.h"

#include "folder_picker.h"
#include "path_utils.h"
#include "settings.h"
#include "step_runner.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

using namespace Qt::StringLiterals;

namespace tessaline {

OutputOption::OutputOption(AppContext &context, QRadioButton &option1, QRadioButton &option2, QGroupBox &frame3,
                           QLineEdit &text1)
    : m_context(context)
    , m_option1(option1)
    , m_option2(option2)
    , m_frame3(frame3)
    , m_text1(text1)
{
}

void OutputOption::Option_Click()
{
    m_context.settings.SaveSetting(SettingKey::Option1, booleanText(m_option1.isChecked()));
    m_context.settings.SaveSetting(SettingKey::Option2, booleanText(m_option2.isChecked()));
    // The folder frame only applies to Option1, so it can be used only while Option1 is checked.
    m_frame3.setEnabled(m_option1.isChecked());
}

void OutputOption::Text1_Change()
{
    m_context.settings.SaveSetting(SettingKey::Text1, m_text1.text());
}

void OutputOption::PushButton6_Click()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.PushButton6_Click "_s);
    const QChar separator = nativeSeparator();
    QString chosen;
    // An empty choice from the picker ends the steps with Text1 and the saved folder left as they
    // were.
    procedure.run({
        {100,
         [&] {
             QString startFolder;
             // A start folder that cannot be read still opens the picker.
             try {
                 startFolder = m_context.settings.GetSetting(SettingKey::LastFolder, QString());
             } catch (...) {
                 procedure.report(describeCurrentException());
             }
             chosen = BrowseForFolder(m_context.prompts, u"Please select folder:"_s, startFolder);
         }},
        {102, [&] { return chosen.isEmpty() ? StepOutcome::next() : StepOutcome::goTo(104); }},
        {102, [] { return StepOutcome::end(); }},
        {104,
         [&] {
             m_context.settings.SaveSetting(SettingKey::LastFolderDot, chosen);
             // A folder such as C:\Out gets a separator at 106, giving C:\Out\; one that already
             // ends in it, such as C:\, is written unchanged at 108.
             return chosen.endsWith(separator) ? StepOutcome::goTo(108) : StepOutcome::next();
         }},
        {106,
         [&] {
             m_text1.setText(chosen + separator);
             return StepOutcome::end();
         }},
        {108, [&] { m_text1.setText(chosen); }},
    });
}

} // namespace tessaline
