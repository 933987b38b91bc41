// How the protocol client (protocol_client.h) reaches the simulator: one byte stream at a time,
// opened without blocking, whose events come from the program's event loop: TCP
// (protocol_transport_tcp.cpp, through the socket seam) and, on Windows, the simulator's named
// pipe (protocol_transport_pipe_win32.cpp). Everything runs on the loop's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ProtocolTransport;

// Where a simulator listens: the transport that reaches it and the address in its terms.
struct ProtocolEndpoint {
    const ProtocolTransport* pTransport = nullptr;
    std::uint32_t nAddress = 0; // TCP: the IPv4 address, host byte order
    std::uint16_t nPort = 0;    // TCP: the port
    std::string strPath;        // a pipe: its name
    std::string strShown;       // how the log names it ("192.168.1.20:500", a pipe's name)
};

// What a transport tells the client about its connection.
enum class TransportEvent {
    Connected, // a Pending connect is made: the stream takes writes now
    Failed,    // a Pending connect could not be made (nError: the transport's error code)
    Readable,  // bytes, the end of the stream or an error wait for pfnRead
    Writable,  // the stream takes more after a write that did not take everything
};
using TransportHandler = void (*)(TransportEvent ev, int nError);

enum class ConnectOutcome {
    Connected, // usable at once; no Connected event follows
    Pending,   // Connected or Failed comes as an event
    Failed,    // nothing was started (*pnError says why)
};

// What pfnRead and pfnWrite return besides a count of bytes.
constexpr long kTransportWouldBlock = -1; // nothing to read now / the stream takes nothing now
constexpr long kTransportError = -2;      // the stream failed (*pnError says why)

struct ProtocolTransport {
    // How the link names this way to the simulator ("network", "pipe").
    const char* szVia;
    // Starts a connection to endpoint, after ending the one open, if any. Events for the new
    // connection go to pfnHandler, never from inside a call the client makes.
    ConnectOutcome (*pfnConnect)(const ProtocolEndpoint& endpoint, TransportHandler pfnHandler,
                                 int* pnError);
    // Reads up to nSize bytes: their count, 0 at the end of the stream, kTransportWouldBlock or
    // kTransportError. Never blocks.
    long (*pfnRead)(std::uint8_t* pBuffer, std::size_t nSize, int* pnError);
    // Writes up to nSize bytes: the count taken (at least 1), kTransportWouldBlock or
    // kTransportError. Never blocks. A transport may keep what it took under way (see
    // pfnWriting) and finish it later.
    long (*pfnWrite)(const std::uint8_t* pData, std::size_t nSize, int* pnError);
    // The same, but what it returns the stream has taken (the kernel or the pipe holds it) and
    // nothing stays under way: a key, whose fate must be known when the call returns. Only
    // while nothing is under way.
    long (*pfnWriteNow)(const std::uint8_t* pData, std::size_t nSize, int* pnError);
    // Whether a write is under way that the stream has not finished taking.
    bool (*pfnWriting)();
    // Whether a Writable event is wanted: true while output waits.
    void (*pfnWantWrite)(bool bWrite);
    // Ends the connection; no event comes for it afterwards. Does nothing without one. What
    // the stream took is still delivered: the connection is closed, not reset.
    void (*pfnClose)();
    // A short text for one of its error codes, for the log.
    std::string (*pfnErrorText)(int nError);
};

// TCP over the socket seam (platform/socket_events.h): IPv4 address and port.
extern const ProtocolTransport kTcpTransport;

// A TCP endpoint for an IPv4 address (host byte order) and port, named "A.B.C.D:PORT".
ProtocolEndpoint TcpEndpoint(std::uint32_t nAddress, std::uint16_t nPort);

// A TCP port as users write it (options, SimConnect.cfg): one to five decimal digits, 0 to
// 65535 (a caller that needs a peer's port refuses 0); false for anything else, signs and
// blanks included. (The address: ParseIpv4, platform/ipv4.h.)
bool ParsePortText(std::string_view str, std::uint16_t* pnPort);

// A named pipe on this PC, Windows only (protocol_transport_pipe_win32.cpp): the endpoint's
// strPath names the pipe (kSimulatorPipeName). Reads and writes are overlapped and finished
// on the loop's thread (platform/waitable_events_win32.h).
extern const ProtocolTransport kPipeTransport;
