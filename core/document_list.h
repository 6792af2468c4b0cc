// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaline {

// ListView1 as the commands see it: rows of full paths, counted from 1. The window's
// list widget is one; the command-line program keeps its own.
class DocumentList {
public:
    virtual ~DocumentList() = default;

    virtual int count() const = 0;
    // "" for a row that is not there (any more).
    virtual QString textAt(int row) const = 0;
    virtual void append(const QString &path) = 0;
};

// True when at least one row of the list holds exactly this text (case-sensitive, no
// trimming).
bool IsInList(const DocumentList &list, const QString &text);

} // namespace tessaline
