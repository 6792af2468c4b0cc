#include "output_option.h"

#include "settings.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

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
    m_frame3.setEnabled(m_option1.isChecked());
}

void OutputOption::Text1_Change()
{
    m_context.settings.SaveSetting(SettingKey::Text1, m_text1.text());
}

} // namespace tessaline
