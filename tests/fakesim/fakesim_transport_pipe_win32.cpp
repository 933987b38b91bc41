// The fake simulator's transport in the Windows build: the simulator's own named pipe
// (kSimulatorPipeName), so the Windows program finds it where it finds the simulator. A new
// instance waits for the next client as soon as one connects, so the pipe is there all the
// time, as the simulator's is. Each write is one message of the pipe; clients read it as
// bytes. Overlapped I/O, so the fake's loop waits for a client, its reads and its commands
// alike.
#include "tests/fakesim/fakesim_transport.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/client/protocol_facts.h"

namespace {

// What the pipe holds each way.
constexpr DWORD kPipeBufferBytes = 64 * 1024;

struct Channel {
    HANDLE hPipe = INVALID_HANDLE_VALUE;
    OVERLAPPED ovRead{};
    OVERLAPPED ovWrite{};
    bool bReadPending = false;
    std::uint8_t arrRead[4096];
    std::size_t nAt = 0;
    std::size_t nHave = 0;
    bool bEnded = false;
};

// Bytes the pipe holds toward the fake (the clients' writes).
DWORD g_nInBufferBytes = kPipeBufferBytes;

// The instance waiting for the next client.
HANDLE g_hListen = INVALID_HANDLE_VALUE;
OVERLAPPED g_ovConnect{};
bool g_bConnectPending = false;
bool g_bConnected = false; // a client came to g_hListen

bool Listen() {
    g_hListen =
        CreateNamedPipeA(kSimulatorPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, g_nInBufferBytes, 0, nullptr);
    if (g_hListen == INVALID_HANDLE_VALUE)
        return false;
    g_bConnected = false;
    g_bConnectPending = false;
    if (ConnectNamedPipe(g_hListen, &g_ovConnect) || GetLastError() == ERROR_PIPE_CONNECTED)
        g_bConnected = true;
    else if (GetLastError() == ERROR_IO_PENDING)
        g_bConnectPending = true;
    else
        return false;
    return true;
}

Channel* ChannelOf(ChannelId c) {
    return reinterpret_cast<Channel*>(c);
}

// Waits for an operation that was cancelled, so its buffers may go.
void AwaitEnd(const OVERLAPPED& ov) {
    if (!HasOverlappedIoCompleted(&ov))
        WaitForSingleObject(ov.hEvent, 1000);
}

} // namespace

bool TransportInit() {
    g_ovConnect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return g_ovConnect.hEvent != nullptr;
}

bool TransportListen(std::uint16_t, int nReceiveBuffer, std::string* pstrWhere) {
    if (nReceiveBuffer > 0)
        g_nInBufferBytes = static_cast<DWORD>(nReceiveBuffer);
    if (!Listen())
        return false;
    *pstrWhere = kSimulatorPipeName;
    return true;
}

bool TransportFillListenQueue(bool) {
    return false; // a pipe has instances, not a queue of connections
}

ChannelId TransportAccept() {
    if (g_hListen == INVALID_HANDLE_VALUE)
        return kNoChannel;
    if (g_bConnectPending && HasOverlappedIoCompleted(&g_ovConnect)) {
        DWORD n = 0;
        g_bConnectPending = false;
        g_bConnected = GetOverlappedResult(g_hListen, &g_ovConnect, &n, FALSE) != FALSE;
        if (!g_bConnected) { // the client went before it was taken: wait for another
            CloseHandle(g_hListen);
            Listen();
            return kNoChannel;
        }
    }
    if (!g_bConnected)
        return kNoChannel;
    auto* pChannel = new Channel;
    pChannel->hPipe = g_hListen;
    pChannel->ovRead.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pChannel->ovWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Listen();
    return reinterpret_cast<ChannelId>(pChannel);
}

long TransportRead(ChannelId c, std::uint8_t* pBuffer, std::size_t nSize) {
    Channel& ch = *ChannelOf(c);
    for (;;) {
        if (ch.nAt < ch.nHave) {
            std::size_t n = std::min(nSize, ch.nHave - ch.nAt);
            std::memcpy(pBuffer, ch.arrRead + ch.nAt, n);
            ch.nAt += n;
            return static_cast<long>(n);
        }
        if (ch.bEnded)
            return 0;
        DWORD n = 0;
        if (ch.bReadPending) {
            if (!HasOverlappedIoCompleted(&ch.ovRead))
                return -1;
            ch.bReadPending = false;
            ch.bEnded = !GetOverlappedResult(ch.hPipe, &ch.ovRead, &n, FALSE);
        } else if (ReadFile(ch.hPipe, ch.arrRead, sizeof ch.arrRead, nullptr, &ch.ovRead)) {
            GetOverlappedResult(ch.hPipe, &ch.ovRead, &n, FALSE);
        } else if (GetLastError() == ERROR_IO_PENDING) {
            ch.bReadPending = true;
            return -1;
        } else {
            ch.bEnded = true; // the client has gone
        }
        ch.nAt = 0;
        ch.nHave = n;
    }
}

bool TransportWrite(ChannelId c, const std::uint8_t* pData, std::size_t nSize, int nTimeoutMs) {
    Channel& ch = *ChannelOf(c);
    DWORD nStart = GetTickCount();
    while (nSize > 0) {
        DWORD nWritten = 0;
        if (!WriteFile(ch.hPipe, pData, static_cast<DWORD>(nSize), nullptr, &ch.ovWrite)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return false;
            DWORD nSpent = GetTickCount() - nStart;
            DWORD nLeft = nSpent >= static_cast<DWORD>(nTimeoutMs) ? 0 : nTimeoutMs - nSpent;
            if (WaitForSingleObject(ch.ovWrite.hEvent, nLeft) != WAIT_OBJECT_0) {
                CancelIoEx(ch.hPipe, &ch.ovWrite);
                AwaitEnd(ch.ovWrite);
                return false;
            }
        }
        if (!GetOverlappedResult(ch.hPipe, &ch.ovWrite, &nWritten, FALSE) || nWritten == 0)
            return false;
        pData += nWritten;
        nSize -= nWritten;
    }
    return true;
}

void TransportWait(ChannelId c, int nTimeoutMs) {
    HANDLE arrWait[2];
    DWORD nWait = 0;
    if (g_bConnectPending)
        arrWait[nWait++] = g_ovConnect.hEvent;
    if (c != kNoChannel) {
        Channel& ch = *ChannelOf(c);
        if (ch.nAt < ch.nHave || ch.bEnded)
            return;
        if (ch.bReadPending)
            arrWait[nWait++] = ch.ovRead.hEvent;
    }
    if (nWait == 0)
        Sleep(static_cast<DWORD>(nTimeoutMs));
    else
        WaitForMultipleObjects(nWait, arrWait, FALSE, static_cast<DWORD>(nTimeoutMs));
}

void TransportClose(ChannelId c) {
    if (c == kNoChannel)
        return;
    Channel* pChannel = ChannelOf(c);
    CancelIoEx(pChannel->hPipe, nullptr);
    if (pChannel->bReadPending)
        AwaitEnd(pChannel->ovRead);
    DisconnectNamedPipe(pChannel->hPipe);
    CloseHandle(pChannel->hPipe);
    CloseHandle(pChannel->ovRead.hEvent);
    CloseHandle(pChannel->ovWrite.hEvent);
    delete pChannel;
}
