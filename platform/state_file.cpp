#include "platform/state_file.h"

#include "platform/files.h"
#include "platform/json.h"

namespace kestrava::statefile {

bool isJsonObject(std::string_view text) {
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  return !doc.is_discarded() && doc.is_object();
}

Result<> save(const std::string& path, const std::string& content, const Intact& intact) {
  if (auto r = files::makeDirs(files::dirName(path), 0755); !r) return r;
  // Only a file is judged: a folder in its place is never moved, and the write then fails.
  if (files::fileExists(path)) {
    auto current = files::readFile(path);
    if (current && !intact(*current)) {
      auto aside = files::keepAside(path);
      if (!aside) return fail("không giữ lại được tệp hỏng " + path + ": " + aside.error());
    }
  }
  return files::writeFileAtomic(path, content, 0600);
}

}  // namespace kestrava::statefile
