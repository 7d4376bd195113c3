/*
 * Fills a LocalDateTime from a mutex-guarded override when one is set, else from the system clock
 * converted to local time.
 */
#include "host/host_time.h"

#include <ctime>
#include <mutex>

namespace host {

namespace {

std::mutex g_lock;
bool g_overridden = false;
LocalDateTime g_override;

}  // namespace

bool GetLocalDateTime(LocalDateTime* out) {
    if (!out) return false;
    {
        // The lock covers the flag and the value together, so a reader never gets a half-replaced
        // override.
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_overridden) {
            *out = g_override;
            return true;
        }
    }
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (!localtime_r(&now, &parts)) return false;
    // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
    out->year = parts.tm_year + 1900;
    out->month = parts.tm_mon + 1;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    out->weekday = parts.tm_wday;
    return true;
}

void SetLocalDateTimeOverride(const LocalDateTime* value) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_overridden = value != nullptr;
    if (value) g_override = *value;
}

}  // namespace host
