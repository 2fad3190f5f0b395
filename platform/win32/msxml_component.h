// The Downloader's HTTP component on Windows: "MSXML2.ServerXMLHTTP", created by its ProgID and
// driven by late-bound IDispatch calls by member name.
#pragma once

#include <memory>

#include "downloader/http_component.h"

namespace vela::win32 {

// A new instance, or an empty pointer when the component cannot be created (COM must be
// initialised on the calling thread).
std::unique_ptr<HttpComponent> createServerXmlHttp();

}  // namespace vela::win32
