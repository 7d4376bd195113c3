// The host's local date and time, with an override for tests.
#pragma once

namespace host {

struct LocalDateTime {
    int year = 2000;   // full year
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int hour = 0;      // 0-23
    int minute = 0;
    int second = 0;
    int weekday = 0;   // 0 = Sunday
};

// The override when one is set, else the host clock (localtime_r).
bool GetLocalDateTime(LocalDateTime* out);
// Null removes the override.
void SetLocalDateTimeOverride(const LocalDateTime* value);

}  // namespace host
