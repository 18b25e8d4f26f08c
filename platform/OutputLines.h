// Lines for standard output. On a terminal each goes at once; otherwise
// (a pipe, a file) they are collected and written in blocks of whole lines:
// when 64 KiB are held, within a tenth of a second, before anything goes to
// standard error (so the two keep their order in one file) and at the end.
#pragma once

#include <string>

// text without its line end; "\n" is added.
void WriteOutputLine(const std::string& text);
// Hands over what is held. Safe to call at any time, also without a loop.
void FlushOutputLines();
