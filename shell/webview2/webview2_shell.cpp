/*
 * Hosts the embedded page in a Win32 window and carries calls between that page and the app.
 * Start-up is a chain: run() creates the window, starts the app, then asks for the WebView2
 * environment; its callback asks for the controller, and the controller's callback sets up the
 * view and navigates. Those callbacks need a running message loop, so run() enters its loop before
 * the page exists. From then on page calls enter through onWebMessage, answers and events go back
 * through the view, and page files come from onResourceRequest. Work from other threads waits in a
 * mutex-guarded queue that the window's thread empties.
 */
#include "shell/webview2/webview2_shell.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <future>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/layout.h"
#include "platform/windows/win_text.h"
#include "shell/common/embedded_assets.h"
#include "shell/common/window.h"
#include "shell/core/bridge_script.h"
#include "shell/webview2/environment_options.h"
#include "shell/webview2/runtime_locator.h"

namespace kestrava::shell {

using namespace webview2;  // NOLINT: the interface names are this file's vocabulary
using win::narrow;
using win::wide;

namespace {

constexpr wchar_t kWindowClass[] = L"KestravaManagerWindow";
constexpr auto kBackground = window::kBackground;

// Converted once, on first use; the reference stays valid until the process ends, so its c_str()
// can be handed to Win32 freely.
const std::wstring& title() {
  static const std::wstring text = wide(window::kTitle);
  return text;
}
// The page's origin. Requests to it never reach the network: the view hands them to us.
constexpr std::wstring_view kOrigin = L"https://kestrava.localhost/";
// Tells the window to empty the task queue. It carries no data: the tasks travel in queue_, not in
// the message parameters.
constexpr UINT kRunQueued = WM_APP + 1;
// The runtime's download page, shown and offered when no runtime is installed: the installer
// cannot bring the runtime along, and without it the window would have nothing to show.
constexpr wchar_t kRuntimeDownload[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// WebView2 has a message channel without replies; the shared bridge script needs a transport
// function that answers each call with a promise. Calls carry an id; answers come back as
// {"id", "ok", "text"} messages.
constexpr const char* kTransport = R"JS((() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  if (!channel || window[TRANSPORT]) return;
  const pending = new Map();
  let nextId = 1;
  channel.addEventListener('message', (event) => {
    const answer = event.data;
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.text);
    else call.reject(new Error(answer.text));
  });
  Object.defineProperty(window, TRANSPORT, {
    value: (text) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        channel.postMessage(JSON.stringify({ ...JSON.parse(text), id }));
      }),
  });
})();
)JS";

// Copies a string that the callee allocated with the COM allocator, then frees it. Null becomes an
// empty string, so a getter that failed and left its pointer null yields a URI that matches no
// prefix below.
std::wstring takeString(LPWSTR text) {
  std::wstring out = text != nullptr ? text : L"";
  if (text != nullptr) CoTaskMemFree(text);
  return out;
}

// substr clamps the length, so a text shorter than the prefix simply compares unequal. Letter case
// counts.
bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isWebURL(std::wstring_view url) {
  return startsWith(url, L"https://") || startsWith(url, L"http://");
}

// GetDpiForWindow is missing on older Windows, so it is looked up at run time; importing it
// directly would keep the program from loading there. The lookup happens once.
UINT windowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn != nullptr && hwnd != nullptr) return fn(hwnd);
  // Fallback: the DPI of the whole screen, and 96, which means 100% scaling, if even that is
  // reported as zero.
  HDC dc = GetDC(nullptr);
  UINT dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// The outer size of a window whose client area is w x h.
SIZE outerSize(int w, int h) {
  // The call grows the rectangle outwards, so left and top turn negative and the size has to be
  // taken as a difference. With a frame of 8 on each side, a width of 1000 becomes -8 to 1008,
  // which is 1016.
  RECT r{0, 0, w, h};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

// The lambda is how the dispatcher sends events to the page: it builds one call of the page's
// dispatch function. The name is encoded as a JSON string so quotes in it cannot break the script,
// while data is inserted as it is and must already be a valid JavaScript expression. view_ is
// tested when the task runs, not when it is queued; an event that comes before the view exists is
// dropped.
WebView2Shell::WebView2Shell(app::App& app)
    : app_(app), dispatcher_(app, [this](const std::string& name, const std::string& data) {
        std::wstring script = wide("window." + std::string(kDispatchFunction) + "(" +
                                   dumpCompact(Json(name)) + "," + data + ");");
        onWindowThread([this, script] {
          if (view_) view_->ExecuteScript(script.c_str(), nullptr);
        });
      }) {}

Result<> WebView2Shell::run() {
  // WebView2 and the shell dialogs need a single-threaded apartment whose thread pumps messages.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return fail("CoInitializeEx: " + win::systemMessage(static_cast<DWORD>(hr)));
  // Must be set before anything calls onWindowThread, which compares against it to choose between
  // running and queueing.
  threadId_ = GetCurrentThreadId();
  if (auto r = createWindow(); !r) return r;
  // The page may call methods that need the context as soon as it loads.
  app_.startup(this);
  // Success here means only that creation was requested. Later failures reach the user through
  // showFatal, which closes the window, so run() still returns success for them.
  if (auto r = startWebView(); !r) {
    DestroyWindow(hwnd_);
    return r;
  }
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 on an error; the comparison ends the loop for both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return {};
}

Result<> WebView2Shell::createWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  // Icon 1 of the program resources, at the sizes the title bar and the task bar use.
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The same colour is later given to the view, so the window does not flash another colour while
  // WebView2 is still loading.
  wc.hbrBackground = CreateSolidBrush(RGB(kBackground.r, kBackground.g, kBackground.b));
  wc.lpszClassName = kWindowClass;
  // The class is never unregistered, so a second registration in the same process would fail here.
  if (RegisterClassExW(&wc) == 0)
    return fail("RegisterClassEx: " + win::systemMessage(GetLastError()));
  // The DPI can be read only from an existing window, so it is created with unscaled sizes first
  // and resized below. The last argument hands `this` to windowProc.
  hwnd_ = CreateWindowExW(0, kWindowClass, title().c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, window::kWidth, window::kHeight, nullptr, nullptr,
                          instance, this);
  if (hwnd_ == nullptr) return fail("CreateWindow: " + win::systemMessage(GetLastError()));
  // The sizes are in device-independent pixels: scale them for the window's monitor.
  SIZE outer = outerSize(scaled(window::kWidth), scaled(window::kHeight));
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

int WebView2Shell::scaled(int dips) const {
  // 96 DPI is the base: at 144 DPI, 1000 becomes 1500. MulDiv multiplies in 64 bits and rounds to
  // nearest, so 1001 becomes 1502 rather than 1501.
  return MulDiv(dips, static_cast<int>(windowDpi(hwnd_)), 96);
}

LRESULT CALLBACK WebView2Shell::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE brings the pointer given to CreateWindowExW. It is kept in the window's user data,
  // where every later message finds it.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Windows sends a few messages, such as WM_GETMINMAXINFO, before WM_NCCREATE, when there is no
  // object to pass them to yet.
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handleMessage(msg, wp, lp);
}

LRESULT WebView2Shell::handleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      resizeView();
      return 0;
    case WM_GETMINMAXINFO: {
      // Worked out anew for each request, so the minimum follows the window to a monitor with
      // another DPI.
      SIZE min = outerSize(scaled(window::kMinWidth), scaled(window::kMinHeight));
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows proposes a rectangle that keeps the window's apparent size on the new monitor.
      // Applying it changes the size, and the resulting WM_SIZE refits the view.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      // The view cannot see its parent move by itself; without this call its popups, such as
      // drop-down lists, could appear at the old place.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case kRunQueued:
      runQueued();
      return 0;
    case WM_DESTROY:
      // Closing the window ends the process; nothing is shut down.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

Result<> WebView2Shell::startWebView() {
  auto runtime = locateRuntime();
  if (!runtime) {
    std::wstring text =
        L"Máy này chưa có Microsoft Edge WebView2 Runtime, thành phần cần để hiển thị Kestrava "
        L"Manager. Hãy tải và cài WebView2 Runtime (miễn phí) tại:\n\n";
    text += kRuntimeDownload;
    text += L"\n\nrồi mở lại Kestrava Manager.\n\nMở trang tải ngay bây giờ?";
    int choice = MessageBoxW(hwnd_, text.c_str(), title().c_str(), MB_YESNO | MB_ICONWARNING);
    if (choice == IDYES) {
      ShellExecuteW(nullptr, L"open", kRuntimeDownload, nullptr, nullptr, SW_SHOWNORMAL);
    }
    // Fails whichever button was chosen, since a runtime installed now is picked up only at the
    // next start.
    return fail("WebView2 runtime not found");
  }
  // The view's own data (cache, local storage) stays beside the manager's files.
  std::string dataFolder = layout::env("WEBVIEW2_USER_DATA_FOLDER");
  // The environment variable wins; the folder under the manager's root is used only when it is
  // unset or empty.
  if (dataFolder.empty()) dataFolder = files::joinPath(layout::kestravaRoot(), "webview2");
  (void)files::makeDirs(dataFolder, 0755);
  ComPtr<IUnknown> options(makeEnvironmentOptions(runtime->version));
  Result<> started;
  // The start function can return only an HRESULT, so the Result with its error text leaves
  // through `started`, and the HRESULT itself is ignored.
  HRESULT hr = withCallback<HRESULT, ICoreWebView2Environment*>(
      kIID_EnvironmentCompleted,
      [this](HRESULT result, ICoreWebView2Environment* env) { return onEnvironment(result, env); },
      [&](IUnknown* handler) {
        started = createEnvironment(*runtime, wide(dataFolder), options.get(), handler);
        return started ? S_OK : E_FAIL;
      });
  (void)hr;
  return started;
}

// Second link of the start-up chain. A failure has already been shown to the user when this
// returns, hence S_OK on that path too.
HRESULT WebView2Shell::onEnvironment(HRESULT result, ICoreWebView2Environment* env) {
  if (FAILED(result) || env == nullptr) {
    showFatal(L"Không khởi động được WebView2: " +
              wide(win::systemMessage(static_cast<DWORD>(result))));
    return S_OK;
  }
  // The callback only lends env. ComPtr takes over a reference without adding one, so one is added
  // first; otherwise env_ would release a reference it does not own.
  env->AddRef();
  env_ = ComPtr<ICoreWebView2Environment>(env);
  return withCallback<HRESULT, ICoreWebView2Controller*>(
      kIID_ControllerCompleted,
      [this](HRESULT r, ICoreWebView2Controller* c) { return onController(r, c); },
      [&](IUnknown* handler) { return env_->CreateCoreWebView2Controller(hwnd_, handler); });
}

// Last link of the chain: keeps the controller, gets the view from it, prepares the view and only
// then loads the page.
HRESULT WebView2Shell::onController(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    showFatal(L"Không tạo được khung WebView2: " +
              wide(win::systemMessage(static_cast<DWORD>(result))));
    return S_OK;
  }
  controller->AddRef();
  controller_ = ComPtr<ICoreWebView2Controller>(controller);
  ComPtr<ICoreWebView2Controller2> controller2;
  // This interface is optional: with a runtime that lacks it the view keeps its default background
  // and everything else goes on.
  if (SUCCEEDED(controller_->QueryInterface(kIID_Controller2,
                                            reinterpret_cast<void**>(controller2.put())))) {
    controller2->put_DefaultBackgroundColor({255, kBackground.r, kBackground.g, kBackground.b});
  }
  controller_->get_CoreWebView2(view_.put());
  if (!view_) {
    showFatal(L"Không tạo được khung WebView2.");
    return S_OK;
  }
  // Has to come before Navigate. The injected script reaches only documents created afterwards,
  // and without the resource handler the request for index.html would go to the network.
  configureView();
  // WM_SIZE messages that arrived before the controller existed were ignored, so the view gets its
  // first bounds here.
  resizeView();
  controller_->put_IsVisible(TRUE);
  view_->Navigate((std::wstring(kOrigin) + L"index.html").c_str());
  return S_OK;
}

void WebView2Shell::configureView() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The page's calls depend on this one: with web messages disabled, onWebMessage would not be
    // called.
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // A JSON string is also a JavaScript string literal, so the name can be pasted in as the
  // constant that kTransport refers to.
  std::string transport = std::string("const TRANSPORT = ") +
                          dumpCompact(Json(kTransportFunction)) + ";\n" + kTransport;
  // The braces keep the TRANSPORT constant inside a block, out of the page's global scope. The
  // transport goes first, so its function is defined when the bridge script runs.
  std::wstring script = wide("{\n" + transport + "}\n" + dispatcher_.bridgeScript());
  view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
  // Each registration below overwrites the token. The handlers are not removed individually, so
  // its value is not needed again.
  Token token{};
  withCallback<ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
      kIID_WebMessageReceivedHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
        return onWebMessage(a);
      },
      [&](IUnknown* h) { return view_->add_WebMessageReceived(h, &token); });
  std::wstring filter = std::wstring(kOrigin) + L"*";
  // The resource event fires only for addresses that match a registered filter, so the handler
  // below would stay silent without this.
  view_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
  withCallback<ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
      kIID_WebResourceRequestedHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
        return onResourceRequest(a);
      },
      [&](IUnknown* h) { return view_->add_WebResourceRequested(h, &token); });
  withCallback<ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
      kIID_NavigationStartingHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        return onNavigationStarting(a);
      },
      [&](IUnknown* h) { return view_->add_NavigationStarting(h, &token); });
  withCallback<ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
      kIID_NewWindowRequestedHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        return onNewWindow(a);
      },
      [&](IUnknown* h) { return view_->add_NewWindowRequested(h, &token); });
}

// Receives one call from the page and hands it to the dispatcher. The answer repeats the call's
// id, by which the page's transport finds the waiting promise.
HRESULT WebView2Shell::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // kOrigin ends with a slash, so a longer host name that merely begins the same way does not pass
  // the check.
  LPWSTR source = nullptr;
  // Only our own page may call the back end.
  if (FAILED(args->get_Source(&source)) || !startsWith(takeString(source), kOrigin)) return S_OK;
  LPWSTR text = nullptr;
  // Fails for messages that are not strings. The transport posts text, so anything else is dropped
  // without an answer.
  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
  std::string message = narrow(takeString(text));
  dispatcher_.handle(message, [this](const CallAnswer& answer) {
    Json reply = {{"id", answer.id}, {"ok", answer.ok}, {"text", answer.text}};
    // Invalid UTF-8 in the answer is replaced. By default dump() would throw, and the promise in
    // the page would never settle.
    std::wstring json = wide(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The answer may come from a call thread, while the view may be used only on the window's
    // thread.
    onWindowThread([this, json] {
      if (view_) view_->PostWebMessageAsJson(json.c_str());
    });
  });
  return S_OK;
}

HRESULT WebView2Shell::onResourceRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  // Returning without setting a response leaves the request to WebView2's normal handling.
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LPWSTR uriText = nullptr;
  request->get_Uri(&uriText);
  std::wstring uri = takeString(uriText);
  if (!startsWith(uri, kOrigin)) return S_OK;
  // Turns the address into an asset path. For "index.html?v=1#top" after the origin, this line
  // gives "/index.html?v=1#top" and the next cuts it to "/index.html". With no query or fragment,
  // find_first_of gives npos and the whole path stays.
  std::wstring path = L"/" + uri.substr(kOrigin.size());
  path = path.substr(0, path.find_first_of(L"?#"));
  const Asset* asset = findAsset(narrow(path));
  ComPtr<IStream> body;
  // These defaults describe a miss. An unknown path gets this 404 with no body instead of being
  // looked for on the network.
  int status = 404;
  std::wstring reason = L"Not Found";
  std::wstring headers = L"Content-Type: text/plain; charset=utf-8";
  if (asset != nullptr) {
    // SHCreateMemStream makes its own copy of the bytes and returns a reference that ComPtr takes
    // over.
    body = ComPtr<IStream>(SHCreateMemStream(asset->data, static_cast<UINT>(asset->size)));
    status = 200;
    reason = L"OK";
    // no-store keeps the page out of the view's cache, which outlives the process; otherwise an
    // updated program could still show old files.
    headers = L"Content-Type: " + wide(asset->mime) + L"\r\nCache-Control: no-store";
  }
  ComPtr<IUnknown> response;
  if (SUCCEEDED(env_->CreateWebResourceResponse(body.get(), status, reason.c_str(), headers.c_str(),
                                                response.put()))) {
    args->put_Response(response.get());
  }
  return S_OK;
}

HRESULT WebView2Shell::onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uriText = nullptr;
  args->get_Uri(&uriText);
  std::wstring uri = takeString(uriText);
  if (startsWith(uri, kOrigin)) return S_OK;
  // The window shows only our page; web links open in the user's browser.
  args->put_Cancel(TRUE);
  // Addresses with other schemes are cancelled and go nowhere, and so is an empty one left by a
  // failed get_Uri.
  if (isWebURL(uri)) openURL(narrow(uri));
  return S_OK;
}

HRESULT WebView2Shell::onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR uriText = nullptr;
  args->get_Uri(&uriText);
  std::wstring uri = takeString(uriText);
  // Marked as handled with no window supplied, so WebView2 does not open a popup of its own.
  args->put_Handled(TRUE);
  if (isWebURL(uri)) openURL(narrow(uri));
  return S_OK;
}

void WebView2Shell::resizeView() {
  // WM_SIZE also arrives while the view is still being created; onController calls this again once
  // there is something to resize.
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
}

void WebView2Shell::onWindowThread(std::function<void()> fn) {
  // A direct call does not wait its turn: it runs ahead of tasks that other threads have queued
  // but the window has not yet taken.
  if (GetCurrentThreadId() == threadId_) {
    fn();
    return;
  }
  {
    std::lock_guard lock(queueMu_);
    // Queued before the message is posted, so the handler that the message triggers finds the task
    // there.
    queue_.push_back(std::move(fn));
  }
  PostMessageW(hwnd_, kRunQueued, 0, 0);
}

void WebView2Shell::runQueued() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queueMu_);
    // Takes the whole queue and runs it without the lock, so other threads can keep adding. A task
    // may show a dialog, which pumps messages and can enter this method again; the inner run then
    // sees only newer tasks, while the rest of this batch waits for the dialog to close. One pass
    // may serve several messages, and the later ones find an empty queue.
    tasks.swap(queue_);
  }
  for (auto& task : tasks) task();
}

void WebView2Shell::emit(const std::string& event, const Json& data) {
  dispatcher_.emit(event, data);
}

Result<std::string> WebView2Shell::openFileDialog(const app::FileDialogOptions& options) {
  // The window's thread must show the dialog directly: waiting on the future would block the very
  // thread that has to fulfil it. Other threads block until the user closes the dialog.
  if (GetCurrentThreadId() == threadId_) return runFileDialog(options);
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = done->get_future();
  onWindowThread([this, options, done] { done->set_value(runFileDialog(options)); });
  return answer.get();
}

// The system's open dialog; its filters match without regard to case, so "*.exe" also shows
// KESTRAVA.EXE.
Result<std::string> WebView2Shell::runFileDialog(const app::FileDialogOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr)) return fail("file dialog: " + win::systemMessage(static_cast<DWORD>(hr)));
  std::wstring title = wide(options.title);
  std::wstring filterName = wide(options.filterName);
  std::wstring filterPattern = wide(options.filterPattern);
  // Holds bare pointers into the two strings above, which therefore have to stay alive and
  // unchanged until the filter has been set.
  COMDLG_FILTERSPEC filter{filterName.c_str(), filterPattern.c_str()};
  dialog->SetTitle(title.c_str());
  if (!filterPattern.empty()) dialog->SetFileTypes(1, &filter);
  if (!options.folder.empty()) {
    ComPtr<IShellItem> folder;
    // A folder that cannot be resolved is not an error; the dialog then picks its own starting
    // place.
    if (SUCCEEDED(SHCreateItemFromParsingName(wide(options.folder).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put())))) {
      dialog->SetFolder(folder.get());
    }
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // Starts from the dialog's own defaults. FOS_FORCEFILESYSTEM limits the choice to items with a
  // real path, which the SIGDN_FILESYSPATH request below relies on.
  dialog->SetOptions((flags | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST) &
                     ~FOS_FORCESHOWHIDDEN);
  hr = dialog->Show(hwnd_);
  // Cancelling is a success with an empty path, which lets callers tell it from a dialog that
  // failed.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return fail("file dialog: " + win::systemMessage(static_cast<DWORD>(hr)));
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::string();
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::string();
  return narrow(takeString(path));
}

Result<std::string> WebView2Shell::saveFileDialog(const app::FileDialogOptions& options,
                                                  const std::string& suggestedName) {
  // Same hand-over as in openFileDialog: direct on the window's thread, otherwise queued and
  // awaited. The arguments are captured by copy.
  if (GetCurrentThreadId() == threadId_) return runSaveDialog(options, suggestedName);
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = done->get_future();
  onWindowThread([this, options, suggestedName, done] {
    done->set_value(runSaveDialog(options, suggestedName));
  });
  return answer.get();
}

// The system's save dialog, which asks before replacing an existing file.
Result<std::string> WebView2Shell::runSaveDialog(const app::FileDialogOptions& options,
                                                 const std::string& suggestedName) {
  ComPtr<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()));
  if (FAILED(hr)) return fail("file dialog: " + win::systemMessage(static_cast<DWORD>(hr)));
  std::wstring title = wide(options.title);
  std::wstring filterName = wide(options.filterName);
  std::wstring filterPattern = wide(options.filterPattern);
  std::wstring suggested = wide(suggestedName);
  COMDLG_FILTERSPEC filter{filterName.c_str(), filterPattern.c_str()};
  dialog->SetTitle(title.c_str());
  if (!filterPattern.empty()) dialog->SetFileTypes(1, &filter);
  if (!suggested.empty()) dialog->SetFileName(suggested.c_str());
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // Unlike the open dialog, this does not require the file to exist, only its folder, since the
  // name may be new.
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_OVERWRITEPROMPT);
  hr = dialog->Show(hwnd_);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(hr)) return fail("file dialog: " + win::systemMessage(static_cast<DWORD>(hr)));
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.put())) || !item) return std::string();
  LPWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::string();
  return narrow(takeString(path));
}

void WebView2Shell::openURL(const std::string& url) {
  std::wstring target = wide(url);
  // Only web addresses: a page must never get the shell to run a program or open a file.
  if (!isWebURL(target)) return;
  onWindowThread([target] {
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

// Has to run on the window's thread, as only the thread that created a window can destroy it.
// Execution stops here until the message is dismissed; destroying the window then ends the loop in
// run().
void WebView2Shell::showFatal(const std::wstring& text) {
  MessageBoxW(hwnd_, text.c_str(), title().c_str(), MB_OK | MB_ICONERROR);
  DestroyWindow(hwnd_);
}

}  // namespace kestrava::shell
