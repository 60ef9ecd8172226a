// bare-webkit-window <page.html>: the smallest WebKitGTK window of the manager's size, loading a
// static page from disk. It reports its first painted frame exactly as the manager does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "shell/gtk/first_paint.h"

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: bare-webkit-window <page.html> (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 680);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  kestrava::shell::reportFirstPaint(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  char* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
