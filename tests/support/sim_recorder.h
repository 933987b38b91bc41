// A simulator client layer for tests: remembers every call with its arguments, in order,
// can be told to fail opens or transmits or to be a missing library, and hands out the
// messages a test queues (screens, a quit, anything raw) when the link asks for the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimCall {
    enum Kind {
        Open,
        Map,
        Transmit,
        Close,
        MapDataName,   // strName, nDataId
        AddDefinition, // nDefineId, nOffset, nSize, fEpsilon, nDatumId
        RequestData,   // nDataId, nRequestId, nDefineId, nPeriod, nFlags, nOrigin..nLimit
        NextMessage,   // a message handed out: nSize its size (empty polls are only counted)
    } kind = Open;
    std::uintptr_t nHandle = 0; // Open: the handle given out; others: the handle passed in
    std::string strName;        // Open: client name; Map: event name; MapDataName: area name
    std::uint32_t nEventId = 0;
    std::uint32_t nObjectId = 0;
    std::uint32_t nData = 0;
    std::uint32_t nGroupId = 0;
    std::uint32_t nFlags = 0;
    std::uint32_t nDataId = 0;
    std::uint32_t nDefineId = 0;
    std::uint32_t nRequestId = 0;
    std::uint32_t nOffset = 0;
    std::uint32_t nSize = 0;
    float fEpsilon = 0;
    std::uint32_t nDatumId = 0;
    std::uint32_t nPeriod = 0;
    std::uint32_t nOrigin = 0;
    std::uint32_t nInterval = 0;
    std::uint32_t nLimit = 0;
    bool bSucceeded = true;
    bool bNotNow = false; // Transmit: refused with kSimNotNow (the session stays)
    // Open only: the other arguments, which must be null/zero.
    bool bOpenArgsZero = true;
};

namespace SimRecorder {
// Forgets every call, every planned failure and every queued message.
void Reset();
const std::vector<SimCall>& Calls();
// The next n opens fail as when no simulator runs.
void FailOpens(int n);
// While on, every open fails as when the client library is missing (kSimNoLibrary).
void SetNoLibrary(bool bNoLibrary);
// After nSkip more transmits succeed, the next n fail.
void FailTransmits(int n, int nSkip = 0);
// The nth transmit from now (1: the next one) fails; may be called for several numbers.
void FailTransmitAt(int n);
// The nth transmit from now answers kSimNotNow, as a session that cannot take it yet.
void NotNowAt(int n);
// Calls of one kind.
std::vector<SimCall> CallsOf(SimCall::Kind kind);

// Messages handed out, oldest first, by SimClientNextMessage on any open session.
// Raw bytes, exactly as given:
void QueueMessage(std::vector<std::uint8_t> vecBytes);
// A client data message for the area named strArea, with the request and definition ids of
// the newest request the link made for that name (request id 0 when it made none), and
// vecData as its data (size: 40 + vecData's, as the message says too).
void QueueScreen(const std::string& strArea, const std::vector<std::uint8_t>& vecData);
// A client data message for the area named strArea, as a simulator sends it when the area
// holds vecArea: what the definition of the newest request the link made for that name reads
// (the bytes its last entry names; zeros past vecArea's end), with that request's ids.
void QueueAreaData(const std::string& strArea, const std::vector<std::uint8_t>& vecArea);
// The simulator's open answer: its name and its application version's major number (the
// rest of the numbers 0).
void QueueOpenAnswer(const std::string& strName, std::uint32_t nMajor);
// The simulator's quit.
void QueueQuit();
// An exception (a call the simulator refused).
void QueueException();
// Messages queued and not yet handed out.
std::size_t Queued();
// SimClientNextMessage calls that found nothing waiting, since the last Reset.
int EmptyPolls();
// What SimClientVia answers ("library" until told otherwise; Reset goes back to it).
void SetVia(const char* szVia);
// SimClientNotifyArrival calls since the last Reset (each also runs the arrival handler set
// with SimClientSetArrivalHandler, which Reset keeps).
int Arrivals();
} // namespace SimRecorder
