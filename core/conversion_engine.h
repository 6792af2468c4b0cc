// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace tessaline {

// How one document's conversion ended.
struct ConversionOutcome {
    bool converted = false;
    // Why there is no PDF; empty when converted.
    QString reason;
    double seconds = 0.0;
    // Counted from the PDF written; 0 when there is none.
    int pages = 0;
};

// Whatever turns a document into a PDF for a batch: today converter processes on this
// machine; a conversion service elsewhere could stand behind the same calls. A caller
// never learns which.
class ConversionEngine {
public:
    using Done = std::function<void(const ConversionOutcome &outcome)>;

    virtual ~ConversionEngine() = default;

    // Starts converting source into pdf and returns at once; done is called exactly once,
    // from the event loop, when the PDF is in place whole or the conversion has failed.
    // The caller decides how many conversions run at once.
    virtual void convert(const QString &source, const QString &pdf, Done done) = 0;

    // Ends every conversion under way without waiting for it to finish; each one's done
    // is still called (failed, with the reason given), and no partial PDF stays behind.
    virtual void abort(const QString &reason) = 0;
};

} // namespace tessaline
