// Limits of the memory of taps that lets a retried tap be answered without a second press.
// Together they bound TapDedupe to a fixed size (about 85 KB with 64-bit pointers), held
// inside the object itself: nothing is allocated after it is made.
#pragma once

#include <cstddef>

// Pages remembered at once: more phones and tabs than a cockpit will ever have open; the
// page used longest ago is forgotten first.
constexpr std::size_t kTapPages = 64;
// Taps remembered per page: a page sends one tap at a time, so only the last few can be
// retried; 16 covers a phone that lost several answers in a row.
constexpr std::size_t kTapsPerPage = 16;
// Longest page id: the page makes up a random id far shorter than this.
constexpr std::size_t kMaxPageIdLength = 32;
// Longest reason kept with a tap's status (bytes); longer reasons are cut to fit.
constexpr std::size_t kMaxTapReasonLength = 63;
