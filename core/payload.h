// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/platform.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tessaline {

// The two files the program carries inside itself: the converter and the engine
// library that the converter loads from its own folder.
namespace PayloadId {
constexpr int Converter = 101;
constexpr int Engine = 102;
} // namespace PayloadId

// The deployed converter's name differs from its build name, Quenlet, on purpose: the
// batch run has always started the converter under this name.
inline const QString kConverterFileName = QStringLiteral("Quennet.exe");

// The payload's bytes, whole; a payload the program does not carry raises error 326.
QByteArray LoadPayload(int id);

// Where run folders are made: the "TEMP" variable unchanged when it is set and not
// empty, otherwise the system's temporary folder.
QString TemporaryFolder();

// A fresh folder for one run's payloads inside TemporaryFolder(), with a name nobody can
// foresee and open to its owner only, so nothing that was there before the run is ever
// started. It goes, with everything in it, when the object goes.
//
// Where the temporary folder may not hold programs (mounted noexec, as hardened machines do),
// the folder is made in the user's cache folder instead (ProgramCacheFolder()).
class RunFolder {
public:
    // Raises 76 when the folder cannot be made and 70 when what was made is not the
    // user's own private folder.
    explicit RunFolder(Platform &platform);

    // Native separators.
    QString path() const;

    // Why the folder is not in the temporary folder and where it is instead, or why it could
    // go nowhere better; "" when it is where the temporary folder says.
    QString note() const { return m_note; }

private:
    QString m_note;
    QTemporaryDir m_dir;
};

// Where run folders go when the temporary folder may not hold programs: "tessaline" in the
// user's cache folder ($XDG_CACHE_HOME, or ~/.cache).
QString ProgramCacheFolder();

// The folder joined with the file name by one separator.
QString PayloadPath(const QString &folder, const QString &fileName);

// Writes the payload as a new file at the path, readable, writable and executable by its
// owner only. Anything already at the path is neither used nor replaced: that raises 75,
// as does a file that does not hold exactly the payload once written.
void DeployPayload(const QByteArray &bytes, const QString &path);

// Deploys the converter and its engine library into the folder, each as DeployPayload does,
// and returns the converter's path. payloads(id) gives a payload's bytes.
QString DeployConverter(const QString &folder, const std::function<QByteArray(int id)> &payloads);
// Where DeployConverter puts the engine library.
QString EngineLibraryPath(const QString &folder);

} // namespace tessaline
