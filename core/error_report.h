// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tessaline {

class UserPrompts;

// Error numbers of the failures the procedures know by number.
namespace ErrorNumber {
constexpr int InvalidProcedureCall = 5;
constexpr int Overflow = 6;
constexpr int TypeMismatch = 13;
constexpr int FileNotFound = 53;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccessError = 75;
constexpr int PathNotFound = 76;
constexpr int BufferTooSmall = 20476;
} // namespace ErrorNumber

// A failure raised by a step of a guarded procedure or by a helper it calls.
class AppError : public std::exception {
public:
    AppError(int number, QString description);

    // The failure with its usual description, e.g. 53 "File not found".
    static AppError fromNumber(int number);

    int number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_number;
    QString m_description;
    QByteArray m_what;
};

// The support address named in every report; a build-time setting.
QString supportEmail();

// The report's text, byte for byte: description, CR LF, location, "at line ", number,
// CR, CR, and the request to mail a screenshot.
QString applicationErrorText(const QString &description, const QString &location, int line);

// Shows the report as a warning box titled "Application Error" with only OK, and
// returns when the user has closed it.
void ReportApplicationError(
    UserPrompts &prompts, const QString &location, const QString &description, int line);

} // namespace tessaline
