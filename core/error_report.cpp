// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/error_report.h"

#include "core/user_prompts.h"

using namespace Qt::StringLiterals;

namespace tessaline {

AppError::AppError(int number, QString description)
    : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

AppError AppError::fromNumber(int number)
{
    switch (number) {
    case ErrorNumber::InvalidProcedureCall:
        return { number, u"Invalid procedure call or argument"_s };
    case ErrorNumber::Overflow:
        return { number, u"Overflow"_s };
    case ErrorNumber::TypeMismatch:
        return { number, u"Type mismatch"_s };
    case ErrorNumber::FileNotFound:
        return { number, u"File not found"_s };
    case ErrorNumber::PermissionDenied:
        return { number, u"Permission denied"_s };
    case ErrorNumber::PathFileAccessError:
        return { number, u"Path/File access error"_s };
    case ErrorNumber::PathNotFound:
        return { number, u"Path not found"_s };
    case ErrorNumber::BufferTooSmall:
        return { number, u"The file name buffer is too small to hold the selected file names"_s };
    default:
        return { number, u"Application-defined or object-defined error"_s };
    }
}

QString supportEmail()
{
    return QStringLiteral(TESSALINE_SUPPORT_EMAIL);
}

QString applicationErrorText(const QString &description, const QString &location, int line)
{
    return description + u"\r\n"_s + location + u"at line "_s + QString::number(line) + u"\r\r"_s
        + u"Please email screenshot of this message to "_s + supportEmail();
}

void ReportApplicationError(
    UserPrompts &prompts, const QString &location, const QString &description, int line)
{
    prompts.message(applicationErrorText(description, location, line), u"Application Error"_s,
        MessageIcon::Warning, MessageButtons::Ok);
}

} // namespace tessaline
