// The protocol client's named-pipe transport (protocol_transport.h), Windows only: the
// simulator's pipe on this PC, opened for overlapped I/O so that nothing here blocks the
// loop. A read or a write is started with ReadFile or WriteFile; when it cannot end at once,
// its event (auto-reset, one for reads, one for writes) is watched through the loop
// (platform/waitable_events_win32.h), and the loop's thread ends it with GetOverlappedResult,
// which then does not wait, and tells the client. One read is under way whenever the bytes of
// the last one have been taken, so the simulator's messages are heard as they come.
//
// The pipe is read as a byte stream (the default read mode of a client's end), which is what
// the protocol is: each message says its own size, and a pipe of messages reads the same in
// byte mode.

// Before <windows.h>: WinSock's header must come first, and it brings the system's error texts.
#include "platform/socket.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/waitable_events_win32.h"
#include "sim/client/protocol_limits.h"
#include "sim/client/protocol_transport.h"

namespace {

// The one connection.
struct Pipe {
    HANDLE hPipe = INVALID_HANDLE_VALUE;
    HANDLE hReadEvent = nullptr;
    HANDLE hWriteEvent = nullptr;
    OVERLAPPED ovRead{};
    OVERLAPPED ovWrite{};
    // Reading: one read under way, or the bytes it brought waiting to be taken.
    bool bReadPending = false;
    std::size_t nReadAt = 0;   // the next byte to take...
    std::size_t nReadHave = 0; // ...of this many in g_arrRead
    bool bEnded = false;       // the simulator closed its end
    DWORD nReadError = 0;      // the read failed
    bool bNudged = false;      // the read event was set by us: bytes wait to be reported
    // Writing: one write under way at most, of the bytes in vecWrite.
    bool bWritePending = false;
    bool bWantWrite = false;
    DWORD nWriteError = 0;
    std::vector<std::uint8_t> vecWrite;
};

Pipe g_pipe;
// What the read under way fills; it stays valid however the connection ends.
std::uint8_t g_arrRead[kPipeBufferBytes];
TransportHandler g_pfnHandler = nullptr;

bool IsOpen() {
    return g_pipe.hPipe != INVALID_HANDLE_VALUE;
}

bool IsBrokenPipe(DWORD nError) {
    return nError == ERROR_BROKEN_PIPE || nError == ERROR_PIPE_NOT_CONNECTED ||
           nError == ERROR_NO_DATA;
}

// Takes the end of a read: bOk and nBytes as the system gave them, nError when it failed.
void ReadEnded(BOOL bOk, DWORD nError, DWORD nBytes) {
    Pipe& p = g_pipe;
    p.nReadAt = 0;
    p.nReadHave = 0;
    // A message longer than the read (a pipe read in message mode) comes in pieces.
    if (bOk || nError == ERROR_MORE_DATA)
        p.nReadHave = nBytes;
    else if (IsBrokenPipe(nError))
        p.bEnded = true;
    else
        p.nReadError = nError;
}

// Takes the end of the read under way, which has ended.
void TakeRead() {
    DWORD nBytes = 0;
    BOOL bOk = GetOverlappedResult(g_pipe.hPipe, &g_pipe.ovRead, &nBytes, FALSE);
    ReadEnded(bOk, bOk ? 0 : GetLastError(), nBytes);
}

bool HasReadNews() {
    const Pipe& p = g_pipe;
    return p.nReadAt < p.nReadHave || p.bEnded || p.nReadError != 0;
}

// Starts the next read when none is under way and nothing waits to be taken. A read that ends
// at once leaves its bytes (or the pipe's end) to be taken. An empty read (a message of no
// bytes) is no end: reading goes on, a few times here, then from the loop.
void StartRead() {
    Pipe& p = g_pipe;
    for (int nEmpty = 0; nEmpty < 4; ++nEmpty) {
        if (!IsOpen() || p.bReadPending || HasReadNews())
            return;
        if (ReadFile(p.hPipe, g_arrRead, sizeof g_arrRead, nullptr, &p.ovRead)) {
            TakeRead();
            continue;
        }
        DWORD nError = GetLastError();
        if (nError == ERROR_IO_PENDING) {
            p.bReadPending = true;
            return;
        }
        ReadEnded(FALSE, nError, 0);
    }
    // Still nothing after empty reads: the loop comes back to it.
    if (!p.bReadPending && !HasReadNews() && !p.bNudged)
        p.bNudged = SetEvent(p.hReadEvent) != FALSE;
}

// Bytes wait that the client has not taken: the loop reports the pipe readable again, after
// the messages waiting now, as a socket with data left is reported again.
void NudgeRead() {
    Pipe& p = g_pipe;
    if (!p.bNudged && HasReadNews())
        p.bNudged = SetEvent(p.hReadEvent) != FALSE;
}

// Takes the end of the write under way, which has ended: what it wrote leaves vecWrite.
void TakeWrite() {
    Pipe& p = g_pipe;
    DWORD nBytes = 0;
    BOOL bOk = GetOverlappedResult(p.hPipe, &p.ovWrite, &nBytes, FALSE);
    if (!bOk || nBytes == 0) {
        p.nWriteError = bOk ? ERROR_WRITE_FAULT : GetLastError();
        p.vecWrite.clear();
        return;
    }
    std::size_t nTaken = std::min<std::size_t>(nBytes, p.vecWrite.size());
    p.vecWrite.erase(p.vecWrite.begin(), p.vecWrite.begin() + static_cast<std::ptrdiff_t>(nTaken));
}

// Writes what vecWrite holds, until it is empty, a write is under way or one failed.
void StartWrite() {
    Pipe& p = g_pipe;
    while (!p.vecWrite.empty() && p.nWriteError == 0) {
        if (WriteFile(p.hPipe, p.vecWrite.data(), static_cast<DWORD>(p.vecWrite.size()), nullptr,
                      &p.ovWrite)) {
            TakeWrite();
            continue;
        }
        DWORD nError = GetLastError();
        if (nError == ERROR_IO_PENDING) {
            p.bWritePending = true;
            return;
        }
        p.nWriteError = nError;
        p.vecWrite.clear();
    }
}

void OnReadEvent(HANDLE hEvent) {
    Pipe& p = g_pipe;
    if (!IsOpen() || hEvent != p.hReadEvent)
        return;
    p.bNudged = false;
    if (p.bReadPending) {
        // A signal from before (an earlier read that ended at once, or a nudge) while this
        // read is still under way says nothing.
        if (!HasOverlappedIoCompleted(&p.ovRead))
            return;
        p.bReadPending = false;
        TakeRead();
    }
    StartRead(); // after an empty read, or when empty reads left it to the loop
    if (HasReadNews())
        g_pfnHandler(TransportEvent::Readable, 0);
}

void OnWriteEvent(HANDLE hEvent) {
    Pipe& p = g_pipe;
    if (!IsOpen() || hEvent != p.hWriteEvent)
        return;
    if (!p.bWritePending) {
        // Nothing under way that could tell when the pipe has room: it may have now.
        if (p.bWantWrite)
            g_pfnHandler(TransportEvent::Writable, 0);
        return;
    }
    if (!HasOverlappedIoCompleted(&p.ovWrite))
        return;
    p.bWritePending = false;
    TakeWrite();
    StartWrite(); // the rest of a write that took only part
    // A failed write is heard at the next write; the pipe's end reaches the read as well.
    if (!p.bWritePending && p.bWantWrite)
        g_pfnHandler(TransportEvent::Writable, 0);
}

// A cancelled read or write still owns its buffer and its OVERLAPPED until it has ended.
void AwaitEnd(const OVERLAPPED& ov) {
    for (int nWaited = 0; nWaited < kPipeCancelWaitMs && !HasOverlappedIoCompleted(&ov);
         nWaited += 10)
        WaitForSingleObject(ov.hEvent, 10);
}

void CloseHandleIf(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

void ClosePipe() {
    Pipe& p = g_pipe;
    if (!IsOpen())
        return;
    // Nobody waits on the events after this, so their signals are ours to wait for.
    UnwatchWaitable(p.hReadEvent);
    UnwatchWaitable(p.hWriteEvent);
    if (p.bReadPending || p.bWritePending) {
        CancelIoEx(p.hPipe, nullptr);
        if (p.bReadPending)
            AwaitEnd(p.ovRead);
        if (p.bWritePending)
            AwaitEnd(p.ovWrite);
    }
    CloseHandle(p.hPipe);
    CloseHandleIf(p.hReadEvent);
    CloseHandleIf(p.hWriteEvent);
    p = Pipe{};
}

// Opening a pipe ends at once: it is there with a free instance, or the open fails.
ConnectOutcome Connect(const ProtocolEndpoint& endpoint, TransportHandler pfnHandler,
                       int* pnError) {
    ClosePipe();
    g_pfnHandler = pfnHandler;
    // Whoever serves the pipe may only identify this program, not act as its user. (Pipe
    // names are ASCII, as the protocol's facts give them.)
    HANDLE hPipe = CreateFileA(
        endpoint.strPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (hPipe == INVALID_HANDLE_VALUE) {
        *pnError = static_cast<int>(GetLastError());
        return ConnectOutcome::Failed;
    }
    Pipe& p = g_pipe;
    p.hPipe = hPipe;
    p.hReadEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    p.hWriteEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    int nError = 0;
    if (p.hReadEvent == nullptr || p.hWriteEvent == nullptr ||
        !WatchWaitable(p.hReadEvent, OnReadEvent, &nError) ||
        !WatchWaitable(p.hWriteEvent, OnWriteEvent, &nError)) {
        *pnError = nError != 0 ? nError : static_cast<int>(GetLastError());
        ClosePipe();
        return ConnectOutcome::Failed;
    }
    p.ovRead.hEvent = p.hReadEvent;
    p.ovWrite.hEvent = p.hWriteEvent;
    StartRead();
    NudgeRead(); // a read that ended at once is reported from the loop
    return ConnectOutcome::Connected;
}

long Read(std::uint8_t* pBuffer, std::size_t nSize, int* pnError) {
    Pipe& p = g_pipe;
    if (!IsOpen() || nSize == 0)
        return kTransportWouldBlock;
    StartRead();
    if (p.nReadAt < p.nReadHave) {
        std::size_t n = std::min(nSize, p.nReadHave - p.nReadAt);
        std::memcpy(pBuffer, g_arrRead + p.nReadAt, n);
        p.nReadAt += n;
        StartRead();
        NudgeRead(); // in case the client stops reading here
        return static_cast<long>(n);
    }
    if (p.bEnded)
        return 0;
    if (p.nReadError != 0) {
        *pnError = static_cast<int>(p.nReadError);
        return kTransportError;
    }
    return kTransportWouldBlock;
}

long Write(const std::uint8_t* pData, std::size_t nSize, int* pnError) {
    Pipe& p = g_pipe;
    if (!IsOpen() || nSize == 0)
        return kTransportWouldBlock;
    if (p.nWriteError == 0 && !p.bWritePending) {
        std::size_t n = std::min(nSize, kPipeBufferBytes);
        p.vecWrite.assign(pData, pData + n);
        StartWrite();
        if (p.nWriteError == 0)
            return static_cast<long>(n);
    }
    if (p.nWriteError != 0) {
        *pnError = static_cast<int>(p.nWriteError);
        return kTransportError;
    }
    return kTransportWouldBlock;
}

long WriteNow(const std::uint8_t* pData, std::size_t nSize, int* pnError) {
    Pipe& p = g_pipe;
    if (!IsOpen() || nSize == 0 || p.bWritePending)
        return kTransportWouldBlock;
    if (p.nWriteError == 0) {
        p.vecWrite.assign(pData, pData + std::min(nSize, kPipeBufferBytes));
        if (!WriteFile(p.hPipe, p.vecWrite.data(), static_cast<DWORD>(p.vecWrite.size()), nullptr,
                       &p.ovWrite)) {
            DWORD nError = GetLastError();
            if (nError != ERROR_IO_PENDING) {
                p.nWriteError = nError;
            } else {
                // The pipe is full: what it has not taken yet is taken back, so the write's
                // fate is known now. The simulator may have read part of it meanwhile.
                CancelIoEx(p.hPipe, &p.ovWrite);
                AwaitEnd(p.ovWrite);
                if (!HasOverlappedIoCompleted(&p.ovWrite)) {
                    p.bWritePending = true; // still under way: its fate is not known
                    *pnError = ERROR_OPERATION_ABORTED;
                    return kTransportError;
                }
            }
        }
        if (p.nWriteError == 0) {
            std::size_t nBefore = p.vecWrite.size();
            DWORD nBytes = 0;
            GetOverlappedResult(p.hPipe, &p.ovWrite, &nBytes, FALSE);
            p.vecWrite.clear();
            std::size_t nTaken = std::min<std::size_t>(nBytes, nBefore);
            return nTaken > 0 ? static_cast<long>(nTaken) : kTransportWouldBlock;
        }
        p.vecWrite.clear();
    }
    *pnError = static_cast<int>(p.nWriteError);
    return kTransportError;
}

bool Writing() {
    return g_pipe.bWritePending;
}

void WantWrite(bool bWrite) {
    Pipe& p = g_pipe;
    p.bWantWrite = bWrite;
    // Wanted with nothing under way (a key the full pipe did not take): asked again from the
    // loop, since no write's end will say when there is room.
    if (bWrite && IsOpen() && !p.bWritePending)
        SetEvent(p.hWriteEvent);
}

} // namespace

const ProtocolTransport kPipeTransport = {
    .szVia = "pipe",
    .pfnConnect = Connect,
    .pfnRead = Read,
    .pfnWrite = Write,
    .pfnWriteNow = WriteNow,
    .pfnWriting = Writing,
    .pfnWantWrite = WantWrite,
    .pfnClose = ClosePipe,
    // The system's text for its error codes, as for sockets.
    .pfnErrorText = SocketErrorText,
};
