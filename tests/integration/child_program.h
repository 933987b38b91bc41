// The built programs run as children of a test (the Linux program, the fake simulator): their
// standard input, output and error as pipes, and a client's plain exchange with the keypad
// server over loopback.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

class ChildProgram {
public:
    // Starts strPath with vecArgs; standard input, output and error are pipes to the test.
    ChildProgram(const std::string& strPath, const std::vector<std::string>& vecArgs);
    // Kills the child (SIGKILL) if it is still running.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Collects output until strWanted has appeared on standard output at or after nFrom, or
    // time runs out.
    bool WaitFor(const std::string& strWanted, int nTimeoutMs = 5000, std::size_t nFrom = 0);

    // Waits for the exit (sending nSignal first when not 0); returns the exit code, or -1.
    int Finish(int nSignal = 0, int nTimeoutMs = 5000);

    // Writes one line (a newline is added) to the child's standard input.
    void WriteLine(const std::string& strLine);

    // Standard output stays unread from here on (a console nobody reads), until ReadOutAgain.
    void StopReadingOut() { m_bReadOut = false; }
    void ReadOutAgain() { m_bReadOut = true; }
    // Collects what the output pipes hold now, without waiting.
    void ReadWhatIsThere();
    // Closes the reading end of standard output (a console that went away).
    void CloseOut();

    const std::string& Out() const { return m_strOut; }
    const std::string& Err() const { return m_strErr; }

private:
    bool ReadSome(int nMs);

    pid_t m_pid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    int m_fdErr = -1;
    bool m_bExited = false;
    bool m_bReadOut = true;
    std::string m_strOut;
    std::string m_strErr;
};

// Connects to nPort on szAddress (a loopback address), with a 5 s receive timeout; -1 when
// refused.
int ConnectTo(int nPort, const char* szAddress = "127.0.0.1");

// Sends one request and reads until the body announced by Content-Length is in.
std::string Exchange(int s, const std::string& strRequest);

// The port of the program's "Connect to "127.0.0.1:PORT"" line; -1 without one.
int PortFrom(const std::string& strOut);

// A port of 127.0.0.1 held by a listening socket of the test's own for as long as this
// lives (Port() is -1 when none could be had): a port in use, for a program that is to fail
// to listen there.
class HeldPort {
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int Port() const { return m_nPort; }

private:
    int m_sock = -1;
    int m_nPort = -1;
};

// A port of 127.0.0.1 that was free a moment ago, for a program whose output cannot tell
// (or a simulator that is to start there later); -1 when none could be found.
int FreePort();
