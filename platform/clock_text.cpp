#include "platform/clock_text.h"

namespace kestrava::clocktext {

std::string format(std::time_t t, Zone zone, const char* format) {
  std::tm tm{};
#ifdef _WIN32
  if (zone == Zone::utc) {
    gmtime_s(&tm, &t);
  } else {
    localtime_s(&tm, &t);
  }
#else
  if (zone == Zone::utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
#endif
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string nowRFC3339() {
  return format(std::time(nullptr), Zone::utc, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace kestrava::clocktext
