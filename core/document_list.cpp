// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/document_list.h"

namespace tessaline {

bool IsInList(const DocumentList &list, const QString &text)
{
    bool found = false;
    const int rows = list.count();
    for (int row = 1; row <= rows; ++row) {
        if (list.textAt(row) == text)
            found = true;
    }
    return found;
}

} // namespace tessaline
