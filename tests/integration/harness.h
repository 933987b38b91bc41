// Real sockets on 127.0.0.1 against the server running in this process. The test thread
// itself drives the server's poll loop while it waits, so everything stays on one thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace Harness {

// Starts the server on 127.0.0.1 with a free port (once per process); returns the port.
int StartServer();

// Runs the server's loop for about nMs milliseconds.
void Pump(int nMs);

// A blocking client connection to the server.
class Client {
public:
    // nReceiveBuffer > 0 makes the client's receive buffer that small (before it connects);
    // nFrom, a loopback address other than 0 (IPv4, host order), is the one it connects
    // from, so that the server sees another client address.
    explicit Client(int nReceiveBuffer = 0, std::uint32_t nFrom = 0);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_sock >= 0; }
    void Send(const std::string& strData);
    // Sends what the connection takes within about nMs (pumping the server meanwhile);
    // returns the bytes sent.
    std::size_t SendSome(std::string_view data, int nMs);
    // The server's socket for this connection (found by its peer address).
    SocketHandle ServerSide() const;
    // Reads one whole response (header and Content-Length body), pumping the server while
    // it waits; empty when none came within the time limit.
    std::string ReadResponse(int nTimeoutMs = 3000);
    // True when the server has closed the connection (a read sees the end), pumping while
    // it waits up to nTimeoutMs.
    bool SeesClose(int nTimeoutMs = 3000);
    // True when that close was a reset rather than an orderly end.
    bool WasReset() const { return m_bReset; }
    // Bytes that arrived beyond the responses read so far (after pumping nMs).
    std::string Leftover(int nMs = 100);
    // The same, and forgets them (for answers without a body, such as HEAD's).
    std::string TakeLeftover(int nMs = 100);
    // What has arrived by now, read without running the server's loop, and forgotten.
    std::string TakeArrived();
    void Close();

private:
    bool FillSome();
    int m_sock = -1;
    std::string m_strIn;
    bool m_bEof = false;
    bool m_bReset = false;
};

// Splits a response into status line and body; the body length is checked against
// Content-Length.
struct Response {
    std::string strStatus;
    std::string strHead; // the whole header block
    std::string strBody;
};
Response Parse(const std::string& strRaw);

} // namespace Harness

// A test against the in-process server: each starts with the simulator link closed, the
// recorder, the view and the remembered taps forgotten, and must leave no connection open.
class LoopbackServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
