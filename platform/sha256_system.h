#pragma once
// What each system gives the portable SHA-256 hasher (sha256.cpp): a running digest and its
// end. platform/posix/sha256_posix.cpp (OpenSSL) and platform/windows/sha256_windows.cpp (CNG)
// implement it with nothing but library calls.
#include <array>
#include <memory>
#include <string_view>

namespace kestrava::sha256::sys {

struct Digest;
struct Release {
  void operator()(Digest* d) const;
};
using DigestPtr = std::unique_ptr<Digest, Release>;
using Bytes = std::array<unsigned char, 32>;

// A started SHA-256, or null when the system cannot provide one.
DigestPtr begin();
void feed(Digest& d, std::string_view bytes);
Bytes finish(Digest& d);

}  // namespace kestrava::sha256::sys
