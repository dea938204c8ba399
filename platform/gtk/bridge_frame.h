#pragma once
// Frames of the page bridge socket, shared by the program and the web-process
// extension: u32 payload length (little-endian) | u8 type | payload.
//
// Types:
//   'P' page -> program   "<page id>"                       a page of ours exists
//   'C' page -> program   "<seq>\0<page id>\0<name>\0<args json>"  a call of window.external
//   'R' program -> page   "<seq>\0<reply json>"             answer to 'C'
//   'E' program -> page   "<seq>\0<page id>\0<name>\0<args json>"  call a page function
//   'V' page -> program   "<seq>\0<reply json>"             answer to 'E'
//   'G' page -> program   "<page id>"                       mouse-down on a "winmove" element
//   'K' page -> program   "<page id>\0<ids json>"          a click; the ids of the element and its
//                                                            ancestors, innermost first
// A reply is {"v":value}, {} for no value, or {"e":1} for a failed call.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::gtk::frame {

inline constexpr uint32_t kMaxPayload = 64u * 1024 * 1024;

enum class ReadStatus { Ok, Closed, TimedOut, Bad };

// Writes one frame; false when the peer is gone.
bool Write(int fd, char type, std::string_view payload);

// Reads one whole frame. Waits at most `timeout_ms` for its head (0: only
// what is there now; negative: no limit), and at least a second for the rest.
ReadStatus Read(int fd, char* type, std::string* payload, int timeout_ms);

// True when a byte can be read at once (or the peer has hung up).
bool Readable(int fd);

// Splits "a\0b\0c" into its three parts; false when a separator is missing.
bool Split3(std::string_view payload, std::string_view* a, std::string_view* b,
            std::string_view* c);

}  // namespace platform::gtk::frame
