// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/platform.h"

#include "core/error_report.h"
#include "core/system_names.h"

#include <QDir>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tessaline {

bool MatchesWildcard(const QString &name, const QString &pattern)
{
    if (pattern == u"*.*")
        return true;
    // A scan asks with one pattern for every file of a tree, so the expression is built
    // once per pattern. A bracket is a plain character in these patterns.
    thread_local QString lastPattern;
    thread_local QRegularExpression expression;
    if (pattern != lastPattern || !expression.isValid() || expression.pattern().isEmpty()) {
        const QString glob = QString(pattern).replace(u"["_s, u"[[]"_s);
        expression = QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(glob), QRegularExpression::CaseInsensitiveOption);
        lastPattern = pattern;
    }
    // A name that keeps bytes which are not text is matched in its readable form: the
    // expression takes text only.
    return expression.match(WithUndecodedBytesShown(name)).hasMatch();
}

void SweepFoldersOfEndedProcesses(Platform &platform, const QString &folder, const QString &prefix)
{
    const QString host = platform.hostIdentity();
    if (host.isEmpty())
        return;
    const QRegularExpression owned(u"^"_s + QRegularExpression::escape(prefix)
        + u"([1-9][0-9]{0,9})\\.([0-9]{1,20})\\.([A-Za-z0-9]+)-[A-Za-z0-9]+$"_s);
    QStringList names;
    try {
        names = platform.subFolderNames(folder);
    } catch (const AppError &) {
        return;
    }
    const QString within
        = folder.endsWith(u'/') || folder.endsWith(u'\\') ? folder : folder + QDir::separator();
    for (const QString &name : names) {
        const QRegularExpressionMatch match = owned.match(name);
        if (!match.hasMatch() || match.captured(3) != host)
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        const quint64 started = match.captured(2).toULongLong();
        const quint64 startedNow = platform.processStartTime(pid);
        const bool ended = !platform.processRunning(pid) || (startedNow != 0 && startedNow != started);
        if (ended)
            platform.removePrivateFolder(within + name);
    }
}

} // namespace tessaline
