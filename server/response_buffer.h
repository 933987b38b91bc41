// One HTTP response under construction, in a fixed buffer: a header with an 8-digit
// length placeholder, the body right behind it, the length filled in when done.
#pragma once

#include <string_view>

#include "server/server_limits.h"

struct ResponseBuffer {
    char m_szData[kResponseBufferSize];
    int m_nLength = 0;        // bytes of response text, terminator excluded
    int m_nHeaderLength = 0;  // bytes of header; the body is the rest
    bool m_bOverflow = false; // something did not fit; the response must not be sent
    bool m_bClose = false;    // the header says "Connection: close": the connection ends after it
    bool m_bHeadOnly = false; // an answer to HEAD: the header goes out, the body does not

    // Writes the header: "HTTP/1.1 <szStatus>", Content-Type text/html, the length
    // placeholder, szExtraHeader when given (whole lines, each ending in CR LF) and, when
    // bClose is set, "Connection: close". Resets both lengths and the HEAD mark.
    void Begin(const char* szStatus = "200 OK", bool bClose = false,
               const char* szExtraHeader = nullptr);

    // Adds "Connection: close" to a header already begun, unless it is there (a request
    // that asked for the connection to end gets its usual answer and then the end).
    void MarkClose();

    // Formats printf-style behind what is there; returns the bytes appended. Never writes
    // past the buffer: what does not fit is cut and m_bOverflow is set.
    int Append(const char* szFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Appends text as it stands (no formatting); same bounds as Append.
    int AppendText(std::string_view text);

    // Copies the 8 characters of szLength over every "$LENGTH$" in the header. The body is
    // never touched, so a body that holds the marker goes out unchanged.
    void FillLength(const char* szLength);

    // Fills in the body length. Returns false when the response overflowed.
    bool Finish();

    // What goes on the wire: the whole response, or its header alone for HEAD.
    std::string_view Wire() const {
        return m_bHeadOnly ? Bytes().substr(0, m_nHeaderLength) : Bytes();
    }

    std::string_view Bytes() const {
        return {m_szData, static_cast<std::size_t>(m_nLength)};
    }
    std::string_view Body() const {
        return Bytes().substr(static_cast<std::size_t>(m_nHeaderLength));
    }
};
