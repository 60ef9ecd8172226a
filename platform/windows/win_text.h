#pragma once
// UTF-8 <-> UTF-16 conversion and system error texts, shared by the Win32 facilities.
#include <windows.h>

#include <string>
#include <string_view>

namespace kestrava::win {

std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view w);
// The system's own text for an error code, without its trailing line break.
std::string systemMessage(DWORD code);

}  // namespace kestrava::win
