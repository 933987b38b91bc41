// How the fake simulator reaches its clients: one listening endpoint and its connections.
// Today this is TCP on 127.0.0.1 for both Linux and Windows (fakesim_transport_socket.cpp); a
// named pipe on Windows would be another file with these same functions.
#pragma once

#include <cstddef>
#include <cstdint>

// A connection; kNoChannel names none.
using ChannelId = std::intptr_t;
constexpr ChannelId kNoChannel = -1;

// Prepares the platform's networking; false when it cannot be used.
bool TransportInit();

// Listens on 127.0.0.1:nPort (0: any free port) and stores the port in *pnBound. One listener
// per process.
bool TransportListen(std::uint16_t nPort, std::uint16_t* pnBound);

// A waiting connection, or kNoChannel at once when none waits.
ChannelId TransportAccept();

// Reads what is there without waiting: > 0 bytes read, 0 the peer has closed (or the
// connection failed), -1 nothing waiting now.
long TransportRead(ChannelId c, std::uint8_t* pBuffer, std::size_t nSize);

// Writes all nSize bytes, waiting while the peer does not read, for at most nTimeoutMs in all.
// False when the connection failed or the time ran out.
bool TransportWrite(ChannelId c, const std::uint8_t* pData, std::size_t nSize, int nTimeoutMs);

// Waits until c (when not kNoChannel) or the listener has something to read, or nTimeoutMs.
void TransportWait(ChannelId c, int nTimeoutMs);

void TransportClose(ChannelId c);
