#pragma once
// Start-up measurement shared by the window and the benchmark's bare peer window: after the
// first load finishes and two animation frames have passed (so a frame with the page has been
// painted), print "first-paint <CLOCK_MONOTONIC nanoseconds>" on standard output, after the
// moments of the load's stages. Both programs use this same probe, so their timings compare like
// with like.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace kestrava::shell {

inline void printMoment(const char* what) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

inline void printFirstPaint(GObject* view, GAsyncResult* result, gpointer /*unused*/) {
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, nullptr)) {
    g_object_unref(v);
  }
  printMoment("first-paint");
}

inline void onLoadForFirstPaint(WebKitWebView* view, WebKitLoadEvent event, gpointer /*unused*/) {
  if (event == WEBKIT_LOAD_STARTED) printMoment("load-started");
  if (event == WEBKIT_LOAD_COMMITTED) printMoment("load-committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  printMoment("load-finished");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onLoadForFirstPaint),
                                       nullptr);
  static const char kTwoFrames[] =
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return 1;";
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr,
                                                 nullptr, printFirstPaint, nullptr);
}

inline void reportFirstPaint(WebKitWebView* view) {
  printMoment("view-created");
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadForFirstPaint), nullptr);
}

}  // namespace kestrava::shell
