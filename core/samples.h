// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"

#include <QString>

namespace tessaline {

class DocumentList;

// The folder beside the program that holds the sample documents.
inline const QString kSamplesFolder = QStringLiteral("Samples");
// "Snapshot" keeps the sample paths in a scrambled form so that they are not read at a
// glance; this is a format constant of that setting, not a secret.
inline const QString kScrambleKey = QStringLiteral("pelmorat");
// Longest text the two routines take; a longer one is an overflow.
constexpr int kScrambleLimit = 32767;

// Records, once, the full paths of the files in the samples folder under "Snapshot",
// joined by "|" and scrambled. Raises what the scan and the scramble raise; the setting
// is then left as it was.
void RecordSampleFiles(AppContext &context);

// Appends every recorded sample that exists and is not listed yet, then offers to open
// the samples folder in the desktop's file browser.
void LoadSampleFiles(AppContext &context, DocumentList &list);

// "Load Sample/Example Files".
void PushButton5_Click(AppContext &context, DocumentList &list);

// Each character is shifted by the code of the key character at its position (the key
// repeats), wrapping within 1..255, with one yield to the event loop per character.
// Characters are taken in the single-byte code page (Latin-1 outside Windows); a text
// that the code page cannot hold is taken as its UTF-8 bytes, so it still comes back
// whole, its scrambled form then having one character per byte. A text of more than
// kScrambleLimit codes raises an overflow before anything is produced.
QString ScrambleText(const QString &text, const QString &key);
QString UnscrambleText(const QString &text, const QString &key);

} // namespace tessaline
