// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace tessaline {
class DocumentList;
}

namespace tessaline::test {

// The texts of the list's rows, top to bottom.
QStringList rowsOf(const DocumentList &list);

// The list in sorted order, for comparisons where the file system's order is not fixed.
QStringList sorted(QStringList list);

} // namespace tessaline::test
