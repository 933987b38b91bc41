#include "server/key_request.h"

#include <cstdio>

#include "server/server_limits.h"
#include "sim/key_table.h"
#include "sim/sim_link.h"

namespace {

// Appends text with &, <, >, " and ' written as character references, and every byte that is
// not printable ASCII as %XX (the name came from the request's target, where a client may
// put any bytes; the answer must stay valid text).
void AppendEscaped(ResponseBuffer& rb, std::string_view text) {
    std::size_t nRun = 0;
    char szByte[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* szEntity = nullptr;
        switch (text[i]) {
        case '&':
            szEntity = "&amp;";
            break;
        case '<':
            szEntity = "&lt;";
            break;
        case '>':
            szEntity = "&gt;";
            break;
        case '"':
            szEntity = "&quot;";
            break;
        case '\'':
            szEntity = "&#39;";
            break;
        default: {
            auto nByte = static_cast<unsigned char>(text[i]);
            if (nByte >= 0x20 && nByte < 0x7F)
                continue;
            szEntity = szByte;
            std::snprintf(szByte, sizeof szByte, "%%%02X", nByte);
            break;
        }
        }
        rb.AppendText(text.substr(nRun, i - nRun));
        rb.AppendText(szEntity);
        nRun = i + 1;
    }
    rb.AppendText(text.substr(nRun));
}

} // namespace

Answer HandleKeyRequest(std::string_view name, ResponseBuffer& rb) {
    Answer a;
    if (name.size() > kMaxKeyNameLength) {
        rb.Begin("414 URI Too Long");
        rb.AppendText("Key name too long");
        return a;
    }
    KeyLookup key = KeyTable::GetInstance()->Lookup(name);
    if (key.outcome != KeyLookupOutcome::Key) {
        // "START" and unknown names have no simulator event: nothing to send, nothing to log.
        rb.Begin("404 Not Found");
        rb.AppendText("Unknown key ");
        AppendEscaped(rb, name);
        return a;
    }
    if (SimLink::SendKey(key.nKey) == KeyOutcome::Pressed) {
        rb.Begin();
        rb.AppendText("Button ");
        AppendEscaped(rb, name);
        rb.AppendText(" pressed");
    } else {
        rb.Begin("503 Service Unavailable");
        rb.AppendText("Simulator not connected");
    }
    // The user did press the key, whether or not the simulator took it.
    a.strKeyToLog.assign(name);
    return a;
}
