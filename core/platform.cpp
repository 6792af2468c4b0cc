#include "core/platform.h"

#include "core/system_names.h"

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

} // namespace tessaline
