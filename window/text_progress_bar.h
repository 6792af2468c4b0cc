// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"

#include <QProgressBar>

namespace tessaline {

// A progress bar that shows a text of its own on the bar instead of a percentage.
class TextProgressBar final : public QProgressBar, public ProgressDisplay {
    Q_OBJECT
public:
    explicit TextProgressBar(QWidget *parent = nullptr);

    QString text() const override { return m_text; }
    void setText(const QString &text) override;
    int value() const override { return QProgressBar::value(); }
    void setValue(double value) override;

private:
    QString m_text;
};

} // namespace tessaline
