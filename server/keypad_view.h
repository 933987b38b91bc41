// What the keypad server shows the user: the status line, the key log and start-up failures.
// Implemented by the Windows dialog, the Linux console view and the tests' view (which also
// implement what the simulator link reports, sim/link_report.h).
#pragma once

#include <string>

// Replaces the status line ("Connect to ...", "Connected from ...").
void SetStatusText(const char* szText);

// Adds one key name, as cut from the request, to the key log.
void AppendKeyLog(const char* szName);

// Why listening could not start.
struct StartupError {
    const char* szWhat;    // the step that failed: "socket() failed", "bind() failed" or
                           // "listen() failed", as users have always been shown it
    int nError;            // the platform's error code
    std::string strWhere;  // "127.0.0.1:8001", or "0.0.0.0:8001 (every address of ...)"
    std::string strAdvice; // what the user can do ("Is another Corvanel running? Try
                           // --port ..."); may be empty
};

// Reports that listening could not start.
void ShowStartupError(const StartupError& error);
