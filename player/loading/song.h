// The loaded song: the song variables, the packed patterns and the
// instrument records with their sample headers.
//
// One song is resident at a time. The song variables are module-level state
// of the player (`SongHeader`); the packed patterns and the instrument records
// live in two DOS memory blocks reached through far pointers. Sample data live
// only in the card's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "player/loading/effect_codes.h"

// ---------------------------------------------------------------- limits
// Channels of S3M, MOD and XM songs, and the cells of a row as the pattern
// queries give it; IT songs may use up to kMaxSongChannels.
constexpr int kMaxChannels = 32;
constexpr int kMaxSongChannels = 64;
constexpr int kMaxInstruments = 128;
constexpr int kMaxPatterns = 256;
constexpr int kMaxOrders = 256;
constexpr uint16_t kMaxPackedPattern = 12352;   // 64 rows of 193 bytes
constexpr uint16_t kMaxPackedRow = 193;         // 32 cells of 6 bytes and the row end
// A row of 64 channels: 64 cells, the switch to the upper channels, the row end.
constexpr uint16_t kMaxPackedSongRow = kMaxSongChannels * 6 + 2;
constexpr uint16_t kMaxRows = 256;              // rows of the longest pattern
constexpr uint32_t kCardMemorySize = 0x100000;  // 1 MiB in four banks
constexpr uint32_t kCardBankSize = 0x40000;

// formatCode values.
constexpr uint8_t kFormatNone = 0;
constexpr uint8_t kFormatMod = 1;
constexpr uint8_t kFormatS3m = 2;
constexpr uint8_t kFormatXm = 3;
constexpr uint8_t kFormatIt = 4;  // GetFormat's kModuleFormatIt

// Per channel, the memories of the effects of file cells that keep their own
// parameter (SongHeader.fileCells).
constexpr int kEffectMemorySlots = 16;

// ---------------------------------------------------------------- song variables

struct SongHeaderRecord {
  char songName[29];   // 28 characters, then a zero byte
  uint8_t formatCode;  // 1 MOD, 2 S3M, 3 XM, 4 IT; 0 until a signature matched
  uint32_t bytesRead;  // module bytes consumed; 0 after a failed load
  uint16_t instrumentCount;
  FarPtr instrumentTable[kMaxInstruments];  // InstrumentRecord of each instrument
  uint32_t instrumentBytes;
  uint16_t fileOrderCount;
  uint16_t songLength;
  uint8_t orderList[kMaxOrders];
  // The file's order bytes as they stand, end and skip markers included,
  // where the format has markers (S3M); fileOrdersKept of them, 0 for the
  // other formats. The parts after an end marker are further subsongs.
  uint8_t fileOrders[kMaxOrders];
  uint16_t fileOrdersKept;
  // The song's subsongs once a walk has counted them (GetSubsongCount); 0:
  // not yet. Then also the section and the order in it where the first
  // subsong begins.
  uint16_t subsongsCounted;
  uint16_t firstSubsongSection;
  uint16_t firstSubsongStart;
  uint8_t patternLastRow[kMaxPatterns];
  uint16_t patternCount;
  uint16_t patternsUsed;
  FarPtr patternTable[kMaxPatterns];  // PackedPattern of each pattern; segment 0: none
  uint32_t patternBytes;
  uint32_t cardBankUsed[4];  // bytes used in each quarter of card memory; the sum is the next free address
  // Card memory the samples need as the file holds them (their spare bytes
  // and alignment included), whether or not the card has that much.
  uint32_t cardMemoryNeeded;
  uint16_t usedChannels;     // highest channel with a cell, plus one
  uint16_t channelCount;     // channels enabled in the module
  uint8_t linearPitch;
  uint16_t restartOrder;
  uint8_t initialGlobalVolume;
  // The song's own mixing volume, 1..127 where the format has one (the low 7
  // bits of an S3M master volume); 0 where it has none.
  uint8_t mixingVolume;
  uint8_t initialSpeed;
  uint8_t initialTempo;
  uint8_t stereo;
  uint8_t fastVolumeSlides;
  uint8_t portaKeepsVoice;
  // 1: a row naming an instrument without a note keeps the sounding sample
  // playing and takes only the new sample's volume, panning and envelopes
  // (XM); 0: it sets the instrument's sample up anew.
  uint8_t instrumentAloneKeepsVoice;
  // 1: the arpeggio's step on a tick inside the row follows the ticks left
  // in the row, (speed - tick) mod 3 giving the base note, the high nibble's
  // and the low nibble's (XM); 0: the steps cycle from the row tick on.
  uint8_t arpeggioByTicksLeft;
  // 1: the steps that cycle from the row tick take the high nibble's note
  // before the low nibble's, as the trackers play them (S3M in the exact
  // mode; MOD and IT parameters are stored with their nibbles swapped); 0:
  // the low nibble's first.
  uint8_t arpeggioHighFirst;
  // 1: a key-off on an instrument without a volume envelope silences it
  // once, at the key-off, and the row's volume or instrument may give it its
  // volume back; the fade-out then runs after every key-off, envelope or not;
  // a released sustain point still holds on the key-off's own tick (XM).
  // 0: such an instrument stays silent on every tick until a row names an
  // instrument.
  uint8_t keyOffFades;
  // 1: tremor switches only what the channel sounds: its volume (baseVolume)
  // stays, and the on/off count runs on from one tremor row to the next
  // (XM). 0: the silent phase sets the volume to 0.
  uint8_t tremorKeepsVolume;
  // 1: with tremorKeepsVolume, the row tick counts in the tremor's phases
  // as every other tick does (IT).
  uint8_t tremorOnRowTick;
  // 1: a global volume change counts for every channel from the tick it is
  // made on (XM); 0: for the channels processed after it.
  uint8_t globalVolumeAtOnce;
  // Several pattern delays on one row: 1 the rightmost counts (MOD, XM), 0
  // the leftmost.
  uint8_t patternDelayRightmost;
  // 1: a pattern break on a row held by a pattern delay enters the next
  // pattern one row after the break's target (MOD).
  uint8_t delayedBreakSkipsRow;
  // 1: a note struck without an instrument number starts at the channel's
  // last sample offset; a row naming an instrument forgets it (S3M).
  uint8_t offsetSticks;
  // 1: a slide up from a period already at periodMin stops the voice, as
  // the tracker silences a note pushed past its highest pitch (S3M, exact).
  uint8_t slideUpPastLimitStops;
  uint8_t bpmTempo;
  // A sample offset at or past the sample's end: 0 the sample starts from
  // its beginning, 1 the voice is stopped, 2 a looped sample starts at its
  // loop start and any other is stopped (S3M).
  uint8_t offsetPastEndMode;
  // 1: notes left behind by a new note action play on in the background on
  // voices of their own, drawn with the channels' from the card's 32; the
  // samples' global volumes and the channel volumes count; a key-off without
  // a volume envelope fades the note out. 0: channel n plays on voice n.
  uint8_t newNoteActions;
  // 1: each channel's volume (channelVolume) and each sample's global volume
  // (SampleHeader.globalVolume) scale its level.
  uint8_t channelVolumes;
  uint8_t initialChannelVolume[kMaxSongChannels];  // 0..64, with channelVolumes
  // 1: a note without an instrument restarts the envelopes and the fade and
  // holds the key again, as one with an instrument does; a portamento's note
  // on a silent channel is struck.
  uint8_t noteRestartsEnvelopes;
  // 1: vibrato goes half as deep, begins upwards in pitch and moves on the
  // row tick too, and so does tremolo (IT without its old effects); 0:
  // vibrato as deep as its depth says, beginning downwards, both on the
  // ticks after the row's.
  uint8_t vibratoHalfRising;
  // 1: the vibrato's and the tremolo's step on a tick takes the wave at its
  // place and then moves it on, so the first tick after a note still plays
  // the note's own pitch and volume (S3M and MOD in the exact mode); 0: it
  // moves on first.
  uint8_t waveMovesAfter;
  // 1: on the row tick a vibrato or tremolo that goes on sounds at its place
  // without moving (S3M in the exact mode); 0: the row tick plays the
  // unmodulated pitch, and the volume the last tick left.
  uint8_t waveHoldsOnRowTick;
  // 1: tremolo goes half as deep as its depth says, each tick taking the
  // phase it finds before moving it on (IT).
  uint8_t tremoloHalf;
  // 1: the packed patterns hold the cells in the file's own terms (IT: its
  // commands and volume column, the parameters as written), turned into the
  // player's as each row is read, with the effect memories each channel
  // keeps at play time (ChannelState.effectMemory); fileCellFlags are the
  // song flags that conversion needs.
  uint8_t fileCells;
  uint16_t fileCellFlags;
  // Per instrument (IT; 0 elsewhere): the pitch-pan separation, -32..32 (a
  // note's pan moves by separation / 8 of the pan's 64 steps for each
  // semitone it lies above the centre note), its centre note (the player's
  // note numbering, octave x 12 + semitone), and the random variation of each
  // note's volume (percent, 0..100) and pan (pan steps of 64, 0..64).
  int8_t pitchPanSeparation[kMaxInstruments];
  uint8_t pitchPanCentre[kMaxInstruments];
  uint8_t randomVolume[kMaxInstruments];
  uint8_t randomPan[kMaxInstruments];
  uint32_t periodMax;
  uint32_t periodMin;
  // Per channel: 0 left, 1 centre, 2 right (spread by the pan separation), or
  // 20h + p for an explicit position p 0..15.
  uint8_t defaultPanning[kMaxSongChannels];
};

// Default panning codes.
constexpr uint8_t kPanLeft = 0;
constexpr uint8_t kPanCentre = 1;
constexpr uint8_t kPanRight = 2;
constexpr uint8_t kPanExplicit = 0x20;

// ---------------------------------------------------------------- records in DOS memory
#pragma pack(push, 1)

// Auto-vibrato, envelopes and fade-out of an extended instrument.
struct InstrumentExtension {
  uint8_t noteMap[48];  // sample 0..15 per note, two notes a byte (even note low nibble)
  // bit 0 on, bit 1 sustain, bit 2 loop, bit 3 sustain loop (see below), bit
  // 4 carry (kEnvelopeCarries)
  uint8_t volumeFlags;
  uint8_t volumePointCount;
  uint16_t volumePointPositions[12];
  uint8_t volumePointValues[12];
  uint8_t volumeSustainPoint;  // with bit 3 of the flags: loop start | loop end << 4
  uint8_t volumeLoopStart;
  uint8_t volumeLoopEnd;
  uint8_t panningFlags;
  uint8_t panningPointCount;
  uint16_t panningPointPositions[12];
  uint8_t panningPointValues[12];
  uint8_t panningSustainPoint;
  uint8_t panningLoopStart;
  uint8_t panningLoopEnd;
  uint8_t vibratoType;  // 0..3
  uint8_t vibratoSweep;
  uint8_t vibratoDepth;
  uint8_t vibratoRate;
  uint16_t fadeout;
};

struct SampleHeader {
  char name[23];         // 22 characters, then a byte for the terminator
  uint32_t cardAddress;  // card address of the first byte (file offset while loading)
  uint32_t sampleEnd;    // bytes played; the spare byte lies at cardAddress + sampleEnd
  uint32_t sampleLength;
  uint32_t loopStart;
  // Instrument traits the engine needs per note (songs with new note
  // actions): the new note action, the duplicate check (kind in the low
  // nibble, action in bits 4 and 5), the sample's and instrument's global volume
  // as one share 0..64, and (kSampleSetsPan in duplicateCheck) whether a
  // note of the sample sets the channel's panning.
  uint8_t newNoteAction;
  uint8_t duplicateCheck;
  uint8_t globalVolume;
  // How the sample was fitted to the card: kReducedTo8Bit for 16-bit data
  // stored as 8-bit, and in the low bits the halvings of its rate.
  uint8_t reduction;
  uint8_t defaultVolume;  // 0..64
  uint16_t c4Rate;
  uint32_t pitchFactor;  // 8363 x 4096 / c4Rate
  uint8_t loopType;      // 0 none, 1 forward, 2 bidirectional
  uint8_t is16Bit;
  uint8_t muted;
  uint8_t panning;       // 0 left .. 255 right
  uint8_t relativeNote;  // low nibble semitones, high nibble signed octaves
};

// The head of an instrument record; the extension (when hasExtension has
// kRecordExtension) and then sampleCount SampleHeaders follow it directly;
// with kRecordSampleTraits, the SampleTraits of each sample after them; with
// kRecordKeyboard, an InstrumentKeyboard last, which the engine takes in the
// place of the extension's note map, samples' relative notes and envelopes.
struct InstrumentRecord {
  char name[29];
  uint8_t hasExtension;
  uint8_t sampleCount;
};

// An envelope of up to kMaxEnvelopePoints points (IT): flags as the
// extension's (bit 0 on, bit 1 sustain, bit 2 loop, kEnvelopeCarries), the
// sustain from point sustainStart to point sustainEnd (the same point: held
// there), the loop's points, each point's tick and value (0..64; 32 the
// middle of the panning and pitch envelopes, a pitch step a half semitone).
constexpr int kMaxEnvelopePoints = 25;
struct FullEnvelope {
  uint8_t flags;
  uint8_t count;
  uint8_t sustainStart;
  uint8_t sustainEnd;
  uint8_t loopStart;
  uint8_t loopEnd;
  uint16_t x[kMaxEnvelopePoints];
  uint8_t y[kMaxEnvelopePoints];
};

// The keyboard and the envelopes of an IT instrument, which the extension's
// note map and envelopes cannot hold: for each of the format's 120 keys the
// sample it plays (an index into the record's samples, kNoKeySample none)
// and the semitones it moves the note by.
constexpr int kKeyboardKeys = 120;
constexpr uint8_t kNoKeySample = 0xFF;
struct InstrumentKeyboard {
  uint8_t keySample[kKeyboardKeys];
  int8_t keyTranspose[kKeyboardKeys];
  FullEnvelope volume;
  FullEnvelope panning;
  FullEnvelope pitch;
};

// What an IT sample has of its own beside its header. Its sustain loop:
// played while the note's key is held, in the place of the loop the header
// gives, which the note goes on to at its key-off (or, without one, to the
// sample's end); bytes from the sample's start, as the header's loop,
// sustainType kLoopNone when it has none. With a sustain loop the header's
// sampleEnd is as far as either loop reaches, and releaseEnd where the
// note plays to after its key-off: the loop's end, or the sample's. Its auto-vibrato: the phase step
// a tick (256 a cycle), the depth (1/64 semitones, 0..64), the rate its
// depth grows at from a note's start (1/256 of a depth step a tick), the
// waveform (the extension's vibrato types).
struct SampleTraits {
  uint32_t sustainStart;
  uint32_t sustainEnd;
  uint32_t releaseEnd;
  uint8_t sustainType;
  uint8_t vibratoSpeed;
  uint8_t vibratoDepth;
  uint8_t vibratoRate;
  uint8_t vibratoType;
};

#pragma pack(pop)

static_assert(sizeof(InstrumentExtension) == 136);
static_assert(sizeof(SampleHeader) == 55);
static_assert(sizeof(InstrumentRecord) == 31);
static_assert(sizeof(SampleTraits) == 17);
static_assert(sizeof(FullEnvelope) == 81);
static_assert(sizeof(InstrumentKeyboard) == 483);

// InstrumentRecord.hasExtension bits.
constexpr uint8_t kRecordExtension = 0x01;
constexpr uint8_t kRecordSampleTraits = 0x02;
constexpr uint8_t kRecordKeyboard = 0x04;
static_assert(offsetof(InstrumentExtension, panningPointPositions) % 2 == 1);

// In an envelope's flags: a new note of the same instrument, struck while
// the last one still sounds, takes the envelope on from where it is instead
// of from its start.
constexpr uint8_t kEnvelopeCarries = 0x10;

// In SampleHeader.duplicateCheck: with channelVolumes, a note of the sample
// sets the channel's panning (else the channel keeps its own).
constexpr uint8_t kSampleSetsPan = 0x80;
constexpr uint8_t kDuplicateKindMask = 0x0F;
constexpr uint8_t kDuplicateActionShift = 4;
constexpr uint8_t kDuplicateActionMask = 0x03;

constexpr uint8_t kOffsetPastEndFromStart = 0;
constexpr uint8_t kOffsetPastEndStops = 1;
constexpr uint8_t kOffsetPastEndIntoLoop = 2;

constexpr uint32_t kLoopNone = 0;
constexpr uint32_t kLoopForward = 1;
constexpr uint32_t kLoopBidirectional = 2;
constexpr uint32_t kPitchFactorBase = 0x20AB000;  // 8363 x 4096
constexpr uint8_t kReducedTo8Bit = 0x80;
constexpr uint8_t kRateShiftMask = 0x0F;
inline uint8_t SampleRateShift(const SampleHeader& h) { return static_cast<uint8_t>(h.reduction & kRateShiftMask); }

// Access to the records. All return null for what does not exist.
InstrumentRecord* InstrumentAt(uint16_t instrument);
InstrumentExtension* ExtensionOf(InstrumentRecord* record);  // null without one
SampleHeader* SamplesOf(InstrumentRecord* record);           // the first sample header
SampleHeader* SampleAt(uint16_t instrument, uint16_t sample);
SampleTraits* SampleTraitsOf(InstrumentRecord* record);     // null without them
InstrumentKeyboard* KeyboardOf(InstrumentRecord* record);     // null without one
uint32_t InstrumentRecordSize(const InstrumentRecord* record);
uint32_t PitchFactorFor(uint32_t c4Rate);  // 0 counts as 1

// ---------------------------------------------------------------- cells and packed rows
struct Cell {
  uint8_t note;        // FFh none, FEh key off, else octave << 4 | semitone
  uint8_t instrument;  // 0-based; FFh none
  uint8_t effect;      // internal effect code; 7Fh none
  uint8_t parameter;
  uint8_t volume;  // 0..64 set, 41h..EFh volume-column command, F0h..FFh none
};
static_assert(sizeof(Cell) == 5);

constexpr uint8_t kNoNote = 0xFF;
constexpr uint8_t kKeyOff = 0xFE;
constexpr uint8_t kNoInstrument = 0xFF;
constexpr uint8_t kNoEffect = 0x7F;
constexpr uint8_t kNoVolume = 0xFF;
constexpr Cell kEmptyCell{kNoNote, kNoInstrument, kNoEffect, 0x00, kNoVolume};

inline bool CellIsEmpty(const Cell& c) {
  return c.note == kNoNote && c.instrument == kNoInstrument && c.effect == kNoEffect && c.parameter == 0 &&
         c.volume == kNoVolume;
}

// One row, one cell per channel.
void ClearRowBuffer();

// PackedPattern: the rows one after another, each a run of packed cells and a
// zero byte. A packed cell is a lead byte (channel in bits 0-4, flags below),
// then note and instrument, then the effect byte (its bit 7 announces the
// parameter byte after it), then the volume, as the flags say. A lead byte
// without any of the flags (kPackUpperChannels) stands alone: the cells after
// it in the row are of channels 32 and up, their channel bits plus 32. Rows
// of songs with 32 channels or fewer never hold one.
constexpr uint8_t kPackChannelMask = 0x1F;
constexpr uint8_t kPackUpperChannels = 0x1F;
constexpr uint8_t kPackCellFlags = 0xE0;
constexpr uint8_t kPackNoteInstrument = 0x20;
constexpr uint8_t kPackEffect = 0x40;
constexpr uint8_t kPackVolume = 0x80;
constexpr uint8_t kPackParameter = 0x80;  // in the effect byte
constexpr uint8_t kPackEffectMask = 0x7F;

// The most bytes a pattern's packed rows take: kMaxRows rows of the widest
// row the song's channels allow. Walkers of the packed data stop there.
inline uint32_t PackedPatternLimit(uint16_t usedChannels) {
  return static_cast<uint32_t>(usedChannels > kMaxChannels ? kMaxPackedSongRow : kMaxPackedRow) * kMaxRows;
}

// Packs RowBuffer at *writePointer (the cells in channel order, empty ones
// omitted, then the row end), empties the written cells, raises
// SongHeader.usedChannels, adds the bytes written to SongHeader.patternBytes
// and advances and normalises *writePointer. Returns the bytes written.
uint16_t PackRow(FarPtr* writePointer);
// The same for `channels` cells into a plain buffer of at least
// kMaxPackedRow bytes (kMaxPackedSongRow for more than 32 channels); no song
// variables change, the cells are left as they are. Returns the bytes written.
uint16_t PackCells(const Cell* cells, uint8_t* out, int channels = kMaxChannels);

// Resets every song variable to its state before the first load.
void ClearSong();
