// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/folder_picker.h"

#include "core/path_utils.h"
#include "core/user_prompts.h"

namespace tessaline {

QString WithoutTrailingSeparator(QString folder, QChar separator)
{
    while (folder.size() > 1 && folder.endsWith(separator)) {
        const QStringView rest = QStringView(folder).chopped(1);
        const bool driveRoot = rest.size() == 2 && rest[1] == u':';
        if (driveRoot)
            break;
        folder.chop(1);
    }
    return folder;
}

QString BrowseForFolder(UserPrompts &prompts, const QString &prompt, const QString &startFolder)
{
    return WithoutTrailingSeparator(prompts.chooseFolder(prompt, startFolder));
}

} // namespace tessaline
