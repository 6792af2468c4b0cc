// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/startup.h"

#include "core/error_report.h"
#include "core/path_utils.h"
#include "core/user_prompts.h"

#include <cmath>

namespace tessaline {

QString SetApplicationTitle(const QString &productName)
{
    QString title = productName;
    if (!title.contains(u' '))
        return title;
    do {
        const qsizetype blank = title.lastIndexOf(u' ');
        title.truncate(blank < 0 ? 0 : blank);
    } while (title.size() > 40 && title.contains(u' '));
    return title;
}

QString DesktopFolder(const QString &desktopLocation)
{
    if (desktopLocation.isEmpty())
        throw AppError::fromNumber(ErrorNumber::InvalidProcedureCall);
    return QDir::toNativeSeparators(desktopLocation) + nativeSeparator();
}

QString webSiteAddress()
{
    return QStringLiteral(TESSALINE_WEBSITE);
}

void OpenWebSiteAtRandom(UserPrompts &prompts, const std::function<double()> &random)
{
    const int n = static_cast<int>(std::floor(random() * 100.0)) + 1;
    if (n == 7)
        prompts.openExternally(webSiteAddress());
}

} // namespace tessaline
