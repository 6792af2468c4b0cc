// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

namespace tessaline::cli {

// One document to convert, and where it came from.
struct Source {
    // Absolute, native separators.
    QString path;
    // The folder argument whose scan found it (absolute, native); empty for a path given
    // by itself.
    QString root;
    // Why it cannot be converted before it is even tried (for instance, it is not there).
    QString problem;
    // Its path relative to the input it came through, "/" between names: below a folder
    // argument, or as written for a path given by itself. What its shard depends on.
    QString relativePath;
};

// A source with its PDF path; a document with a refusal is reported failed and never
// handed to the engine.
struct PlannedDocument {
    QString source;
    QString pdf;
    QString refusal;
    QString relativePath;
};

// The PDF path for a source, by the window's output naming: beside the source, or with
// an output folder under it, a folder argument's tree mirrored below a folder of the
// argument's own name.
QString PdfPathFor(const Source &source, const QString &outputDir);

// One entry per distinct source (a file reached twice is converted once), in order.
// Refused: a PDF path that another source's PDF path shares (all of them, so neither
// overwrites the other) and a PDF path that is itself one of the sources.
QList<PlannedDocument> PlanDocuments(const QList<Source> &sources, const QString &outputDir);

} // namespace tessaline::cli
