// What one request costs inside the server, without sockets: a key request handed to the
// recording simulator layer, the page answer, and the memory of the CDU page's taps.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/key_request.h"
#include "server/response_buffer.h"
#include "server/serve_request.h"
#include "server/tap_dedupe.h"
#include "tests/support/sim_recorder.h"

namespace {

// The recorder keeps every call; forget them now and then so memory stays flat.
void TrimRecorder(benchmark::State& state) {
    if (SimRecorder::Calls().size() < 4096)
        return;
    state.PauseTiming();
    SimRecorder::Reset();
    state.ResumeTiming();
}

// Answers the EXEC key request in every iteration; request() gives the request line.
template <class RequestLine>
void RunKeyRequest(benchmark::State& state, RequestLine request) {
    SimRecorder::Reset();
    ResponseBuffer rb;
    for (auto _ : state) {
        Answer a = DispatchRequest(request(), rb);
        bool bDone = rb.Finish();
        benchmark::DoNotOptimize(bDone);
        benchmark::DoNotOptimize(a);
        TrimRecorder(state);
    }
    if (rb.Body() != "Button EXEC pressed")
        state.SkipWithError("the key request was not answered as pressed");
}

void KeyRequest(benchmark::State& state) {
    RunKeyRequest(state, [] { return std::string_view("GET /PB_EXEC? HTTP/1.1"); });
}
BENCHMARK(KeyRequest);

// The same key as a phone's browser sends it, framed from its bytes first.
void KeyRequestFramed(benchmark::State& state) {
    constexpr std::string_view kRequest =
        "GET /PB_EXEC? HTTP/1.1\r\nHost: 192.168.1.20:8001\r\nConnection: keep-alive\r\n"
        "User-Agent: Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile\r\n"
        "Accept: */*\r\nReferer: http://192.168.1.20:8001/\r\nAccept-Encoding: gzip, deflate\r\n"
        "Accept-Language: en-GB,en;q=0.9\r\n\r\n";
    RunKeyRequest(state, [kRequest] { return FrameRequest(kRequest).requestLine; });
}
BENCHMARK(KeyRequestFramed);

void PageResponse(benchmark::State& state) {
    ResponseBuffer rb;
    for (auto _ : state) {
        BuildPageResponse(rb);
        bool bDone = rb.Finish();
        benchmark::DoNotOptimize(bDone);
        benchmark::DoNotOptimize(rb.m_szData);
    }
    // The page goes out from where it is built in, behind the buffer's header.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rb.Wire().size() + rb.m_externalBody.size()));
}
BENCHMARK(PageResponse);

// The memory of taps full: 16 addresses holding their 64 pages each, the worst a flood
// of pages leaves it.
void FillTaps(TapDedupe& taps) {
    for (std::size_t n = 0; n < kTapPages; ++n)
        taps.Remember("fill-" + std::to_string(n), 1, TapKey{69, false},
                      static_cast<std::uint32_t>(1 + n % (kTapPages / kTapPagesPerClient)));
}

// Page ids made before the timing: more than the memory holds, so each is new when it
// comes round again.
std::vector<std::string> PageIds(const char* szPrefix) {
    std::vector<std::string> v;
    for (std::size_t n = 0; n < 4 * kTapPages; ++n)
        v.push_back(szPrefix + std::to_string(n));
    return v;
}

// Each iteration a new page's first tap, looked up and remembered, in a memory filled by
// FillTaps; client(n) is the address of the n-th.
template <class Client>
void RunNewPages(benchmark::State& state, TapDedupe& taps, const char* szPrefix, Client client) {
    const std::vector<std::string> vecIds = PageIds(szPrefix);
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string& strId = vecIds[n % vecIds.size()];
        TapVerdict verdict = taps.Lookup(strId, 1, TapKey{23, false}, false);
        bool bKept = taps.Remember(strId, 1, TapKey{23, false}, client(n));
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(bKept);
        ++n;
    }
}

// A new page with the memory full, from an address that holds none yet: the place is that
// of the page pressed longest ago of the addresses holding the most.
void TapNewPageMemoryFull(benchmark::State& state) {
    TapDedupe taps;
    FillTaps(taps);
    RunNewPages(state, taps, "new-",
                [](std::size_t n) { return static_cast<std::uint32_t>(1000 + n); });
    if (taps.PageCount() != kTapPages)
        state.SkipWithError("the memory did not stay full");
}
BENCHMARK(TapNewPageMemoryFull);

// A new page of an address at its share, with the memory full: it gives up its own oldest,
// found behind the other 15 addresses' pages.
void TapNewPageAtShare(benchmark::State& state) {
    TapDedupe taps;
    FillTaps(taps);
    RunNewPages(state, taps, "own-", [](std::size_t) { return std::uint32_t{1}; });
    if (taps.PagesOf(1) != kTapPagesPerClient)
        state.SkipWithError("the address went past its share");
}
BENCHMARK(TapNewPageAtShare);

} // namespace
