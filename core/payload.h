#pragma once

#include <QByteArray>
#include <QString>

namespace tessaline {

// The two files the program carries inside itself: the converter and the engine
// library that the converter loads from its own folder.
namespace PayloadId {
constexpr int Converter = 101;
constexpr int Engine = 102;
} // namespace PayloadId

inline const QString kConverterFileName = QStringLiteral("Quennet.exe");
// The engine library's file name on this platform, as the converter asks for it.
QString engineFileName();

// The payload's bytes, whole; a payload the program does not carry raises error 53.
QByteArray LoadPayload(int id);

// Where the payloads go: the "TEMP" variable unchanged when it is set; otherwise a
// private per-user folder under the platform's temporary folder. Touches nothing.
QString TemporaryFolder();
// TemporaryFolder(), made ready for writing: the private folder is created owner-only
// when missing, and refused (permission denied) when it is a link, not a folder, or
// somebody else's.
QString PrepareTemporaryFolder();

// The folder joined with the file name by one separator.
QString PayloadPath(const QString &folder, const QString &fileName);

// Puts the payload at the path: a regular file there that holds exactly these bytes
// is used as it is; anything else there is removed and the payload written in its
// place, readable and executable by its owner. Raises what removing or writing raises.
void DeployPayload(const QByteArray &bytes, const QString &path);

} // namespace tessaline
