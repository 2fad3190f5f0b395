// The program's end when memory runs out, and the guard of every C callback (GTK, libcurl,
// Win32) that runs the program's own code.
#pragma once

#include <utility>

namespace vela {

// The front-end's end for a failed allocation: the box "内存不足" titled "error" where it can
// show one, then the end of the process with exit code 0. It never returns.
using OutOfMemoryEnd = void (*)();

// Makes `end` the new handler (a failed allocation runs it instead of throwing) and the end that
// endOutOfMemory() takes.
void setOutOfMemoryEnd(OutOfMemoryEnd end);

// Runs the end set by setOutOfMemoryEnd; the process then ends with exit code 0 even if that
// returned or none was set.
[[noreturn]] void endOutOfMemory() noexcept;

// Runs `code` from a C callback, through which no C++ exception may unwind. The program's own
// code reports errors as values: what the standard library throws is a failed allocation
// (std::bad_alloc, or std::length_error for a text past a string's size), so any exception
// ends the program as a failed allocation does.
template <class Code>
auto guarded(Code&& code) noexcept -> decltype(code()) {
  try {
    return std::forward<Code>(code)();
  } catch (...) {
    endOutOfMemory();
  }
}

// `&GuardedCallback<&f>::call` is `f` for a C library: the same function, noexcept, guarded.
template <auto callback>
struct GuardedCallback;

template <class Result, class... Args, Result (*callback)(Args...)>
struct GuardedCallback<callback> {
  static Result call(Args... args) noexcept {
    return guarded([&] { return callback(args...); });
  }
};

}  // namespace vela
