// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/engine_error.h"

#include "quenlet_api.h"

#include <memory>
#include <string>

namespace quenlet {

// A document opened from a file. Paths are UTF-8; every failure is an EngineError.
//
// In the converter process the engine owns the way out: an error nobody catches ends the
// process with one line on standard error and a nonzero status, and a normal end leaves
// without tearing LibreOffice down.
class QUENLET_API Document {
public:
    explicit Document(const std::string &sourcePath);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Writes the document as PDF. The file at outputPath is replaced only by a complete PDF.
    void Save(const std::string &outputPath);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quenlet
