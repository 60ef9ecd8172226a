#pragma once
// Result records shared by many bound methods.
#include <string>

#include "platform/json.h"

namespace kestrava::app {

struct ActionResult {
  bool ok = false;
  std::string message;
  bool pending = false;  // left out of the JSON when false
};

inline void to_json(Json& j, const ActionResult& r) {
  j = Json::object();
  j["ok"] = r.ok;
  j["message"] = r.message;
  if (r.pending) j["pending"] = true;
}

}  // namespace kestrava::app
