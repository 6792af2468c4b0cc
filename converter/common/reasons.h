// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <system_error>

namespace quenlet::reasons {

// The words a failure is reported in; the technical detail goes to a line of its own.
inline constexpr const char *kNotWordDocument = "not a Word document";
inline constexpr const char *kDamaged = "damaged document";
inline constexpr const char *kPasswordProtected = "password protected";
inline constexpr const char *kDiskFull = "disk full";
inline constexpr const char *kPermissionDenied = "permission denied";
inline constexpr const char *kNotFound = "file not found";
inline constexpr const char *kFolder = "it is a folder, not a document";
inline constexpr const char *kNotRegularFile = "not a regular file";

// A system error in those words where one fits, else the system's own text.
std::string forSystemError(const std::error_code &error);

// LibreOffice's error texts carry an error class ("0x909(Error Area:Io Class:Space ...)");
// the classes a user can act on get words, the rest count as damage (loading) or as a failed
// write (saving).
std::string forLoadError(const std::string &officeError);
std::string forSaveError(const std::string &officeError);

// Text on one line: breaks and tabs become blanks.
std::string oneLine(std::string text);

// A failure as reported: a "detail: " line when there is detail, then the line with the
// reason. The reason comes last because a caller that shows one line shows the last.
std::string failureText(const std::string &reason, const std::string &detail);

// What the converter writes on its standard error for a message: each of its lines on one
// line of its own, under the converter's name. A batch that speaks to the workers itself
// reports in the same words, so one reader serves both.
std::string converterLines(const std::string &text);

// The warm workers' folder cannot be used (refusal: which folder and why), so every document
// starts a LibreOffice of its own.
std::string withoutWorkers(const std::string &refusal);

// Why a conversion was stopped at its time limit, and why one that waited for a worker was.
std::string tookLonger(const std::string &source, double limitSeconds);
std::string waitedLonger(const std::string &source, double boundSeconds);

} // namespace quenlet::reasons
