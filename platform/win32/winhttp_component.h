// The Downloader's HTTP component on Windows: WinHTTP in asynchronous mode. Answers are streamed
// into a buffer bounded as BodyLimit says (never held whole), a wait sleeps on the request's
// completion event while the thread's window messages are dispatched, and an abort closes the
// request handle.
#pragma once

#include "downloader/downloader.h"

namespace vela::win32 {

// Makes WinHTTP components that share one session: the user's proxy settings and one pool of
// kept-alive connections. Gives an empty pointer when WinHTTP cannot start.
ComponentFactory winHttpComponentFactory();

}  // namespace vela::win32
