#pragma once
// A point in time written with strftime, as UTC or as this PC's local time: the one place that
// knows which thread-safe conversion each system has.
#include <ctime>
#include <string>

namespace kestrava::clocktext {

enum class Zone { utc, local };

// `format` as strftime takes it; the result is at most 63 bytes.
std::string format(std::time_t t, Zone zone, const char* format);
// Now, in UTC, as RFC 3339 ("2026-12-18T07:00:00Z").
std::string nowRFC3339();

}  // namespace kestrava::clocktext
