#pragma once
// The one way this manager writes its state files (settings, saved logins, trusted hosts, its
// own key, the gateway configuration): the folder is made, the content replaces the file
// atomically with owner-only rights, and an existing file that does not read as intact is first
// kept aside (files::keepAside), never silently written over.
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestrava::statefile {

// Whether an existing file's text is one that its reader understood.
using Intact = std::function<bool(std::string_view text)>;

// The test every JSON state file passes: the text is a JSON object.
bool isJsonObject(std::string_view text);

Result<> save(const std::string& path, const std::string& content,
              const Intact& intact = isJsonObject);

}  // namespace kestrava::statefile
