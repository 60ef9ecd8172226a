#pragma once
// How each system turns the product's UTF-8 path text into a std::filesystem::path and back
// (Windows goes through UTF-16; a narrow path there would use the ANSI code page).
#include <filesystem>
#include <string>

namespace kestrava::files {

std::filesystem::path toPath(const std::string& text);
std::string fromPath(const std::filesystem::path& path);

}  // namespace kestrava::files
