// The S3M reader and the conversion of its patterns into packed rows.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "player/loading/song.h"

// The S3M signature test: "SCRM" at offset 44.
bool S3mMatches(const uint8_t* header, uint16_t got);
// Reads the S3M module whose first 1084 bytes are in headerBuffer; reports
// through loadError and the song.
void ReadS3M();

// Converts the L bytes of raw S3M pattern data at the start of
// TransferBuffer into 64 packed rows at patternWritePointer. Sets loadError
// to 3 and stops when a row would reach patternLimit.
void ConvertS3MPattern(uint16_t length);

// The conversion of one collected cell (by internal channel), exposed for
// tests: `command` is the file's command number (0 none, 1 A .. 26 Z).
void ConvertCell(int channel, uint8_t command, uint8_t parameter, Cell* cell);
