// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/choices.h"

#include "os/os.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quenlet {

int workerCount(const char *text)
{
    if (!text || !*text)
        return kDefaultWorkers;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0)
        return kDefaultWorkers;
    return static_cast<int>(std::min<long>(value, pool::kMaxWorkers));
}

bool workersEnabled()
{
    return workerCount(std::getenv(kWorkersVariable)) > 0;
}

bool sofficeOnly()
{
    return os::environment(kEngineVariable) == kSofficeEngine;
}

bool visibleLoadOnly()
{
    return os::environment(kEngineVariable) == kVisibleLoadEngine;
}

bool updatesIndexes(bool documentAsks, const std::string &setting)
{
    if (setting == "always")
        return true;
    return setting != "never" && documentAsks;
}

std::optional<double> session::timeoutSeconds(const char *text)
{
    if (!text || !*text)
        return kDefaultTimeoutSeconds;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    return value;
}

double warm::idleSeconds(const char *text)
{
    if (!text || !*text)
        return kDefaultIdleSeconds;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        return kDefaultIdleSeconds;
    return value;
}

} // namespace quenlet
