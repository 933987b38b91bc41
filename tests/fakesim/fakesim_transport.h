// How the fake simulator reaches its clients: one listening endpoint and its connections.
// TCP on 127.0.0.1 (fakesim_transport_socket.cpp, Linux and Windows) or, in the Windows build,
// the simulator's own named pipe (fakesim_transport_pipe_win32.cpp), where the Windows program
// looks for a simulator. Each fake program links one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A connection; kNoChannel names none.
using ChannelId = std::intptr_t;
constexpr ChannelId kNoChannel = -1;

// Prepares the platform's networking; false when it cannot be used.
bool TransportInit();

// Listens: TCP on 127.0.0.1:nPort (0: any free port), a pipe at the simulator's pipe name
// (nPort is not used). nReceiveBuffer > 0: each connection's receive buffer (the socket's,
// the pipe's inbound one) is that small, so a client's writes soon wait while the fake does
// not read. *pstrWhere: what "listening" is followed by, the port bound or the pipe's name.
// One listener per process.
bool TransportListen(std::uint16_t nPort, int nReceiveBuffer, std::string* pstrWhere);

// bFull: stops taking connections and fills the listener's queue with connections of its
// own, so the kernel drops the SYNs of new ones and their connects never end (a simulator
// whose listen queue is full); otherwise closes those and takes connections again. False
// where there is no such queue (the pipe).
bool TransportFillListenQueue(bool bFull);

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
