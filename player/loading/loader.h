// Opening a module file, telling its format and running its reader.
#pragma once

#include <cstdint>

// Internal result: a seek or read failed (reported as kLoadReadFailed).
constexpr uint16_t kLoadSeekOrRead = 2;

// Loads the module in the file `path` (zero-terminated) from fileBase on.
// Returns 0, 1, 3, 4 or 6 (player/player.h).
uint16_t LoadModuleFile(const char* path);

// File access relative to fileBase; failures are recorded in loadError.
bool FileOpen(const char* path);
void FileSeek(uint32_t position);
void FileRead(uint16_t count, void* destination);
uint32_t FilePosition();  // absolute, as DOS reports it
void FileClose();

// Frees the song's two memory blocks if they exist.
void FreeSongBlocks();
// Forgets the song's blocks and every count that would lead into them, so
// nothing walks a stale block.
void ForgetSongBlocks();
