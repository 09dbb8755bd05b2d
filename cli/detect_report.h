// What finding the line by listening shows: a line per trial as it ends,
// then a table of the trials with the setting found, the runner-up and the
// margin; or, with --json, the same as one object. Plain text on the
// streams given.
#ifndef DULMEX_CLI_DETECT_REPORT_H
#define DULMEX_CLI_DETECT_REPORT_H

#include <cstdio>
#include <string>

#include "line_detect.h"

// "19200 8N1: 2546 bytes, 0 frames in 3.0 s: no frame"; a parity's trial
// with its errors.
void WriteDetectTrial(std::FILE* to, const DetectTrial& trial);

// The table, and the last line: what was found and how sure it is, or why
// nothing was.
void WriteDetectTable(std::FILE* to, const DetectResult& result, const std::string& device);

// The table as one JSON object on one line.
void WriteDetectJson(std::FILE* to, const DetectResult& result);

// "listening at 19200 8E1, found by listening: 212 frames, no errors".
std::string ListeningAtText(const DetectResult& result);

#endif
