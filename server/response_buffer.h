// One HTTP response under construction, in a fixed buffer: a header with an 8-digit
// length placeholder, the body right behind it, the length filled in when done.
#pragma once

#include <string>
#include <string_view>

#include "server/server_limits.h"

struct ResponseBuffer {
    char m_szData[kResponseBufferSize];
    int m_nLength = 0;        // bytes of response text, terminator excluded
    int m_nHeaderLength = 0;  // bytes of header; the body is the rest
    bool m_bOverflow = false; // something did not fit; the response must not be sent
    bool m_bClose = false;    // the header says "Connection: close": the connection ends after it
    bool m_bHeadOnly = false; // an answer to HEAD (or 304): the header goes out, no body
    // A body kept elsewhere (a file built into the program, too large for the buffer): it
    // goes out behind the buffer's own bytes and counts in Content-Length. It must outlive
    // the response; the serving code copies it into the connection's queue.
    std::string_view m_externalBody;

    // Writes the header: "HTTP/1.1 <szStatus>", Content-Type text/html, the length
    // placeholder, szExtraHeader when given (whole lines, each ending in CR LF) and, when
    // bClose is set, "Connection: close". Resets both lengths and the HEAD mark.
    void Begin(const char* szStatus = "200 OK", bool bClose = false,
               const char* szExtraHeader = nullptr);

    // The same with another Content-Type (for JSON and the CDU page's files).
    void BeginAs(const char* szStatus, const char* szContentType, const char* szExtraHeader,
                 bool bClose = false);

    // "200 OK" with szContentType and szExtraHeader but no Content-Length: the start of a
    // stream that lasts as long as its connection (Finish leaves such a header as it is).
    void BeginStream(const char* szContentType, const char* szExtraHeader);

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

    // Fills in the body length over the header's "$LENGTH$" placeholder (never anything in
    // the body, so a body that holds the marker goes out unchanged). Returns false when the
    // response overflowed.
    bool Finish();

    // What goes on the wire from the buffer: the whole response, or its header alone for
    // HEAD. The external body, if any, follows it (AppendWireTo does both).
    std::string_view Wire() const {
        return m_bHeadOnly ? Bytes().substr(0, m_nHeaderLength) : Bytes();
    }
    void AppendWireTo(std::string& strOut) const {
        std::string_view wire = Wire();
        strOut.append(wire.data(), wire.size());
        if (!m_bHeadOnly)
            strOut.append(m_externalBody.data(), m_externalBody.size());
    }

    std::string_view Bytes() const {
        return {m_szData, static_cast<std::size_t>(m_nLength)};
    }
    std::string_view Body() const {
        return Bytes().substr(static_cast<std::size_t>(m_nHeaderLength));
    }

private:
    // Empties the buffer for a new header.
    void Reset(bool bClose);
    int m_nLengthAt = -1; // where the header's length placeholder is; -1 when it has none
};
