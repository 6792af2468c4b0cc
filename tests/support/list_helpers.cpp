// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/list_helpers.h"

#include "core/document_list.h"

namespace tessaline::test {

QStringList rowsOf(const DocumentList &list)
{
    QStringList texts;
    for (int row = 1; row <= list.count(); ++row)
        texts.append(list.textAt(row));
    return texts;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace tessaline::test
