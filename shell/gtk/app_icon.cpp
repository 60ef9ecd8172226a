/*
 * Draws the icon afresh at six sizes instead of scaling one picture. For each size drawTile fills
 * a rounded gradient square, centres the letter on it and copies the pixels into a pixbuf, which
 * appIconList collects, largest first.
 */
#include "shell/gtk/app_icon.h"

#include <cmath>
#include <initializer_list>

namespace kestrava::shell {

namespace {

// Leaves a closed path for the caller to fill. The arcs run clockwise from the top-right corner,
// and cairo joins them with the straight edges.
void roundedRect(cairo_t* cr, double size, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

GdkPixbuf* drawTile(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The page's tile is 40px with a 10px radius and a 20px letter; keep those proportions.
  roundedRect(cr, s, s / 4);
  // 135 degrees in CSS runs from the top-left corner to the bottom-right one.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0x4f / 255.0, 0x8c / 255.0, 0xff / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0x7d / 255.0, 0x5c / 255.0, 0xff / 255.0);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s / 2);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "K", &ext);
  // Centres the ink, not the advance box: at size 64, a width of 20 and a bearing of 2 put the
  // origin at 20 and the ink from 22 to 42.
  cairo_move_to(cr, (s - ext.width) / 2 - ext.x_bearing, (s - ext.height) / 2 - ext.y_bearing);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_show_text(cr, "K");

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The pixbuf holds its own copy of the pixels, so the surface can go.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace

GList* appIconList() {
  GList* list = nullptr;
  for (int size : {256, 128, 64, 48, 32, 16}) list = g_list_append(list, drawTile(size));
  return list;
}

}  // namespace kestrava::shell
