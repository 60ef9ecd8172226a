#pragma once
// The window as both desktop shells open it: its title, its sizes in logical pixels and the
// colour shown before the page has painted (the page's own background).
namespace kestrava::shell::window {

inline constexpr const char* kTitle = "Kestrava Manager";
inline constexpr int kWidth = 520;
inline constexpr int kHeight = 680;
inline constexpr int kMinWidth = 440;
inline constexpr int kMinHeight = 600;

struct Rgb {
  unsigned char r, g, b;
};
inline constexpr Rgb kBackground{17, 18, 23};

}  // namespace kestrava::shell::window
