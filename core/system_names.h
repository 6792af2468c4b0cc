// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace tessaline {

// A name or path as the system holds it. On Windows names are text already; elsewhere they
// are bytes, UTF-8 where they are text at all. A byte that is not part of valid UTF-8 is
// kept as the lone surrogate U+DC80 + (byte - 0x80), so that no name is lost or mistaken
// for another one, and EncodeSystemName gives the same bytes back.
QString DecodeSystemName(const QByteArray &bytes);
QByteArray EncodeSystemName(const QString &name);

// True when the name keeps bytes that are not text: Qt's own file calls cannot reach it, and
// a converter cannot be handed it.
bool HoldsUndecodedBytes(const QString &name);

// Why a document so named is not converted.
QString UndecodedNameReason();

// The name with each kept byte as \xNN, as a report shows it.
QString WithUndecodedBytesShown(const QString &name);

// The name for a line a person reads: besides the kept bytes, control characters (which a
// terminal would act on, and which would break the line) as \xNN too.
QString PrintableName(const QString &name);

} // namespace tessaline
