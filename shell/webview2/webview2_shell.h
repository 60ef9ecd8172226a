#pragma once
// The Windows desktop window: a Win32 window hosting a WebView2 view that shows the embedded
// page, with App bound to it through the shared dispatcher and bridge script. Everything that
// touches the window or the view runs on the window's thread; calls run on call threads and
// come back through posted messages.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/shell_context.h"
#include "platform/result.h"
#include "shell/core/dispatcher.h"
#include "shell/webview2/com_callback.h"
#include "shell/webview2/webview2_abi.h"

namespace kestrava::shell {

class WebView2Shell : public app::ShellContext {
 public:
  explicit WebView2Shell(app::App& app);

  // Opens the window and returns when it is closed.
  Result<> run();

  void emit(const std::string& event, const Json& data) override;
  Result<std::string> openFileDialog(const app::FileDialogOptions& options) override;
  Result<std::string> saveFileDialog(const app::FileDialogOptions& options,
                                     const std::string& suggestedName) override;
  void openURL(const std::string& url) override;

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handleMessage(UINT msg, WPARAM wp, LPARAM lp);

  Result<> createWindow();
  Result<> startWebView();
  HRESULT onEnvironment(HRESULT result, webview2::ICoreWebView2Environment* env);
  HRESULT onController(HRESULT result, webview2::ICoreWebView2Controller* controller);
  void configureView();
  HRESULT onWebMessage(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onResourceRequest(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onNavigationStarting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onNewWindow(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
  void resizeView();
  int scaled(int dips) const;

  // Runs fn on the window's thread: at once when already there, else through the message queue.
  void onWindowThread(std::function<void()> fn);
  void runQueued();
  Result<std::string> runFileDialog(const app::FileDialogOptions& options);
  Result<std::string> runSaveDialog(const app::FileDialogOptions& options,
                                    const std::string& suggestedName);
  void showFatal(const std::wstring& text);

  app::App& app_;
  Dispatcher dispatcher_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  webview2::ComPtr<webview2::ICoreWebView2Environment> env_;
  webview2::ComPtr<webview2::ICoreWebView2Controller> controller_;
  webview2::ComPtr<webview2::ICoreWebView2> view_;
  std::mutex queueMu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kestrava::shell
