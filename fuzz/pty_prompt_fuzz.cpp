// The prompt matcher of the password dialog, on whatever a server's terminal prints. Input: up
// to four phrases on the first line (split at '|'), then the terminal's bytes, which arrive in
// two pieces.
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "ssh/pty_chat.h"

using namespace kestrava;

namespace {

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all{reinterpret_cast<const char*>(data), size};
  auto eol = all.find('\n');
  if (eol == std::string_view::npos) return 0;
  std::vector<std::string> phrases;
  for (std::string_view head = all.substr(0, eol); phrases.size() < 4;) {
    auto bar = head.find('|');
    phrases.emplace_back(head.substr(0, bar));
    if (bar == std::string_view::npos) break;
    head.remove_prefix(bar + 1);
  }
  std::string_view screen = all.substr(eol + 1);
  ssh::ptyChat chat([](std::string_view) -> Result<> { return {}; });
  chat.append(screen.substr(0, screen.size() / 2));
  size_t cursor = 0;
  for (int round = 0; round < 64; ++round) {
    if (round == 1) chat.append(screen.substr(screen.size() / 2));
    size_t before = cursor;
    int hit = chat.waitFor(cursor, std::chrono::milliseconds(0), phrases);
    if (hit == ssh::ptyChat::kTimedOut) continue;
    // The phrase it names ends right at the new cursor, after the old one.
    const std::string& p = phrases.at(static_cast<size_t>(hit));
    std::string text = chat.text();
    if (cursor > text.size() || cursor < before + p.size()) std::abort();
    if (!sameNoCase(std::string_view(text).substr(cursor - p.size(), p.size()), p)) std::abort();
  }
  return 0;
}
