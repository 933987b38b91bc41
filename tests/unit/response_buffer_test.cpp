#include "server/response_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr char kHeader200[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: $LENGTH$\r\n\r\n";

TEST(ResponseBuffer, HeaderIsSeventyBytesWithTheBodyLengthInEightDigits) {
    ResponseBuffer rb;
    rb.Begin();
    EXPECT_EQ(rb.m_nHeaderLength, 70);
    EXPECT_EQ(std::string(rb.m_szData, 70), kHeader200);
    EXPECT_EQ(rb.Append("Button %s pressed", "EXEC"), 19);
    ASSERT_TRUE(rb.Finish());
    EXPECT_EQ(rb.Bytes(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 00000019\r\n\r\n"
              "Button EXEC pressed");
    EXPECT_EQ(rb.Body().size(), 19u);
}

TEST(ResponseBuffer, OtherStatusesKeepTheFormAndMayAskToClose) {
    ResponseBuffer rb;
    rb.Begin("400 Bad Request", true);
    rb.AppendText("Bad request");
    ASSERT_TRUE(rb.Finish());
    EXPECT_EQ(rb.Bytes(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 00000011\r\n"
              "Connection: close\r\n\r\nBad request");
}

TEST(ResponseBuffer, FillsTheLengthInTheHeaderOnly) {
    ResponseBuffer rb;
    rb.Begin();
    rb.AppendText("Button $LENGTH$ pressed");
    rb.Append("%s", " and $LENGTH$ again");
    ASSERT_TRUE(rb.Finish());
    EXPECT_EQ(rb.Body(), "Button $LENGTH$ pressed and $LENGTH$ again");
    EXPECT_NE(std::string(rb.Bytes()).find("Content-Length: 00000042\r\n"), std::string::npos);
}

TEST(ResponseBuffer, NeverWritesPastItsEnd) {
    // The buffer sits between two guards that must come out untouched.
    struct Guarded {
        char szBefore[64];
        ResponseBuffer rb;
        char szAfter[64];
    };
    auto* pG = new Guarded;
    std::memset(pG->szBefore, 0x5A, sizeof pG->szBefore);
    std::memset(pG->szAfter, 0x5A, sizeof pG->szAfter);
    const std::string strBig(20000, 'b');

    for (int nWay = 0; nWay < 2; ++nWay) {
        pG->rb.Begin();
        if (nWay == 0)
            pG->rb.Append("%s", strBig.c_str());
        else
            pG->rb.AppendText(strBig);
        EXPECT_TRUE(pG->rb.m_bOverflow) << nWay;
        EXPECT_FALSE(pG->rb.Finish()) << nWay;
        EXPECT_EQ(pG->rb.m_nLength, 16383) << nWay;
        EXPECT_EQ(pG->rb.m_szData[16383], '\0') << nWay;
        // Appending to a full buffer adds nothing.
        EXPECT_EQ(pG->rb.Append("more"), 0) << nWay;
        EXPECT_EQ(pG->rb.AppendText("more"), 0) << nWay;
        EXPECT_EQ(pG->rb.m_nLength, 16383) << nWay;
    }
    for (std::size_t i = 0; i < sizeof pG->szAfter; ++i) {
        ASSERT_EQ(pG->szBefore[i], 0x5A) << i;
        ASSERT_EQ(pG->szAfter[i], 0x5A) << i;
    }
    delete pG;
}

TEST(ResponseBuffer, ABodyThatExactlyFillsTheBufferStillFits) {
    ResponseBuffer rb;
    rb.Begin();
    const std::string strBody(16384 - 70 - 1, 'x');
    rb.AppendText(strBody);
    ASSERT_TRUE(rb.Finish());
    EXPECT_EQ(rb.m_nLength, 16383);
    EXPECT_NE(std::string(rb.Bytes()).find("Content-Length: 00016313\r\n"), std::string::npos);
}

} // namespace
