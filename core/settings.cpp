#include "core/settings.h"

#include "core/error_report.h"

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
#ifdef Q_OS_WIN
    // Where the classic per-user program settings of an application live.
    auto store = std::make_unique<QSettings>(
        u"HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\"_s + kApplication,
        QSettings::NativeFormat);
#else
    auto store = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kApplication);
#endif
    return std::make_unique<Settings>(std::move(store));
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

QString Settings::location() const
{
    return m_store->fileName();
}

QString booleanText(bool value)
{
    return value ? u"True"_s : u"False"_s;
}

bool textToBoolean(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(u"True"_s, Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(u"False"_s, Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = trimmed.toDouble(&isNumber);
    if (!isNumber)
        throw AppError::fromNumber(ErrorNumber::TypeMismatch);
    return number != 0.0;
}

} // namespace tessaline
