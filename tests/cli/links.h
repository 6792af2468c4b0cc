// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/sandbox.h"

#include <QFile>
#include <QString>

#include <unistd.h>

namespace tessaline::test {

// At path, a link to a file of the sandbox as the table names it: "link:NAME" a symbolic
// link, "hard:NAME" a hard link, NAME relative to the sandbox.
inline bool linkAsNamed(const Sandbox &sandbox, const QString &kindAndName, const QString &path)
{
    const QString target = sandbox.pathOf(kindAndName.section(u':', 1));
    if (kindAndName.startsWith(u"hard:"))
        return ::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
    return QFile::link(target, path);
}

} // namespace tessaline::test
