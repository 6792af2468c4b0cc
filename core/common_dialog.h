// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaline {

class UserPrompts;

// CommonDialog1: the multiple-selection open dialog with the result the classic dialog
// control gave. The file name is one full path, or, for several files, their folder
// and each name separated by NUL characters (the folder of a root keeps its separator).
class CommonDialog {
public:
    // Characters of the result buffer, its closing NULs included.
    static constexpr int kMaxFileSize = 30000;

    explicit CommonDialog(UserPrompts &prompts);

    const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    void setDialogTitle(const QString &title) { m_dialogTitle = title; }
    void setFilter(const QString &filter) { m_filter = filter; }

    // Shows the dialog; a cancel leaves the file name as it was. Raises error 20476
    // (and keeps the file name) when the selection does not fit in the buffer.
    void ShowOpen();

private:
    UserPrompts &m_prompts;
    QString m_fileName;
    QString m_dialogTitle;
    QString m_filter;
};

} // namespace tessaline
