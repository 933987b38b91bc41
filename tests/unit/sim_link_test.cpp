#include "sim/sim_link.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sim_recorder.h"

namespace {

class SimLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimLink::Close();
        SimRecorder::Reset();
    }
    void TearDown() override { SimLink::Close(); }

    // Checks that calls[nFrom..] hold the 69 mappings of the session opened with nHandle.
    static void ExpectMappings(std::size_t nFrom, std::uintptr_t nHandle) {
        const auto& calls = SimRecorder::Calls();
        ASSERT_GE(calls.size(), nFrom + 69);
        for (int n = 1; n <= 69; ++n) {
            const SimCall& c = calls[nFrom + static_cast<std::size_t>(n) - 1];
            ASSERT_EQ(c.kind, SimCall::Map) << n;
            EXPECT_EQ(c.nEventId, static_cast<std::uint32_t>(n));
            EXPECT_EQ(c.strName, "#" + std::to_string(70165 + n));
            EXPECT_EQ(c.nHandle, nHandle);
        }
    }

    // Checks that calls[nAt], calls[nAt + 1] are the press and release of key n.
    static void ExpectKey(std::size_t nAt, std::uint32_t n, std::uintptr_t nHandle) {
        const auto& calls = SimRecorder::Calls();
        ASSERT_GE(calls.size(), nAt + 2);
        const std::uint32_t kData[] = {0x20000000, 0x00020000};
        for (std::size_t i = 0; i < 2; ++i) {
            const SimCall& c = calls[nAt + i];
            ASSERT_EQ(c.kind, SimCall::Transmit);
            EXPECT_EQ(c.nEventId, n);
            EXPECT_EQ(c.nData, kData[i]);
            EXPECT_EQ(c.nObjectId, 0u);
            EXPECT_EQ(c.nGroupId, 1u);
            EXPECT_EQ(c.nFlags, 16u);
            EXPECT_EQ(c.nHandle, nHandle);
        }
    }
};

TEST_F(SimLinkTest, OpensAsCorvanelMapsSixtyNineEventsAndSendsPressThenRelease) {
    SimLink::Open();
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls.size(), 70u);
    EXPECT_EQ(calls[0].kind, SimCall::Open);
    EXPECT_EQ(calls[0].strName, "Corvanel");
    EXPECT_TRUE(calls[0].bOpenArgsZero);
    ExpectMappings(1, calls[0].nHandle);

    EXPECT_TRUE(SimLink::SendKey(23));
    ASSERT_EQ(calls.size(), 72u);
    ExpectKey(70, 23, calls[0].nHandle);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
}

TEST_F(SimLinkTest, AFailedOpenIsRetriedByTheNextKeyAndMapsBeforeItsTransmits) {
    SimRecorder::FailOpens(2);
    SimLink::Open();
    EXPECT_FALSE(SimLink::IsConnected());
    EXPECT_FALSE(SimLink::SendKey(1)); // second failed open: nothing transmitted
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Map).empty());
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Transmit).empty());

    EXPECT_TRUE(SimLink::SendKey(69));
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls.size(), 2u + 1u + 69u + 2u);
    EXPECT_EQ(calls[2].kind, SimCall::Open);
    EXPECT_TRUE(calls[2].bSucceeded);
    ExpectMappings(3, calls[2].nHandle);
    ExpectKey(72, 69, calls[2].nHandle);

    EXPECT_TRUE(SimLink::SendKey(5)); // no further open
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 3u);
}

TEST_F(SimLinkTest, AFailedTransmitEndsTheSessionAndTheNextKeyOpensANewOne) {
    SimLink::Open();
    std::uintptr_t nFirst = SimRecorder::Calls()[0].nHandle;
    SimRecorder::FailTransmits(1);
    EXPECT_FALSE(SimLink::SendKey(23));
    EXPECT_FALSE(SimLink::IsConnected());
    auto closes = SimRecorder::CallsOf(SimCall::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nHandle, nFirst);
    // The release of a key whose press failed is not sent on a dead session.
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Transmit).size(), 1u);

    std::size_t nBefore = SimRecorder::Calls().size();
    EXPECT_TRUE(SimLink::SendKey(23));
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls[nBefore].kind, SimCall::Open);
    std::uintptr_t nSecond = calls[nBefore].nHandle;
    EXPECT_NE(nSecond, nFirst);
    ExpectMappings(nBefore + 1, nSecond);
    ExpectKey(nBefore + 70, 23, nSecond);

    // A failed release ends the session too.
    SimRecorder::Reset();
    SimRecorder::FailTransmits(1, 1);
    EXPECT_FALSE(SimLink::SendKey(2));
    EXPECT_FALSE(SimLink::IsConnected());
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Transmit).size(), 2u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Close).size(), 1u);
}

TEST_F(SimLinkTest, KeysWithoutAnEventAreNeverTransmitted) {
    SimLink::Open();
    for (int n : {0, -1, 70, 1000})
        EXPECT_FALSE(SimLink::SendKey(n)) << n;
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Transmit).empty());
}

TEST_F(SimLinkTest, ShutdownClosesTheOpenSessionExactlyOnce) {
    SimLink::Open();
    std::uintptr_t nHandle = SimRecorder::Calls()[0].nHandle;
    SimLink::Close();
    SimLink::Close();
    auto closes = SimRecorder::CallsOf(SimCall::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nHandle, nHandle);
    EXPECT_FALSE(SimLink::IsConnected());

    // Without a session there is no handle to close.
    SimRecorder::Reset();
    SimRecorder::FailOpens(1);
    SimLink::Open();
    SimLink::Close();
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Close).empty());
}

} // namespace
