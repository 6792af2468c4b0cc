// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"

#include <QString>

namespace tessaline {

// The save option's controls as the commands read and set them: Option1 (into the
// folder in Text1), Option2 (beside each source), and Frame3 that holds Text1.
class OutputControls {
public:
    virtual ~OutputControls() = default;

    virtual bool option1() const = 0;
    virtual bool option2() const = 0;
    virtual QString folderText() const = 0;
    virtual void setFolderText(const QString &text) = 0;
    virtual void setFolderBoxEnabled(bool enabled) = 0;
};

// Where the PDFs go: Option1 sends them to the folder in Text1, Option2 beside each
// source. Each change is stored at once.
class OutputOption {
public:
    OutputOption(AppContext &context, OutputControls &controls);

    // Both option buttons run this when they become selected.
    void Option_Click();
    void Text1_Change();
    // "...": picks the output folder, starting where the last folder of documents came from.
    void PushButton6_Click();

private:
    AppContext &m_context;
    OutputControls &m_controls;
};

} // namespace tessaline
