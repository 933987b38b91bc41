#include "server/key_request.h"

#include "page/keypad_page.h"
#include "server/server_limits.h"
#include "sim/key_table.h"
#include "sim/sim_link.h"

void AppendEscaped(ResponseBuffer& rb, std::string_view text) {
    std::size_t nRun = 0;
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
        default:
            continue;
        }
        rb.AppendText(text.substr(nRun, i - nRun));
        rb.AppendText(szEntity);
        nRun = i + 1;
    }
    rb.AppendText(text.substr(nRun));
}

void BuildPageResponse(ResponseBuffer& rb) {
    rb.Begin();
    rb.AppendText({KeypadPage, kKeypadPageLength});
}

void BuildTooLargeResponse(ResponseBuffer& rb) {
    rb.Begin("431 Request Header Fields Too Large", true);
    rb.AppendText("Request too large");
}

Answer HandleKeyRequest(std::string_view name, ResponseBuffer& rb) {
    Answer a;
    if (name.size() > kMaxKeyNameLength) {
        rb.Begin("414 URI Too Long");
        rb.AppendText("Key name too long");
        return a;
    }
    int n = KeyTable::GetInstance()->Lookup(name);
    if (n == 0) {
        // "START" and unknown names have no simulator event: nothing to send, nothing to log.
        rb.Begin("404 Not Found");
        rb.AppendText("Unknown key ");
        AppendEscaped(rb, name);
        return a;
    }
    if (SimLink::SendKey(n)) {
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

Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb) {
    Route r = RouteRequest(requestLine);
    Answer a;
    switch (r.kind) {
    case RouteKind::Page:
        BuildPageResponse(rb);
        break;
    case RouteKind::Key:
        a = HandleKeyRequest(r.name, rb);
        break;
    case RouteKind::NotFound:
        rb.Begin("404 Not Found");
        rb.AppendText("Not found");
        break;
    case RouteKind::MethodNotAllowed:
        // Requests of other methods may carry a body we do not read, so the connection
        // cannot be trusted to be at a request boundary afterwards.
        rb.Begin("405 Method Not Allowed", true);
        rb.AppendText("Method not allowed");
        a.bClose = true;
        break;
    case RouteKind::BadRequest:
        rb.Begin("400 Bad Request", true);
        rb.AppendText("Bad request");
        a.bClose = true;
        break;
    }
    return a;
}
