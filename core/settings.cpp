// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include "core/error_report.h"
#include "core/platform.h"

#include <QLocale>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {
const QString kApplication = u"Marrowick"_s;
const QString kSection = u"Tessaline"_s;
} // namespace

Settings::Settings(std::unique_ptr<QSettings> store) : m_store(std::move(store)) { }

Settings::~Settings() = default;

std::unique_ptr<Settings> Settings::openUserStore()
{
    return std::make_unique<Settings>(openUserSettingsStore(kApplication));
}

QString Settings::GetSetting(const QString &key, const QString &defaultText) const
{
    const QString path = kSection + u'/' + key;
    if (!m_store->contains(path))
        return defaultText;
    return m_store->value(path).toString();
}

void Settings::SaveSetting(const QString &key, const QString &value)
{
    m_store->setValue(kSection + u'/' + key, value);
    m_store->sync();
}

QString booleanText(bool value)
{
    return value ? u"True"_s : u"False"_s;
}

bool textToBoolean(const QString &text)
{
    if (text == u"True"_s)
        return true;
    if (text == u"False"_s)
        return false;
    // A number in the plain form the store writes: no blanks around it, no group
    // separators, the dot as decimal point.
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    bool isNumber = false;
    const double number = plain.toDouble(text, &isNumber);
    if (!isNumber || text.trimmed() != text)
        throw AppError::fromNumber(ErrorNumber::TypeMismatch);
    return number != 0.0;
}

} // namespace tessaline
