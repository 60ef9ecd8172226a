#pragma once
// COM objects for WebView2's completion and event handlers. Each handler interface is IUnknown
// plus one Invoke, so one template serves them all: the interface id it answers to and the
// function it forwards to are given at construction.
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace kestrava::webview2 {

template <class... Args>
class Callback final : public IUnknown {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // A new handler with one reference, which the caller hands over with release().
  static Callback* make(const GUID& iid, Fn fn) { return new Callback(iid, std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The one method of every handler interface, in the slot after IUnknown's three.
  virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) { return fn_(args...); }

 private:
  Callback(const GUID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  ~Callback() = default;

  GUID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

// Passes a new handler to a WebView2 call that takes its own reference, and drops ours.
template <class... Args, class Call>
HRESULT withCallback(const GUID& iid, typename Callback<Args...>::Fn fn, Call&& call) {
  auto* handler = Callback<Args...>::make(iid, std::move(fn));
  HRESULT hr = call(static_cast<IUnknown*>(handler));
  handler->Release();
  return hr;
}

// Releases a COM pointer when it goes out of scope.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace kestrava::webview2
