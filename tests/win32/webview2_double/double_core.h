// The double's own machinery, shared by its files: the call log, the case settings it reads, the UI
// thread and its delivery queue, and text helpers.
//
// The log (MORVANE_WV2_DOUBLE_LOG) gets one JSON object per line for every call, event and stimulus, each
// with "seq" and "thread". The case settings (MORVANE_WV2_DOUBLE_SCENARIO) name the runtime the double plays
// and the file it takes stimuli from.
#pragma once

#include <windows.h>
// after windows.h
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wv2_double {

// One line of the log; "seq", "thread" and "ui" (called on the UI thread) are added.
void record(nlohmann::json line);

// The settings of the running case (an empty object when none could be read; that is logged as an error).
const nlohmann::json& settings();

// The UI thread: the thread that created the environment. Every call from another thread is refused.
void bind_ui_thread();
bool on_ui_thread();
// Records `method` as called from the wrong thread; true when it was (the caller answers
// RPC_E_WRONG_THREAD).
bool wrong_thread(const char* method);

// Runs `job` later on the UI thread, from its message loop: never inside the call that asks for it. Jobs
// run in the order given.
void later(std::function<void()> job);

// Starts reading stimuli from the case's command file on the UI thread's loop; `run` is given each one.
void start_commands(std::function<void(const nlohmann::json&)> run);

// HRESULT text in the log ("0x80004005"), and an HRESULT from the settings ("E_FAIL" or "0x80004005").
std::string hresult_text(HRESULT hr);
HRESULT hresult_from(const nlohmann::json& value);

std::string narrow(const wchar_t* text);
std::wstring widen(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the SDK's string results are.
HRESULT copy_out(const std::wstring& text, LPWSTR* out);
// A getter's result written as the SDK's getters write it: E_POINTER when there is no place for it.
template <class T, class V>
HRESULT value_out(V value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}
std::string base64(const std::string& bytes);

// COM reference counting for the fakes: `Base` is an Unmodelled_* class; `iids` the interface and its bases
// that QueryInterface grants. Any other interface is refused with E_NOINTERFACE and logged.
template <class Base>
class Fake : public Base {
 public:
  Fake(const char* name, std::initializer_list<const IID*> iids) : name_(name), iids_(iids) {}
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    bool granted = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids_) granted = granted || IsEqualIID(riid, *iid);
    if (granted) {
      *object = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    wchar_t text[64] = {};
    StringFromGUID2(riid, text, 64);
    record({{"call", std::string(name_) + ".QueryInterface"},
            {"iid", narrow(text)},
            {"answer", "E_NOINTERFACE"}});
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  const char* name_;

 private:
  std::vector<const IID*> iids_;
  std::atomic<ULONG> count_{1};
};

// An owning COM pointer.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p, bool add_ref = true) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace wv2_double
