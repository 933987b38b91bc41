// Socket events in the Windows program: asynchronous selection posts WM_KEYPAD_SOCKET to one
// window, and that window's handler passes the message here, where it becomes a socket event
// for the keypad server. This file owns the window handle, the selection calls and the
// translation of FD_* events; the portable server knows none of them. Watched events
// (platform/waitable_events_win32.h) come to the same window as WM_KEYPAD_WAITABLE.
#pragma once

#include <windows.h>

// The message that asynchronous socket selection posts to the notification window, a
// dialog: from the application's own range, since dialogs take WM_USER + n for their own
// messages (WM_USER + 1 is DM_SETDEFID).
constexpr UINT WM_KEYPAD_SOCKET = WM_APP + 1;
// The message a watched event's signal posts to the same window (wParam: the event).
constexpr UINT WM_KEYPAD_WAITABLE = WM_APP + 2;

// The window that receives WM_KEYPAD_SOCKET for every socket the server watches from now on.
// Set before the server starts listening.
void SetSocketNotifyWindow(HWND hWnd);

// Hands one WM_KEYPAD_SOCKET message (wParam: the socket; lParam: event and error, or our
// own ReportReadLater's Read) to the keypad server, then runs the server's timer if kTickMs
// have passed since it last ran. Events other than accept, read, write and close are ignored. Never
// closes a socket itself: a message may be late, posted for a socket since closed whose handle
// value already belongs to a new connection, so only the server, reading the socket, can tell
// whether a connection has ended.
void HandleSocketMessage(WPARAM wParam, LPARAM lParam);

// Hands one WM_KEYPAD_WAITABLE message (wParam: the event) to the handler of that event
// (platform/waitable_events_win32.h), if it is still watched, then runs the server's timer
// if it is due, as for a socket.
void HandleWaitableMessage(WPARAM wParam);
