// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/common_dialog.h"

#include "core/error_report.h"
#include "core/folder_picker.h"
#include "core/path_utils.h"
#include "core/user_prompts.h"

#include <QStringList>

namespace tessaline {

namespace {

// The folder all chosen paths share, with its trailing separator.
QString sharedFolder(const QStringList &paths)
{
    QString folder = FolderOf(paths.first());
    for (const QString &path : paths) {
        while (!folder.isEmpty() && !path.startsWith(folder))
            folder = FolderOf(folder.chopped(1));
    }
    return folder;
}

} // namespace

CommonDialog::CommonDialog(UserPrompts &prompts) : m_prompts(prompts) { }

void CommonDialog::ShowOpen()
{
    const QStringList chosen = m_prompts.openFiles(m_dialogTitle, m_filter);
    if (chosen.isEmpty())
        return;
    QString result;
    if (chosen.size() == 1) {
        result = chosen.first();
    } else {
        const QString folder = sharedFolder(chosen);
        result = WithoutTrailingSeparator(folder);
        for (const QString &path : chosen)
            result += QChar(0) + path.mid(folder.size());
    }
    // One closing NUL after a single path, two after a list of names.
    const qsizetype needed = result.size() + (chosen.size() == 1 ? 1 : 2);
    if (needed > kMaxFileSize)
        throw AppError::fromNumber(ErrorNumber::BufferTooSmall);
    m_fileName = result;
}

} // namespace tessaline
