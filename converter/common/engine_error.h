// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "quenlet_api.h"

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

// How an EngineError names the file it is about, as given.
std::string quoted(const std::string &path);
std::string cannotOpen(const std::string &path, const std::string &reason);
std::string cannotSave(const std::string &path, const std::string &reason);

} // namespace quenlet
