#include "tests/support/answer_text.h"

std::string HttpGet(std::string_view target, std::string_view headers) {
    std::string str = "GET ";
    str.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n").append(headers).append("\r\n");
    return str;
}

std::string_view HttpStatusLine(std::string_view answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string_view HttpHead(std::string_view answer) {
    std::size_t n = answer.find("\r\n\r\n");
    return n == std::string_view::npos ? answer : answer.substr(0, n + 4);
}

std::string_view HttpBody(std::string_view answer) {
    std::size_t n = answer.find("\r\n\r\n");
    return n == std::string_view::npos ? std::string_view() : answer.substr(n + 4);
}

std::string ScreenRow(const CduScreen& screen, int nRow) {
    std::string str;
    for (int c = 0; c < kCduColumns; ++c) {
        char32_t ch = screen.Cell(c, nRow).chSymbol;
        str.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    return str;
}

std::string TrimmedRight(std::string_view text) {
    std::size_t nEnd = text.find_last_not_of(' ');
    return nEnd == std::string_view::npos ? std::string() : std::string(text.substr(0, nEnd + 1));
}
