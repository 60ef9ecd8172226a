// One field list per record drives both directions: key order and the per-field flags when
// encoding, the forgiving key match and per-key errors when decoding, nested records and lists.
#include <gtest/gtest.h>

#include "platform/json_fields.h"

namespace kestrava::sample {

struct Inner {
  std::string name;
  int count = 0;
};
inline constexpr auto jsonFields(const Inner*) {
  return json::fields(json::field("name", &Inner::name), json::field("count", &Inner::count));
}

struct Outer {
  bool ok = false;
  bool pending = false;
  std::string note;
  std::vector<Inner> items;
  std::vector<std::string> tags;
  std::optional<Inner> extra;
};
inline constexpr auto jsonFields(const Outer*) {
  using R = Outer;
  return json::fields(
      json::field("ok", &R::ok), json::field("pending", &R::pending, json::kOmitFalse),
      json::field("note", &R::note, json::kOmitEmpty), json::field("items", &R::items),
      json::field("tags", &R::tags, json::kNullEmpty),
      json::field("extra", &R::extra, json::kOmitEmpty));
}

}  // namespace kestrava::sample

namespace kestrava {
namespace {

using sample::Inner;
using sample::Outer;

TEST(JsonFields, EncodesInListOrderWithTheFieldFlags) {
  Outer plain;
  EXPECT_EQ(dumpCompact(Json(plain)), R"({"ok":false,"items":[],"tags":null})");
  Outer full{true, true, "n", {{"a", 1}}, {"t"}, Inner{"x", 2}};
  EXPECT_EQ(dumpCompact(Json(full)),
            R"({"ok":true,"pending":true,"note":"n","items":[{"name":"a","count":1}],)"
            R"("tags":["t"],"extra":{"name":"x","count":2}})");
}

TEST(JsonFields, DecodesForgivinglyAndReportsTheFirstWrongKey) {
  Outer o;
  o.note = "kept";
  auto r = json::take(Json::parse(R"({"OK":true,"note":null,"unknown":1,"items":[{"NAME":"a"}],)"
                                  R"("extra":{"count":"3","name":"e"},"tags":["t"]})"),
                      o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "field extra: field count: cannot decode string into integer");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.note, "kept");  // null leaves a field as it is
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].name, "a");
  ASSERT_TRUE(o.extra);  // a record with a wrong key keeps what was decoded
  EXPECT_EQ(o.extra->name, "e");
  EXPECT_EQ(o.tags, std::vector<std::string>{"t"});

  Outer untouched;
  EXPECT_FALSE(json::take(Json::parse(R"({"extra":5})"), untouched));
  EXPECT_FALSE(untouched.extra);
  EXPECT_FALSE(json::take(Json::parse("[1]"), untouched));
}

}  // namespace
}  // namespace kestrava
