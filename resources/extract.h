#pragma once
// Takes the two executables out of the engine package. Only their base names are matched and
// they are always written under fixed names into the destination, so no entry path (folders,
// "..", absolute paths) can place a file anywhere else.
#include <zip.h>

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace kestrava::resources {

inline constexpr int64_t kEntryLimit = int64_t{256} << 20;  // bytes written per executable

// Writes the first entries whose base names match `engineName` and `mihomoName` (either case,
// "/" or "\" as separators) to destDir/engineName and destDir/mihomoName, in archive order,
// stopping once both are written. Fails with "không thấy <name> trong gói" when one is missing;
// an executable written before a failure stays.
Result<> extractEngine(const std::string& zipPath, const std::string& destDir,
                       const std::string& engineName, const std::string& mihomoName);

// Decompresses entry `index` into target + ".part" (0755), at most `limit` bytes, then moves it
// over the target. The part file never outlives a failure.
Result<> writeZipEntry(zip_t* archive, zip_uint64_t index, const std::string& target,
                       int64_t limit = kEntryLimit);

}  // namespace kestrava::resources
