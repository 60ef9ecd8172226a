#pragma once
// The desktop window: one GTK window holding a web view that shows the embedded page, with App
// bound to it. The window only carries messages between the page and the dispatcher; everything
// that touches GTK or WebKit happens on the main thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/shell_context.h"
#include "platform/result.h"
#include "shell/core/dispatcher.h"

namespace kestrava::shell {

struct GtkShellOptions {
  // Lets WebKitWebDriver drive the window and enables the page's test hooks. The product takes
  // no options; the window tests set this through the environment.
  bool automation = false;
  // Prints the moment of the first painted frame (benchmark).
  bool reportFirstPaint = false;
};

class GtkShell : public app::ShellContext {
 public:
  GtkShell(app::App& app, GtkShellOptions options);

  // Opens the window and returns when it is closed.
  Result<> run();

  void emit(const std::string& event, const Json& data) override;
  Result<std::string> openFileDialog(const app::FileDialogOptions& options) override;
  Result<std::string> saveFileDialog(const app::FileDialogOptions& options,
                                     const std::string& suggestedName) override;
  void openURL(const std::string& url) override;

 private:
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, GtkShell* self);
  static void serveAsset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean confirmClose(GtkWidget* window, GdkEvent*, gpointer);
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, GtkShell* self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                WebKitHitTestResult* hit, gpointer);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                     GtkShell* self);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  GtkShell* self);
  static WebKitWebView* onCreateAutomationView(WebKitAutomationSession*, GtkShell* self);

  WebKitWebContext* createContext();
  WebKitUserContentManager* createContentManager();
  void createWindow();
  bool fromOurPage() const;
  Result<std::string> onMainThreadDialog(const app::FileDialogOptions& options,
                                         GtkFileChooserAction action, const std::string& name);
  Result<std::string> runFileDialog(const app::FileDialogOptions& options,
                                    GtkFileChooserAction action, const std::string& name);
  void evaluate(std::string script);

  app::App& app_;
  GtkShellOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<GtkNativeDialog*> dialogs_;  // open file dialogs (main thread only)
  std::atomic<bool> closed_{false};
  int crashReloads_ = 0;
  Dispatcher dispatcher_;
};

}  // namespace kestrava::shell
