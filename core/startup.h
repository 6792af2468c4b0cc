// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace tessaline {

class UserPrompts;

inline const QString kProductName = QStringLiteral("Tessaline");

// The product name cut at its last blank until it is 40 characters or shorter; at
// least one word goes whenever there is a blank. A one-word name stays whole.
QString SetApplicationTitle(const QString &productName);

// The desktop folder with a trailing separator; an empty desktop location is an
// invalid-argument failure.
QString DesktopFolder(const QString &desktopLocation);

// One start in a hundred opens the maker's web site. random() yields [0, 1).
void OpenWebSiteAtRandom(UserPrompts &prompts, const std::function<double()> &random);
QString webSiteAddress();

} // namespace tessaline
