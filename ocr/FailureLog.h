#pragma once

#include <string_view>

// Where a worker leaves the cause of a failed exchange for a maintainer: the window shows
// only the worker's failure text, so the cause goes to stderr as one line,
// "ocrsnap: <action> failed: <cause>", the cause being the message of the exception being
// handled. Call it only inside a catch block.
//
// The messages of the transport and the JSON reader name what went wrong (a host, a
// status line, a TLS refusal) and never carry a key, a token, a payload or a body. What a
// server sent may still appear in them (a status line), so control characters are
// written as "?" and an overlong cause is cut, so that a hostile server cannot drive the
// terminal or flood the log.
void LogCurrentFailure(std::string_view action) noexcept;
