// The playback engine's state: one record per channel, the voice table that
// says which card voice each channel's note sounds on and which voices play on
// in the background, and the engine's own variables. Both live in the player's static
// storage; the row buffer the engine unpacks rows into is the song model's
// RowBuffer (player/loading/song.h).
#pragma once

#include <cstdint>

#include "player/loading/song.h"

// Channel records: IT songs may use 64 channels; their notes share the
// card's 32 voices.
constexpr int kChannels = kMaxSongChannels;
constexpr int kCardVoices = 32;
constexpr int kEnvelopePoints = kMaxEnvelopePoints;

struct ChannelState {
  // ---- the row's cell (reloaded at every row step)
  uint8_t rowNote;        // octave x 16 + semitone; FEh key off; FFh none
  uint8_t rowInstrument;  // 0-based; FFh none
  uint8_t effect;         // internal effect code; 7Fh none
  uint8_t effectParam;
  uint8_t rowVolume;  // 0..64 set, 41h..EFh volume-column command, FFh none

  // ---- instrument and sample
  uint16_t instrument;      // index into instrumentTable; FFh none
  uint16_t prevInstrument;  // put back when a row names a missing instrument
  uint16_t sampleIndex;
  uint32_t startAddress;  // voice address form (16-bit data already translated)
  uint32_t endAddress;
  uint32_t loopAddress;
  uint32_t endOffset;   // the sample's sampleEnd, in samples
  uint8_t loopMode;     // 0 none, 1 forward, 2 bidirectional
  // While the key is held on a sample with a sustain loop (sustainHeld),
  // the loop above is that one, and these are the loop the key-off goes on
  // to; loopChanged: the voice is to take the loop above without a restart.
  uint32_t releaseLoopAddress;
  uint32_t releaseEndAddress;
  uint8_t releaseLoopMode;
  uint8_t sustainHeld;
  uint8_t loopChanged;
  uint32_t pitchScale;  // 1000h = 8363 Hz
  // Exact mode, period pitch: the rests below one unit, in 1/256 units, of
  // pitchScale, of period and of portaTarget, so that notes sound at the
  // sample's own rate while slides still count whole periods.
  uint8_t pitchScaleFine;
  uint8_t periodFine;
  uint8_t portaTargetFine;
  uint8_t rateShift;    // the sample is stored at its rate / 2^rateShift (fitted to the card)
  uint8_t writtenRateShift;  // the rateShift of the frequency last written
  uint16_t sampleVolume;
  uint16_t prevSampleVolume;
  uint8_t samplePan;

  // ---- volume envelope
  uint8_t volEnvFlags;  // bit 0 on, bit 1 sustain, bit 2 loop
  uint8_t volEnvLoopStart;
  uint8_t volEnvLoopEnd;
  uint8_t volEnvCount;
  uint16_t volEnvPos;
  uint8_t volEnvSegment;
  uint8_t volEnvValue;  // 0..64
  uint16_t volEnvX[kEnvelopePoints];
  uint8_t volEnvY[kEnvelopePoints];
  uint8_t volEnvSustain;  // the sustain's first point
  uint8_t volEnvSustainEnd;  // and its last (with bit 3 of the flags a loop)

  // ---- panning envelope
  uint8_t panEnvFlags;
  uint8_t panEnvLoopStart;
  uint8_t panEnvLoopEnd;
  uint8_t panEnvCount;
  uint16_t panEnvPos;
  uint8_t panEnvSegment;
  uint8_t panEnvValue;  // 0..64, 32 = no change
  uint16_t panEnvX[kEnvelopePoints];
  uint8_t panEnvY[kEnvelopePoints];
  uint8_t panEnvSustain;  // the sustain's first point
  uint8_t panEnvSustainEnd;  // and its last (with bit 3 of the flags a loop)

  // ---- pitch envelope (IT): values 0..64, 32 the note's own pitch, a step
  // a half semitone
  uint8_t pitchEnvFlags;
  uint8_t pitchEnvLoopStart;
  uint8_t pitchEnvLoopEnd;
  uint8_t pitchEnvCount;
  uint16_t pitchEnvPos;
  uint8_t pitchEnvSegment;
  uint8_t pitchEnvValue;
  uint16_t pitchEnvX[kEnvelopePoints];
  uint8_t pitchEnvY[kEnvelopePoints];
  uint8_t pitchEnvSustain;  // the sustain's first point
  uint8_t pitchEnvSustainEnd;  // and its last (with bit 3 of the flags a loop)

  // ---- panning
  uint8_t pan;  // 0 left, 128 centre, 255 right
  uint8_t outputPan;
  uint8_t prevOutputPan;

  uint8_t instrumentKind;      // 0 plain, 1 with extension
  uint8_t transposeSemitones;  // 0..11
  int8_t transposeOctaves;     // -8..7

  // ---- auto-vibrato
  uint8_t autoVibWave;          // 0..3
  const int16_t* autoVibTable;  // one of the WaveTables
  uint8_t autoVibSweep;
  uint8_t autoVibSweepPos;  // FFh: sweep complete
  uint8_t autoVibDepth;
  uint8_t autoVibRate;
  uint8_t autoVibPos;
  int32_t autoVibDelta;
  // A sample's own auto-vibrato (IT): its depth grows by autoVibSweep / 256
  // a tick from the note's start (autoVibRamp, depth x 256) to autoVibDepth.
  uint8_t sampleVibrato;
  uint16_t autoVibRamp;

  uint16_t fadeoutSpeed;
  uint16_t fadeoutLevel;  // 8000h full
  uint8_t sixteenBit;

  // ---- pitch
  uint8_t noteSemitone;   // as written, 0..11
  uint8_t pitchSemitone;  // after transposition, 0..11
  uint8_t noteOctave;
  uint8_t pitchOctave;  // after transposition, 0..9
  uint8_t pitchFine;    // 1/64 semitone (linear pitch)
  uint32_t period;
  int32_t periodDelta;
  uint16_t frequency;
  uint16_t lastBaseFrequency;
  uint16_t lastFrequency;
  // Exact mode: each frequency's rest below one register unit, in 1/256
  // units (frequency x 256 + fine is the pitch), and the dither between the
  // card's two nearest steps: the error carried and the value last written.
  int8_t frequencyFine;
  int8_t lastFine;
  int8_t vibratoFine;
  int8_t arpFine[3];
  uint16_t ditherError;
  uint16_t ditherWritten;
  // The later card's fine frequency last written (its share of a step).
  uint16_t fineWritten;

  // ---- volume
  uint16_t volume;      // 0..64
  uint16_t baseVolume;  // 0..64, without tremolo
  uint16_t prevVolume;
  uint16_t outputLevel;  // 0..256
  uint16_t lastOutputLevel;

  uint8_t keyReleased;
  uint8_t keyOffTick;  // 1 on the tick of a key-off, until the envelopes have stepped

  // ---- effects
  uint8_t prevEffect;
  uint8_t paramMemory;
  uint8_t tickInRow;
  uint8_t retrigCount;

  uint8_t vibratoPos;
  uint8_t vibratoDepth;
  uint8_t vibratoSpeed;  // speed x 4
  uint8_t vibratoWasOn;
  uint8_t vibratoMode;  // 0 off, 1 vibrato effect, 2 volume-column vibrato
  uint16_t vibratoFrequency;

  uint8_t tremoloPos;
  uint8_t tremoloDepth;
  uint8_t tremoloSpeed;  // speed x 4

  uint32_t portaTarget;
  uint16_t portaSpeed;
  uint8_t portaOn;

  uint8_t tremorCount;
  uint8_t tremorPhase;  // 1 sounding
  uint8_t tremorOnTicks;
  uint8_t tremorOffTicks;
  uint16_t tremorVolume;

  uint8_t loopPending;
  uint8_t loopCount;
  uint16_t loopRow;

  uint8_t arpNotes[4];  // octave << 4 | semitone of the second and third note
  uint16_t arpFrequency[3];
  uint16_t arpPhase;
  uint8_t arpOn;
  uint8_t arpWasOn;

  uint8_t glissando;
  uint32_t startOffset;  // samples, for the next voice start
  uint16_t lastOffset;   // the last sample offset a note started at (offsetSticks)
  uint8_t highOffset;    // sample offsets start this many 65536 samples further
  uint8_t voiceRequest;  // 0 none, 1 stop and reposition, 2 (re)start

  uint8_t vuLevel;
  uint8_t vuTimer;  // 0..95
  uint8_t noteRequest;
  uint8_t noteStruck;

  // ---- the card voice (see VoiceEntry)
  uint8_t voice;       // the card voice this record drives; kNoVoice: none
  uint8_t voiceMoved;  // 1: a new voice; pan and frequency are written anew
  uint8_t fading;      // 1: the fade-out runs whether or not the key is released
  uint8_t newNoteAction;  // what the next note does to this one (kNewNote...)
  uint8_t duplicateCheck;   // kDuplicate... in the low nibble, action in the high
  uint8_t struckNote;       // note as struck (octave x 12 + semitone), for duplicate checks
  uint8_t sampleGlobal;     // the sample's and instrument's share of the level, 0..64
  uint8_t channelVolume;    // 0..64
  uint8_t voiceHalted;      // 1: the note faded out for good and its voice was stopped
  uint8_t voiceHushed;      // 1: held at level 0, its voice was set to the card's own silence
  uint8_t voiceSilenced;    // 1: the last voice update gave it level 0 (muted, or no sample to sound)
  int16_t notePan;          // the note's own pan offset: pitch-pan separation and random variation
  int8_t noteVolume;        // the note's own random volume offset
  uint8_t panbrelloPos;     // phase, 256 steps a cycle
  uint8_t panbrelloSpeed;
  uint8_t panbrelloDepth;
  uint8_t panbrelloWave;    // 0..3, as the vibrato's waveform numbers
  int16_t panbrelloOffset;  // the pan's swing on this tick
  // The parameters the channel's file cells last gave each effect memory
  // (SongHeader.fileCells).
  uint8_t effectMemory[kEffectMemorySlots];
};

constexpr uint8_t kNoVoice = 0xFF;

// What becomes of a sounding note when its channel strikes the next one: cut
// (the new note takes its voice), or it plays on in the background, as it is,
// released, or fading out. The same codes are the duplicate check's actions
// (with 0 cut) and the past-note commands' (0 cut, 2 off, 3 fade).
constexpr uint8_t kNewNoteCut = 0;
constexpr uint8_t kNewNoteContinue = 1;
constexpr uint8_t kNewNoteOff = 2;
constexpr uint8_t kNewNoteFade = 3;
// Duplicate check kinds: what the new note must share with a background note
// of its channel for the check's action to reach it.
constexpr uint8_t kDuplicateNone = 0;
constexpr uint8_t kDuplicateNote = 1;
constexpr uint8_t kDuplicateSample = 2;
constexpr uint8_t kDuplicateInstrument = 3;

// One card voice: free, the current voice of channel `owner`, or a note that
// channel left behind and that plays on until it fades, its envelope ends or
// it is cut. A note that died away ramps to silence at the next voice update
// (kVoiceEnding), and its voice is stopped at the one after (kVoiceHalting),
// free from then on.
struct VoiceEntry {
  uint8_t use;
  uint8_t owner;
};
constexpr uint8_t kVoiceFree = 0;
constexpr uint8_t kVoiceCurrent = 1;
constexpr uint8_t kVoiceBackground = 2;
constexpr uint8_t kVoiceEnding = 3;
constexpr uint8_t kVoiceHalting = 4;

// voiceRequest values.
constexpr uint8_t kVoiceNone = 0;
constexpr uint8_t kVoiceStop = 1;
constexpr uint8_t kVoiceStart = 2;

// cursorPattern when ReadRow keeps no place.
constexpr uint16_t kNoRowCursor = 0xFFFF;

struct EngineStateRecord {
  uint32_t channelMask;  // bit n set: channel n audible
  uint8_t panningEnabled;
  uint8_t speedZeroStops;
  uint16_t orderIndex;
  uint16_t nextOrder;
  uint16_t rowToRead;
  uint16_t rowCounter;
  uint16_t currentRow;
  uint16_t globalVolume;  // 0..64
  uint16_t masterVolume;  // 0..64
  uint16_t speed;         // ticks per row; 0: rows never advance
  uint8_t tempo;
  uint16_t tickCountdown;
  uint16_t songSpeed;
  uint16_t songTempo;
  uint8_t breakPending;
  uint16_t breakRow;
  uint16_t entryRow;
  uint16_t breakOrder;
  uint8_t breakGuard;
  uint32_t TickIncrement;    // 2^-32 ticks per interrupt
  uint32_t TickAccumulator;  // a tick on overflow
  uint32_t subTick;          // interrupts since the last tick
  uint32_t SyncCounter;      // interrupts serviced while not paused
  uint16_t chainCountdown;   // PC timer: interrupts left before the old handler runs
  uint16_t InterruptRate;    // 1250 card timer, 1000 PC timer
  uint8_t paused;
  uint8_t songLoops;  // FFh: ended by set-speed 0
  uint8_t globalLoopPending;
  uint8_t globalLoopCount;
  uint16_t globalLoopRow;
  uint8_t delayActive;
  uint8_t delayCount;
  uint16_t delayRow;
  uint16_t delayNext;  // a pattern delay asked for on this row: its parameter + 1; 0 none
  uint32_t rowsStarted;  // row steps since the start, repetitions of a row included
  uint32_t noteRandom;   // the generator of the notes' random variations, seeded at the start
  // Where ReadRow stopped in the pattern it read last: the start of row
  // cursorRow of pattern cursorPattern at cursorOffset in its packed data,
  // so that a row further on is found from there (kNoRowCursor: nowhere).
  uint16_t cursorPattern;
  uint16_t cursorRow;
  uint32_t cursorOffset;
  // In a timing dry run: the channels whose effect has a tick part that
  // moves the song's timing, as the last row step found them (FFFFh: not
  // counted yet).
  uint16_t timingTickChannels;
  const int16_t* vibratoTable;
  uint8_t vibratoWaveform;
  const int16_t* tremoloTable;
  uint8_t tremoloWaveform;
  // Not an engine variable proper: set while the service is on a vector.
  uint8_t installed;
  // A dry run is on (EnableDryRun): the timer's interrupts are acknowledged
  // but not counted; RunInterrupts moves the song instead.
  uint8_t dryRun;
  // The same as channelMask for channels 32..63, which IT songs may use.
  uint32_t channelMaskHigh;
};
