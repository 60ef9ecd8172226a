#pragma once
// Tar archives (POSIX ustar) and gzip streams, in memory. Reading is strict: every header's
// checksum, every size and the end of the archive are checked, so a truncated or damaged
// archive is an error instead of a shorter list. What the entries may be is the caller's rule.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestrava::targz {

enum class EntryType { file, directory, other };

struct Entry {
  std::string name;  // as stored (a directory's name without its final '/')
  EntryType type = EntryType::file;
  char typeflag = '0';  // the header's type, to name what an `other` entry is
  unsigned mode = 0644;
  long long mtime = 0;
  std::string data;  // a file's content
};

// A ustar archive of the entries (names up to 255 bytes, split at a '/' when over 100) with its
// two closing zero blocks. Fails on a name that does not fit or an `other` entry.
Result<std::string> writeTar(const std::vector<Entry>& entries);

// The entries of a tar archive. Understands ustar name prefixes and the long names of GNU tar
// ('L') and of pax headers ('x' path); other extension headers ('g', 'K', pax keys) are
// skipped. Fails on a bad header checksum, a size or number that does not parse, data past the
// end, or a missing end of archive.
Result<std::vector<Entry>> readTar(std::string_view archive);

// gzip (RFC 1952) at the default level.
Result<std::string> gzip(std::string_view bytes);
// The content of a gzip stream, which must end exactly with the stream (no trailing bytes) and
// decompress to at most `maxSize` bytes.
Result<std::string> gunzip(std::string_view bytes, size_t maxSize);

}  // namespace kestrava::targz
