#include "shell/gtk/gtk_shell.h"

#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/common/embedded_assets.h"
#include "shell/common/window.h"
#include "shell/core/bridge_script.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/first_paint.h"
#include "ssh/run_control.h"

namespace kestrava::shell {

namespace {

constexpr const char* kScheme = "kestrava";
constexpr std::string_view kPageOrigin = "kestrava://app/";
constexpr const char* kPageURL = "kestrava://app/index.html";
constexpr int kMaxCrashReloads = 3;

// Runs fn on the main thread from its loop, after what was queued before: answers and events
// reach the page in the order the dispatcher handed them over.
void onMainThread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// GTK file filters match case-sensitively; on Windows "*.exe" also matches "KESTRAVA.EXE".
std::string caseInsensitivePattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

GtkShell::GtkShell(app::App& app, GtkShellOptions options)
    : app_(app),
      options_(options),
      dispatcher_(
          app,
          [this](const std::string& name, const std::string& data) {
            evaluate(std::string("window.") + kDispatchFunction + " && window." +
                     kDispatchFunction + "(" + dumpCompact(Json(name)) + "," + data + ");");
          },
          DispatcherOptions{.testHooks = options.automation}) {}

Result<> GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname("kestrava-manager");
  g_set_application_name(window::kTitle);
  createWindow();
  // The page may call methods that need the context as soon as it loads.
  app_.startup(this);
  webkit_web_view_load_uri(view_, kPageURL);
  gtk_widget_show_all(window_);
  // Drawing the icon loads fonts; do it while the web process starts, not before.
  g_idle_add(
      [](gpointer window) -> gboolean {
        GList* icons = appIconList();
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        g_list_free_full(icons, g_object_unref);
        return G_SOURCE_REMOVE;
      },
      window_);
  gtk_main();
  return {};
}

WebKitWebContext* GtkShell::createContext() {
  // The page keeps nothing between runs, so no website data goes to disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serveAsset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure so that the page may use the clipboard; CORS-enabled for its module script.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
  }
  return context;
}

WebKitUserContentManager* GtkShell::createContentManager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string source = dispatcher_.bridgeScript();
  // Only our own page gets the bridge.
  const char* allow[] = {"kestrava://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel,
                                                                         nullptr);
  return manager;
}

void GtkShell::createWindow() {
  WebKitWebContext* context = createContext();
  WebKitUserContentManager* manager = createContentManager();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                   "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(manager);
  // The window lives as long as the process; keep the view alive for late events.
  g_object_ref(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A small form page gains nothing from GPU compositing, while entering it costs a GL set-up
  // that dominated the start-up time (software GL especially) and adds memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  constexpr auto bg = window::kBackground;
  const GdkRGBA background{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  if (options_.reportFirstPaint) reportFirstPaint(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), window::kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), window::kWidth, window::kHeight);
  GdkGeometry hints{};
  hints.min_width = window::kMinWidth;
  hints.min_height = window::kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: rgb(" + std::to_string(bg.r) + "," +
                     std::to_string(bg.g) + "," + std::to_string(bg.b) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // window.close() from the page, or a driver closing the window, closes the window itself.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(confirmClose), nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->closed_ = true;
                     // An open file dialog runs its own loop; end it so that the window's loop
                     // can return.
                     for (GtkNativeDialog* d : self->dialogs_) gtk_native_dialog_hide(d);
                     gtk_main_quit();
                   }),
                   this);
}

// Closing the window while a long server operation runs asks first: its answer would be lost. An
// install or uninstall itself goes on on the server (remote/server_job.h) and the next connect
// tells how it ended.
gboolean GtkShell::confirmClose(GtkWidget* window, GdkEvent*, gpointer) {
  if (ssh::runctl::runningLong() == 0) return FALSE;
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s",
      "Một thao tác trên VPS (cài đặt, cập nhật hoặc đọc log) đang chạy.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Đóng Manager bây giờ sẽ ngắt kết nối giữa chừng. Việc cài đặt vẫn tiếp tục trên VPS và "
      "kết quả sẽ hiện ở lần kết nối sau. Bạn vẫn muốn đóng?");
  int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_YES ? FALSE : TRUE;
}

void GtkShell::serveAsset(WebKitURISchemeRequest* request, gpointer /*self*/) {
  const Asset* asset = findAsset(webkit_uri_scheme_request_get_path(request));
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size), mime.c_str());
  g_object_unref(stream);
}

bool GtkShell::fromOurPage() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && startsWith(uri, kPageOrigin);
}

gboolean GtkShell::onScriptMessage(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                   WebKitScriptMessageReply* reply, GtkShell* self) {
  if (!self->fromOurPage()) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  std::string text;
  if (jsc_value_is_string(message)) {
    char* chars = jsc_value_to_string(message);
    text = chars;
    g_free(chars);
  }
  // The reply handle and the script context stay referenced until the main thread answers.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  self->dispatcher_.handle(text, [reply, context](const CallAnswer& answer) {
    onMainThread([reply, context, answer] {
      if (answer.ok) {
        JSCValue* value = jsc_value_new_string(context, answer.text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

void GtkShell::emit(const std::string& event, const Json& data) {
  dispatcher_.emit(event, data);
}

void GtkShell::evaluate(std::string script) {
  onMainThread([this, script = std::move(script)] {
    if (closed_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Result<std::string> GtkShell::openFileDialog(const app::FileDialogOptions& options) {
  return onMainThreadDialog(options, GTK_FILE_CHOOSER_ACTION_OPEN, "");
}

Result<std::string> GtkShell::saveFileDialog(const app::FileDialogOptions& options,
                                             const std::string& suggestedName) {
  return onMainThreadDialog(options, GTK_FILE_CHOOSER_ACTION_SAVE, suggestedName);
}

Result<std::string> GtkShell::onMainThreadDialog(const app::FileDialogOptions& options,
                                                 GtkFileChooserAction action,
                                                 const std::string& name) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return runFileDialog(options, action, name);
  }
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = done->get_future();
  onMainThread([this, options, action, name, done] {
    done->set_value(runFileDialog(options, action, name));
  });
  return answer.get();
}

// The open dialog, or with GTK_FILE_CHOOSER_ACTION_SAVE the save dialog proposing `name`.
Result<std::string> GtkShell::runFileDialog(const app::FileDialogOptions& options,
                                            GtkFileChooserAction action, const std::string& name) {
  if (closed_) return std::string();
  bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), GTK_WINDOW(window_), action, save ? "_Lưu" : nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    // Replacing a file the user picked by mistake loses it: ask first.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, options.filterName.c_str());
  gtk_file_filter_add_pattern(filter, caseInsensitivePattern(options.filterPattern).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  gtk_file_chooser_set_create_folders(chooser, save ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.folder.empty() && g_file_test(options.folder.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  }
  std::string path;
  dialogs_.push_back(GTK_NATIVE_DIALOG(dialog));
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  std::erase(dialogs_, GTK_NATIVE_DIALOG(dialog));
  if (response == GTK_RESPONSE_ACCEPT && !closed_) {
    if (char* chosen = gtk_file_chooser_get_filename(chooser)) {
      path = chosen;
      g_free(chosen);
    }
  }
  g_object_unref(dialog);
  return path;
}

void GtkShell::openURL(const std::string& url) {
  // Only web addresses: a URL handed to the desktop's default handler must not start a program.
  if (!startsWith(url, "http://") && !startsWith(url, "https://")) return;
  onMainThread([url] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_error_free(error);
  });
}

gboolean GtkShell::decidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, GtkShell* /*self*/) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The view only ever shows our page: the bridge must never reach other content, and links
  // that want a new window have nowhere to go (the page opens addresses through the back end).
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool ours = uri != nullptr && startsWith(uri, kPageOrigin);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::onContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/,
                                 GdkEvent* /*event*/, WebKitHitTestResult* hit, gpointer) {
  // Keep copy and paste in fields and selections; a desktop window has no use for
  // back/forward/reload.
  bool useful = webkit_hit_test_result_context_is_editable(hit) ||
                webkit_hit_test_result_context_is_selection(hit);
  return useful ? FALSE : TRUE;
}

void GtkShell::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                      GtkShell* self) {
  if (self->closed_ || self->crashReloads_ >= kMaxCrashReloads) return;
  ++self->crashReloads_;
  webkit_web_view_load_uri(view, kPageURL);
}

void GtkShell::onAutomationStarted(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                                   GtkShell* self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kestrava-manager");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateAutomationView), self);
}

WebKitWebView* GtkShell::onCreateAutomationView(WebKitAutomationSession* /*session*/,
                                                GtkShell* self) {
  // The window has exactly one view; the driver works on it.
  return self->view_;
}

}  // namespace kestrava::shell
