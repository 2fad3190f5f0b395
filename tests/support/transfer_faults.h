// The fault cases of one Downloader transfer from the scripted fault server, one table for every
// HTTP component: libcurl on Linux, WinHTTP and MSXML2.ServerXMLHTTP under wine. Each case names
// the server's behaviour, how the transfer is run, the outcome message it must end with and how
// much of the content the local file may hold afterwards (only correct bytes, never more).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vela::test {

struct TransferFault {
  const char* path;  // the fault server's behaviour
  int inFlight;      // blocks in flight
  int blockKiB;      // the block size in KiB
  // The Downloader's clock runs this many times fast, so that a time-out comes in a fraction of
  // a second (the time-out of 1 KiB blocks is 10240 ms).
  int clockSpeed;
  // When not 0: a cancel arrives through the wait this many milliseconds after the first block
  // was written, as a click handled while the component waits.
  int abortAfterFirstBlockMs;
  std::string message;     // the outcome message
  std::int64_t bytesKept;  // the local file holds exactly this many first bytes of the content
  int requests;            // the requests the server sees; 0: not checked
  // Why MSXML2.ServerXMLHTTP cannot play the case; nullptr when it can.
  const char* notWithMsxml;
};

// What the fault server serves for the cases: nine 20480-byte blocks and a short tenth.
const std::string& transferFaultContent();
const std::vector<TransferFault>& transferFaults();
// A name for a case in test output: its path and blocks in flight.
std::string caseName(const TransferFault& fault);

}  // namespace vela::test
