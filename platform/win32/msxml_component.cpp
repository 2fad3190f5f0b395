// "MSXML2.ServerXMLHTTP" through IDispatch. Every failed call is silent: a failed method has no
// effect and a failed property read gives 0 or empty text.
//
// The wait for an answer is a bounded loop of our own rather than the component's
// waitForResponse: under Wine that member is a stub and the request only progresses while the
// thread dispatches window messages, and on Windows its argument counts seconds, which would
// freeze the window on a dead server. The loop dispatches the thread's pending messages (so the
// cancel button and the close box work during a transfer) and reads readyState every few
// milliseconds, for at most the requested time.
#include "platform/win32/msxml_component.h"

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/http_support.h"
#include "system/system.h"

namespace vela::win32 {

namespace {

// Milliseconds between two readings of readyState when no message arrives.
constexpr DWORD kPollMs = 1;

// A VARIANT that clears itself.
struct Variant {
  VARIANT value;
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// The arguments of one method call, in the order the method names them; kept last first, as
// IDispatch::Invoke takes them, and cleared when they go.
class Arguments {
 public:
  Arguments() = default;
  ~Arguments() {
    for (VARIANT& value : values_) VariantClear(&value);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  Arguments&& text(std::string_view text) && {
    const std::wstring wide = wideText(text);
    VARIANT& value = next();
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return std::move(*this);
  }
  Arguments&& flag(bool on) && {
    VARIANT& value = next();
    value.vt = VT_BOOL;
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return std::move(*this);
  }
  VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
  UINT count() const { return static_cast<UINT>(values_.size()); }

 private:
  VARIANT& next() {
    values_.insert(values_.begin(), VARIANT{});
    VariantInit(&values_.front());
    return values_.front();
  }

  std::vector<VARIANT> values_;
};

class ServerXmlHttp : public HttpComponent {
 public:
  explicit ServerXmlHttp(IDispatch* object) : object_(object) {}
  ~ServerXmlHttp() override { object_->Release(); }
  ServerXmlHttp(const ServerXmlHttp&) = delete;
  ServerXmlHttp& operator=(const ServerXmlHttp&) = delete;

  void open(std::string_view method, std::string_view url, bool async) override {
    call(L"open", Arguments().text(method).text(url).flag(async));
  }

  void setRequestHeader(std::string_view name, std::string_view value) override {
    call(L"setRequestHeader", Arguments().text(name).text(value));
  }

  void send() override { call(L"send", Arguments()); }

  int readyState() override { return numberProperty(L"readyState"); }

  void waitForResponse(int milliseconds) override {
    std::int64_t deadline = sys::tickMs() + (milliseconds > 0 ? milliseconds : 0);
    for (;;) {
      if (readyState() == 4) return;
      if (!dispatchPendingMessages()) return;
      std::int64_t left = deadline - sys::tickMs();
      if (left <= 0) return;
      DWORD pause = left < kPollMs ? static_cast<DWORD>(left) : kPollMs;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, pause, QS_ALLINPUT);
    }
  }

  int status() override { return numberProperty(L"status"); }

  std::string statusText() override {
    Variant result;
    if (!invoke(L"statusText", DISPATCH_PROPERTYGET, nullptr, 0, &result.value)) return {};
    return text(result.value);
  }

  std::string responseBody() override {
    Variant result;
    if (!invoke(L"responseBody", DISPATCH_PROPERTYGET, nullptr, 0, &result.value)) return {};
    if (result.value.vt != (VT_ARRAY | VT_UI1) || result.value.parray == nullptr) return {};
    SAFEARRAY* array = result.value.parray;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
      return {};
    if (upper < lower) return {};
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return {};
    std::string body(static_cast<const char*>(data), static_cast<std::size_t>(upper - lower + 1));
    SafeArrayUnaccessData(array);
    return body;
  }

  std::string getResponseHeader(std::string_view name) override {
    Variant result;
    return call(L"getResponseHeader", Arguments().text(name), &result) ? text(result.value) : std::string();
  }

  void abort() override { call(L"abort", Arguments()); }

 private:
  bool invoke(const wchar_t* member, WORD kind, VARIANT* args, UINT count, VARIANT* result) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(member);
    if (FAILED(object_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) return false;
    DISPPARAMS params{args, nullptr, count, 0};
    return SUCCEEDED(
        object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, nullptr, nullptr));
  }

  // Calls a method; its result goes to `result` when one is asked for.
  bool call(const wchar_t* member, Arguments&& args, Variant* result = nullptr) {
    Variant ignored;
    return invoke(member, DISPATCH_METHOD, args.data(), args.count(), &(result ? result : &ignored)->value);
  }

  int numberProperty(const wchar_t* member) {
    Variant result;
    if (!invoke(member, DISPATCH_PROPERTYGET, nullptr, 0, &result.value)) return 0;
    if (FAILED(VariantChangeType(&result.value, &result.value, 0, VT_I4))) return 0;
    return static_cast<int>(result.value.lVal);
  }

  static std::string text(VARIANT& value) {
    if (value.vt != VT_BSTR && FAILED(VariantChangeType(&value, &value, 0, VT_BSTR))) return {};
    if (value.bstrVal == nullptr) return {};
    return narrowText(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
  }

  IDispatch* object_;
};

}  // namespace

std::unique_ptr<HttpComponent> createServerXmlHttp() {
  CLSID classId;
  if (FAILED(CLSIDFromProgID(L"MSXML2.ServerXMLHTTP", &classId))) return nullptr;
  IDispatch* object = nullptr;
  if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    return nullptr;
  }
  return std::make_unique<ServerXmlHttp>(object);
}

}  // namespace vela::win32
