// Base64 through the system codec keeps the strict rules of the saved-credentials file.
#include <gtest/gtest.h>

#include "platform/base64.h"

namespace kestrava {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10\x80", 4)}) {
    auto back = base64::decode(base64::encode(bytes));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  for (const char* bad : {"Zm8", "Zm8=\n", " Zm8=", "Z=8=", "Zm==Zm8=", "Zm8*", "Zm8==="}) {
    EXPECT_FALSE(base64::decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrava
