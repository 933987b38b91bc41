// Limits of the memory of taps that lets a retried tap be answered without a second press,
// and of how late a tap may still press.
#pragma once

#include <cstddef>
#include <cstdint>

// A tap that carries its time (the program's clock at the finger, as the page reckons it)
// and arrives this long or longer after it is refused unpressed: the page gives a tap up
// this long after the finger, so a tap it has given up is never pressed later. The page's
// reckoning never runs ahead of the program's clock, so the age the program sees is never
// less than the real one.
constexpr std::int64_t kMaxTapAgeMs = 2000;
// Pages remembered at once: far more phones and reloads than a cockpit sees. A page is
// only remembered once a tap of it has pressed a key, so taps that press nothing take no
// room. Each page takes about 360 bytes: at most about 360 KiB, allocated only as pages come.
constexpr std::size_t kTapPages = 1024;
// Pages one client address may hold, a fair share of kTapPages: a phone makes a new page
// with each load of the CDU page, and 64 is many reloads. An address at its share that
// brings a new page gives up its own page pressed longest ago; with the memory full, a new
// page takes the place pressed longest ago of the address that holds the most. So one
// client flooding the memory with pages pushes out only its own, and a new phone always
// gets a place.
constexpr std::size_t kTapPagesPerClient = 64;
// Taps remembered per page: a page sends one tap at a time, so only the last few can be
// retried; 16 covers a phone that lost several answers in a row.
constexpr std::size_t kTapsPerPage = 16;
// A tap numbered more than this above its page's newest is refused as invalid (400) and
// changes nothing: a page numbers the taps it sends one by one, and the program follows
// every tap it refuses too, so an honest page is never this far ahead, while a number far
// ahead would make every later tap of the page look old.
constexpr std::uint64_t kMaxSeqAhead = 1000;
// Longest page id: the page makes up a random id far shorter than this.
constexpr std::size_t kMaxPageIdLength = 32;
