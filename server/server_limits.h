// Limits of the keypad server.
#pragma once

#include <cstddef>

// The port the keypad is served on unless told otherwise.
constexpr int kDefaultPort = 8001;
// Connections the kernel may queue before we accept them.
constexpr int kListenBacklog = 5;
// One response is built in a fixed buffer of this size (header, body and a terminator).
constexpr std::size_t kResponseBufferSize = 16384;
// Most bytes read from a connection at a time.
constexpr std::size_t kReadChunk = 16384;
// An unfinished request may hold at most this many bytes; past that it gets 431 and is closed.
constexpr std::size_t kMaxRequestBytes = 16383;
// The longest key name accepted (the longest real one, "PREV_PAGE", has 9); longer gets 414.
constexpr std::size_t kMaxKeyNameLength = 64;
// Connections open at once; at the limit the connection idle longest gives way.
constexpr std::size_t kMaxConnections = 32;
// Longest dotted-decimal IPv4 address text, with its terminator.
constexpr std::size_t kHostAddressSize = 16;
// Buffer for the host name look-up.
constexpr std::size_t kHostNameSize = 256;
