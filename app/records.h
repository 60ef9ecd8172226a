#pragma once
// Result records shared by many bound methods.
#include <string>

#include "platform/json_fields.h"

namespace kestrava::app {

struct ActionResult {
  bool ok = false;
  std::string message;
  bool pending = false;
};

inline constexpr auto jsonFields(const ActionResult*) {
  using R = ActionResult;
  return json::fields(json::field("ok", &R::ok), json::field("message", &R::message),
                      json::field("pending", &R::pending, json::kOmitFalse));
}

}  // namespace kestrava::app
