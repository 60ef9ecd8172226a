#pragma once
// The window icon: the page's logo tile (blue-to-violet gradient, white bold "K"), drawn at the
// sizes a desktop asks for so that it stays sharp without image files beside the executable.
#include <gtk/gtk.h>

namespace kestrava::shell {

// One tile per size (16 to 256 pixels); the caller owns the list and its pixbufs.
GList* appIconList();

}  // namespace kestrava::shell
