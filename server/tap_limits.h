// Limits of the memory of taps that lets a retried tap be answered without a second press.
#pragma once

#include <cstddef>

// How long a page that pressed a key is remembered after its last press, whatever else
// arrives: a page sends a tap again for about 8 s after a lost answer (4 sends, 2 s apart),
// and a minute also covers a request that sat in a network buffer meanwhile.
constexpr int kTapHoldMs = 60000;
// Pages that pressed a key within kTapHoldMs, remembered at once: far more phones and
// reloads than a cockpit sees in a minute. A page is only remembered once a tap of it has
// pressed a key, so taps that press nothing take no room. With every place held by a page
// younger than kTapHoldMs, a tap of a new page is refused unpressed (503) rather than
// forgetting a page whose retry may still come. Each page takes about 330 bytes: at most
// about 330 KiB, allocated only as pages come.
constexpr std::size_t kTapPages = 1024;
// Taps remembered per page: a page sends one tap at a time, so only the last few can be
// retried; 16 covers a phone that lost several answers in a row.
constexpr std::size_t kTapsPerPage = 16;
// Longest page id: the page makes up a random id far shorter than this.
constexpr std::size_t kMaxPageIdLength = 32;
