// What every module reader shares: the table of readers the loader consults,
// the two song blocks (instrument records and packed patterns), the placing
// of samples in card memory and their upload.
#pragma once

#include <cstdint>

#include "player/loading/song.h"

// One module format: a test of the module's first bytes (up to 1084 in
// headerBuffer, `got` of them read) and the reader run when it matches.
// A null reader only recognises the format: the load ends with the format
// code set and no song.
struct ModuleReader {
  uint8_t formatCode;
  bool (*Matches)(const uint8_t* header, uint16_t got);
  void (*Read)();
};
// In the order tested.
extern const ModuleReader ModuleReaders[];
extern const uint16_t ModuleReaderCount;

// Whether a format code has a reader that builds a song.
bool FormatIsRead(uint8_t formatCode);

// Little-endian and big-endian fields of a file.
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Get16BigEndian(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// ---- song variables
// The variables every reader starts from: no restart order, period pitch,
// beats-per-minute tempo, no card memory used, both blocks empty, 64 rows per
// pattern.
void ResetSongVariables();

// ---- the clean-up every reader runs once its headers are read, before the
// samples are placed: what a file may hold out of range is brought into it
// here, in one place for every format.
//  - a looped sample's loop end past its length is cut to the length;
//  - a loop that starts at or after its end is no loop;
//  - a sample without a loop plays its whole length;
//  - sample volumes and the initial global volume above 64 are 64;
//  - a restart position past the song's end is 0.
void CleanUpSong();

// ---- instrument records
// Takes the largest free block for the records; false (loadError 3) when
// there is none.
bool BeginInstrumentRecords();
// The record of instrument i with room for `sampleCount` sample headers and
// the parts asked for (kRecordExtension, kRecordSampleTraits,
// kRecordKeyboard; true: the extension), name and counts set, the rest zero; null with loadError 3 when
// it would reach TransferBuffer or leave the block.
InstrumentRecord* AddInstrumentRecord(uint16_t i, uint8_t sampleCount, uint8_t parts);
// Shrinks the block to the records written.
void EndInstrumentRecords();

// ---- packed patterns
// Takes the largest free block for the patterns (it must hold TransferBuffer,
// through which raw pattern data pass); usedChannels and patternBytes start
// at 0. False with loadError 3.
bool BeginPatterns();
// patternTable[p] becomes the write pointer; false with loadError 3 when the
// pattern would start at or above TransferBuffer.
bool StartPattern(uint16_t p);
// Packs RowBuffer at the write pointer (PackRow); false with loadError 3 when
// the row would reach TransferBuffer.
bool PackPatternRow();
// Shrinks the block to the patterns written.
void EndPatterns();

// ---- samples
// Holds the largest free block while samples pass through TransferBuffer.
bool BeginSamples();
// Gives the block back and adds the file position to bytesRead.
void EndSamples();
// Gives a sample its card address: 8-bit data take one spare byte after
// their end; 16-bit data take two, start on an even address and lie inside
// one 256 KiB bank. With DMA upload the next free address is raised to a
// multiple of 32. A sample the card cannot hold keeps sampleEnd 0.
//
// Before that, BeginSamples plans how each sample fits the card (its
// `reduction`); PlaceSample gives the header the stored form and keeps the
// file's form in placedFileBytes and placedFileSixteen.
void PlaceSample(SampleHeader& h);
// An offset into the placed sample, bytes in the file's form, in its stored
// form, as PlaceSample brought the header's loop start.
uint32_t PlacedOffset(const SampleHeader& h, uint32_t fileOffset);
// Brings `bytes` of the placed sample's data in the file's form, at `data`,
// to its stored form in place; returns the bytes of the stored form.
// `isUnsigned`: the data are still unsigned.
uint32_t ReducePlacedData(const SampleHeader& h, uint8_t* data, uint32_t bytes, bool isUnsigned);
// Reads the sample's data from the module position `position` on and
// uploads its first sampleEnd bytes at its card address; `fileBytes` is what
// the file holds for it (read in one request when that fits TransferBuffer).
// toSigned: flip each sample's top bit. A sample whose data the file cuts
// short is an error unless `shortDataAllowed`: then its missing bytes are 0.
void UploadSampleData(const SampleHeader& h, uint32_t position, uint32_t fileBytes, uint8_t toSigned,
                      bool shortDataAllowed);
