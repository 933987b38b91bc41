#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_targets.h"

namespace {

const char* const kStatuses[] = {
    "200 OK",
    "304 Not Modified",
    "400 Bad Request",
    "404 Not Found",
    "405 Method Not Allowed",
    "409 Conflict",
    "413 Content Too Large",
    "414 URI Too Long",
    "431 Request Header Fields Too Large",
    "503 Service Unavailable",
};

// Answers after which the connection cannot go on, whatever the request asked. A CDU
// request with bad parameters (a JSON 400) was read whole, so its connection goes on.
bool AlwaysCloses(std::string_view status, std::string_view contentType) {
    return (status.starts_with("400 ") && contentType == "text/html") ||
           status.starts_with("405 ") || status.starts_with("413 ") || status.starts_with("431 ");
}

} // namespace

std::string CheckAnswerForm(std::string_view response, bool bAskedToClose,
                            const AnswerHead& answerHead) {
    std::size_t nHeadEnd = response.find("\r\n\r\n");
    if (nHeadEnd == std::string_view::npos)
        return "an answer without the empty line after its header";
    std::string_view head = response.substr(0, nHeadEnd + 4);
    std::string_view body = response.substr(nHeadEnd + 4);
    if (!head.starts_with("HTTP/1.1 "))
        return "an answer that does not begin with HTTP/1.1";
    std::string_view status = head.substr(9, head.find("\r\n") - 9);
    bool bKnown = false;
    for (const char* sz : kStatuses)
        bKnown = bKnown || status == sz;
    if (!bKnown)
        return "an answer with the status \"" + std::string(status) + "\"";

    char szLength[32];
    std::snprintf(szLength, sizeof szLength, "%08zu", body.size());
    std::string strExpected =
        "HTTP/1.1 " + std::string(status) +
        "\r\nContent-Type: " + std::string(answerHead.contentType) +
        "\r\nContent-Length: " + szLength + "\r\n" + answerHead.extraLines +
        (status.starts_with("405 ") ? "Allow: GET, HEAD\r\n" : "") +
        (AlwaysCloses(status, answerHead.contentType) || bAskedToClose ? "Connection: close\r\n"
                                                                       : "") +
        "\r\n";
    if (head != strExpected)
        return "the header \"" + std::string(head) + "\" for a body of " +
               std::to_string(body.size()) + " bytes";
    return {};
}
