// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace tessaline {

// The per-user store of the values that survive a restart. Every value is text under
// application "Marrowick", section "Tessaline"; writes reach the store before the
// writer returns, and nothing is cached.
class Settings {
public:
    // Takes the backing store from outside so tests can point it at a temporary file.
    explicit Settings(std::unique_ptr<QSettings> store);
    ~Settings();

    // The user's own store (see openUserSettingsStore).
    static std::unique_ptr<Settings> openUserStore();

    QString GetSetting(const QString &key, const QString &defaultText) const;
    void SaveSetting(const QString &key, const QString &value);

private:
    std::unique_ptr<QSettings> m_store;
};

// The store's Boolean texts.
QString booleanText(bool value);

// Exactly "True" or "False" (as the store writes them), or a number (0 is false,
// anything else true); any other text, other letter cases and blanks included, raises a
// type-mismatch error.
bool textToBoolean(const QString &text);

namespace SettingKey {
inline const QString Text1 = QStringLiteral("Text1");
inline const QString Option1 = QStringLiteral("Option1");
inline const QString Option2 = QStringLiteral("Option2");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString Snapshot = QStringLiteral("Snapshot");
} // namespace SettingKey

} // namespace tessaline
