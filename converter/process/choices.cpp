#include "process/choices.h"

#include "os/os.h"
#include "workers/pool.h"

#include <algorithm>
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

} // namespace quenlet
