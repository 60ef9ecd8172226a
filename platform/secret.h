#pragma once
// Protection of secrets stored on this machine for the current user only. On Windows this is
// DPAPI; elsewhere AES-256-GCM under a random per-user key kept outside the product's folder,
// so that a copied data file alone cannot be decrypted. A damaged or foreign blob is an error,
// never a wrong plaintext.
#include <string>

#include "platform/result.h"

namespace kestrava::secret {

Result<std::string> protectSecret(const std::string& plain);
Result<std::string> unprotectSecret(const std::string& blob);

// Where the per-user key lives on systems without DPAPI (empty on Windows).
std::string keyFile();

}  // namespace kestrava::secret
