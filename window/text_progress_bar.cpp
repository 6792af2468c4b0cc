// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/text_progress_bar.h"

#include <algorithm>
#include <cmath>

namespace tessaline {

TextProgressBar::TextProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void TextProgressBar::setText(const QString &text)
{
    m_text = text;
    update();
}

void TextProgressBar::setValue(double value)
{
    // Halves go to the even neighbour, as the bar's whole-number value always did.
    QProgressBar::setValue(static_cast<int>(std::nearbyint(std::clamp(value, 0.0, 100.0))));
}

} // namespace tessaline
