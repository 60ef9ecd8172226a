#pragma once
// Small file-system helpers with the product's permission rules.
#include <sys/types.h>
#include <string>

#include "platform/result.h"

#if defined(_WIN32) && !defined(__MINGW32__)
using mode_t = int;  // MSVC has no mode_t
#endif

namespace kestrava::files {

// True when the path names something that exists and is not a directory.
bool fileExists(const std::string& path);

Result<std::string> readFile(const std::string& path);

// Creates the folder and its parents; folders that this call creates get `mode`.
Result<> makeDirs(const std::string& path, mode_t mode);

// Replaces the file as a whole: the content goes to a temporary file in the same folder, is
// flushed to disk and renamed over the target, so a crash leaves the old or the new content.
// Temporary files of earlier writes of the same target that were cut short are swept first.
Result<> writeFileAtomic(const std::string& path, const std::string& content, mode_t mode = 0600);

// Removes the temporary files of atomic writes of `path` that were interrupted before their
// rename (older than a few minutes, so a writer at work keeps its own).
void sweepStaleTemps(const std::string& path);

// A damaged state file goes aside as "<path>.damaged-<unix seconds>" (the new name is returned),
// so that it is never silently replaced; its readers then start afresh.
inline constexpr const char* kKeptAsideInfix = ".damaged-";
Result<std::string> keepAside(const std::string& path);

// Removes a file; a missing file is not an error.
Result<> removeFile(const std::string& path);

// The path as seen from the current folder, made independent of it (so it stays right for a
// process that starts elsewhere); an absolute path is returned unchanged.
std::string absolutePath(const std::string& path);

std::string joinPath(const std::string& dir, const std::string& name);
std::string dirName(const std::string& path);
std::string baseName(const std::string& path);

}  // namespace kestrava::files
