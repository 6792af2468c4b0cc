#pragma once

#include "app_context.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;

namespace tessaline {

// Where the PDFs go: Option1 sends them to the folder in Text1, Option2 beside each
// source. Each change is stored at once.
class OutputOption
{
public:
    OutputOption(AppContext &context, QRadioButton &option1, QRadioButton &option2, QGroupBox &frame3,
                 QLineEdit &text1);

    // Both option buttons run this when they become selected.
    void Option_Click();
    void Text1_Change();
    // "...": picks the output folder, starting where the last folder of documents came from.
    void PushButton6_Click();

private:
    AppContext &m_context;
    QRadioButton &m_option1;
    QRadioButton &m_option2;
    QGroupBox &m_frame3;
    QLineEdit &m_text1;
};

} // namespace tessaline
