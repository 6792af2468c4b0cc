#pragma once

#include "quenlet_api.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace quenlet {

// What went wrong, naming the file and the reason in words a user understands. With detail,
// what() is two lines: "detail: ..." first, the reason line last.
class QUENLET_API EngineError : public std::runtime_error {
public:
    explicit EngineError(const std::string &message, const std::string &detail = {});
    ~EngineError() override;
};

// A document opened from a file. Paths are UTF-8.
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

// A converter started as the user's warm worker serves conversions here until it retires
// and never returns; any other process returns at once.
QUENLET_API void serveIfWarmWorker();

// Starts the user's warm worker ahead of the documents to come, unless one is running; true
// once one is there.
QUENLET_API bool warmUpWorker();

} // namespace quenlet
