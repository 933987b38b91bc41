// Windows only: the event loop also watches kernel event objects, for I/O that is not a
// socket (the protocol client's named pipe, whose overlapped reads and writes signal an event
// when they end). Defined beside the socket events by the Windows program's loop
// (app/win32/socket_events_win32.cpp), which the Windows tests' pump shares.
//
// The loop's dialogs run modal loops of the system's own (DialogBoxParam, message boxes), so
// no wait of ours can sit in "the" message loop: a thread-pool wait on the event posts a
// message to the notification window, and the loop's thread calls the owner's handler when
// it dispatches that message. The pool's thread does nothing else: it reads the window and
// the event handle given here and posts. The handler then finishes the I/O itself
// (GetOverlappedResult without waiting).
#pragma once

#include <windows.h>

// Hears, on the loop's thread, that hEvent was signalled; it may be late (the I/O it stood for
// may have been handled already) or stand for several signals, so its owner decides from its
// own state. It may watch or unwatch any event, its own included.
using WaitableHandler = void (*)(HANDLE hEvent);

// Starts reporting each signal of hEvent, an auto-reset event (the wait takes the signal, so
// a signal is reported once and the wait stays set for the next), to pfnHandler. Returns false
// on failure, with the system's error code in *pnError.
bool WatchWaitable(HANDLE hEvent, WaitableHandler pfnHandler, int* pnError);

// Stops reporting hEvent; on return no thread of the pool waits on it or touches it any more,
// so it may be closed. A report posted before may still arrive: it goes nowhere, or to the
// handler of a new event that has been given the same handle value since.
void UnwatchWaitable(HANDLE hEvent);
