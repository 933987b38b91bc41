// What one request costs inside the server, without sockets: a key request handed to the
// recording simulator layer, and the page answer.
#include <benchmark/benchmark.h>

#include <string_view>

#include "server/key_request.h"
#include "server/response_buffer.h"
#include "server/serve_request.h"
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

} // namespace
