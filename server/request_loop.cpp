#include "server/request_loop.h"

#include "server/key_request.h"
#include "server/keypad_view.h"

ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink) {
    ServeOutcome out;
    while (true) {
        Frame f = FrameRequest(pending.substr(out.nUsed));
        if (f.outcome == FrameOutcome::Incomplete)
            return out;
        ResponseBuffer rb;
        Answer a;
        if (f.outcome == FrameOutcome::Bad) {
            BuildTooLargeResponse(rb);
            a.bClose = true;
        } else {
            a = DispatchRequest(f.requestLine, rb);
            out.nUsed += f.nUsed;
        }
        rb.Finish();
        bool bSent = sink(f, rb);
        if (!a.strKeyToLog.empty())
            AppendKeyLog(a.strKeyToLog.c_str());
        if (!bSent || a.bClose) {
            out.bClose = true;
            out.bAnswered = bSent;
            return out;
        }
    }
}
