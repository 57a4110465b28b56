// The module player's interface for a host program: card set-up, loading,
// playback, and the control and query operations.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Load result codes.
constexpr uint8_t kLoadOk = 0;
constexpr uint8_t kLoadCannotOpen = 1;
constexpr uint8_t kLoadOutOfMemory = 3;
constexpr uint8_t kLoadUnknownFormat = 4;
constexpr uint8_t kLoadReadFailed = 6;
// A compressed sample whose data are damaged: the module is refused.
constexpr uint8_t kLoadDamagedSample = 7;
// The file holds an IT module inside a container of another kind.
constexpr uint8_t kLoadInContainer = 8;

// GetFormat's answer for an IT module.
constexpr uint8_t kModuleFormatIt = 4;
// The longest song message GetSongMessage gives.
constexpr uint16_t kSongMessageMax = 8000;

// ---- the player's state
// All of the player's variables, at power-on until the first call. A host that
// keeps several machines keeps one state per machine and selects it whenever
// its machine becomes current; the player itself never allocates one.
struct PlayerState;
// Returns the current state to power-on (nothing is done to the machine).
void ResetPlayer();
// A state at power-on; null when memory runs out.
PlayerState* NewPlayerState();
// Deletes a state made by NewPlayerState; the built-in one becomes current if
// it was.
void DeletePlayerState(PlayerState* state);
// Makes a state current; null: the built-in one.
void SelectPlayerState(PlayerState* state);
PlayerState* CurrentPlayerState();

// ---- card set-up, loading and playback
uint16_t DetectCard();
uint16_t GetCardBase();
void SetCardIrq(uint8_t irq);
void SetCardDma(uint8_t dma);
void SetCardBase(uint16_t base);
// name: length-prefixed text (first byte the length), as the program passes it.
uint8_t LoadModule(const uint8_t* name, uint32_t fileOffset, uint8_t useDma);
void StartPlayback(uint8_t amplification, int8_t panSeparation, uint8_t useCardTimer);
void StopPlayback();
void FreeModule();
uint32_t GetSyncCounter();

// ---- dry runs
// A host that only follows the song (its length, its rows) can run it without
// the card and without waiting for the timer. With the dry run on, the
// service's interrupts are acknowledged but count nothing, and RunInterrupts
// moves the song instead. Set after StartPlayback (which, like StopPlayback,
// turns it off); 0 gives the song back to the timer. kDryRunTiming moves
// only the song's place and time: rows, ticks and the effects that change
// them (speed, tempo and its slide, jumps, breaks, loops, pattern delays) run
// as the service runs them, while notes, instruments, volumes, pitches,
// envelopes, levels and voices stand still, for a host that wants nothing
// but the song's length or its rows.
constexpr uint8_t kDryRunOff = 0;
constexpr uint8_t kDryRunWhole = 1;
constexpr uint8_t kDryRunTiming = 2;
void EnableDryRun(uint8_t flag);
// Interrupts from now to the next tick, that one included:
// ceil((2^32 - TickAccumulator) / TickIncrement); 0 when no tick comes.
uint32_t GetInterruptsToTick();
// With the dry run on and playback running: `count` interrupts' work at once,
// leaving the player exactly as the service would interrupt by interrupt
// (with kDryRunTiming: its place and time), with nothing written to the
// card. Does nothing while paused.
void RunInterrupts(uint32_t count);
// With the timing dry run on: the same, ending early with the tick that
// steps a row (the next row, or the same one again), after which whatever a
// row step changes (order, row, loop count, pending jumps and breaks) is
// what the service would leave.
void RunInterruptsToRowStep(uint32_t count);

// ---- control
// 1: the exact mode, for a module player program: the pitch dividend of the
// trackers' clock with rounding, the tempo's fractional ticks, no B00h period
// ceiling, the whole 32-bit C2 rate of S3M samples, and a frequency dithered
// between the card's two nearest steps on every interrupt. Set before
// LoadModule; the intro leaves it 0.
void SetExactMode(uint8_t flag);
// Which card of the family the machine has: 0 the first (1 MiB; the intro's),
// 1 the later one (16 MiB, 16-bit samples across its memory, every voice at
// 44 100 Hz whatever their count). Set before LoadModule.
void SetCardModel(uint8_t model);
uint8_t GetCardModel();
// 0: a load places each sample in card memory (its address, its size, what
// is reduced to fit) but sends none of its data there, for a host that only
// describes the song or follows it without sound; the song cannot be heard
// then. 1, the default: the samples are uploaded. Set before LoadModule.
void SetSampleDataKept(uint8_t flag);
uint8_t TogglePause();
void EnablePanningEffects(uint8_t flag);
void EnableSpeedZeroStop(uint8_t flag);
void SetGlobalVolume(uint16_t volume);
void SetMasterVolume(uint16_t volume);
void ResetGlobalVolume();
void SetSpeed(uint16_t speed);
void SetTempo(uint16_t tempo);
void ResetTempoAndSpeed();
void SetPanSeparation(int8_t separation);
void SetChannelPan(uint16_t channel, uint8_t pan);
void SetChannelMute(uint16_t channel, uint8_t mute);
void JumpToOrder(uint16_t order);
void PlaySample(uint16_t voice, uint16_t instrument, uint16_t sample, uint16_t semitone, uint16_t octave);
void SilenceVoice(uint16_t voice);
void SetSampleMuted(uint16_t instrument, uint16_t sample, uint8_t value);

// ---- song queries
FarPtr GetSongName();
uint8_t GetFormat();
uint16_t GetSongLength();
uint16_t GetPatternsUsed();
// Patterns the file holds (GetPatternsUsed: those the order list reaches).
uint16_t GetPatternCount();
// 1 when the player reads songs of a format (1 MOD, 2 S3M, 3 XM), 0 when it
// only recognises them.
uint8_t IsFormatRead(uint8_t format);
uint16_t GetInstrumentCount();
uint16_t GetChannelCount();
uint16_t GetUsedChannels();
uint16_t GetRestartOrder();
// The song's own mixing volume (the low 7 bits of an S3M master volume);
// 0 for a format without one.
uint8_t GetMixingVolume();
uint32_t GetPatternBytes();
uint32_t GetInstrumentBytes();
uint32_t GetCardMemoryUsed();
// The fitted card's memory, and what the song's samples need of it as the
// file holds them (more than the card has when some were reduced to fit).
uint32_t GetCardMemorySize();
uint32_t GetCardMemoryNeeded();
uint32_t GetModuleBytes();
uint16_t GetPatternRows(uint16_t order);
// Row `row` of pattern `pattern` as 32 cells of 5 bytes, channel by channel:
// note (FFh none, FEh key off, else octave << 4 | semitone), instrument
// (0-based, FFh none), effect code (7Fh none), parameter, volume (0..64 set,
// F0h..FFh none). Returns 1; 0 with every cell empty when the pattern has
// no such row.
uint8_t GetPatternRow(uint16_t pattern, uint16_t row, uint8_t* cells);
// A pattern read row after row from its first: each call gives the next
// row's cells as GetPatternRow does, in one pass over the packed data.
struct PatternReader {
  uint16_t pattern;
  uint16_t row;  // the next row to read
  uint32_t at;   // where its packed data starts
};
PatternReader StartPatternReader(uint16_t pattern);
uint8_t ReadPatternRow(PatternReader& reader, uint8_t* cells);
// The same for the first `channels` channels (up to 64: IT songs may use
// more than 32), into `channels` cells.
uint8_t ReadPatternCells(PatternReader& reader, uint8_t* cells, int channels);

// ---- subsongs
// The parts of the loaded song that play apart: the order list falls into
// sections at the file's end markers (S3M), and inside a section a subsong
// is what playback reaches from its first order by way of the orders, the
// pattern breaks and the position jumps; the next one begins at the first
// order none of the earlier ones reached. Numbered from 0 in the order of
// their sections and first orders.
uint16_t GetSubsongCount();
// The first order of subsong `subsong` within its section's order list;
// FFFFh when there is no such subsong.
uint16_t GetSubsongStart(uint16_t subsong);
// Marks in `orders` (256 bytes, one per order of the subsong's section) the
// orders that belong to subsong `subsong` with 1, the others with 0; returns
// how many belong to it (0 when there is no such subsong).
uint16_t GetSubsongOrders(uint16_t subsong, uint8_t* orders);
// Makes the order list that of the subsong's section (where the file has
// sections) and returns the subsong's first order, for JumpToOrder after
// StartPlayback; FFFFh (and nothing changed) when there is no such subsong.
// Call before StartPlayback.
uint16_t SelectSubsong(uint16_t subsong);

// ---- playback queries
uint16_t GetCurrentOrder();
uint8_t GetCurrentPattern();
uint8_t GetCurrentRow();
uint16_t GetGlobalVolume();
uint16_t GetMasterVolume();
uint16_t GetSpeed();
uint8_t GetTempo();
uint16_t GetElapsedSeconds();
// Interrupts counted per second: 1250 on the card's timer, 1000 on the PC timer.
uint16_t GetInterruptRate();
uint8_t GetLoopCount();
uint8_t IsChannelMuted(uint16_t channel);
// Card voices sounding now, out of the card's 32: the channels' notes and the
// notes that play on in the background after a new note action.
uint16_t GetVoicesInUse();
// What the song asks for that the card cannot do (IT songs; 0 for others):
// instruments with a resonant filter, pattern commands that set a filter,
// pattern commands that send MIDI messages.
void GetUnsupported(uint16_t* filterInstruments, uint32_t* filterCommands, uint32_t* midiCommands);
// The song's message (IT songs; empty for others), its lines ended by
// carriage returns as the file has them: up to size - 1 characters and a
// zero into `out`. Returns the message's length.
uint16_t GetSongMessage(char* out, uint16_t size);
// Samples the module holds (IT: its sample list, which its instruments
// share; others: the instruments' samples).
uint16_t GetModuleSampleCount();
// The order being played (GetCurrentOrder answers the one the position
// fields point on from), the ticks left before the next row step and the tick
// within the row (0 on the row's first tick).
uint16_t GetOrderIndex();
uint16_t GetTickCountdown();
uint16_t GetTickInRow();
// Row steps since playback started, a row played again (a pattern delay, a
// loop, a jump to itself) counting each time.
uint32_t GetRowsStarted();
// 1 when a pattern break has chosen the next order; 1 when a position jump
// has (the next order is not the one after the order being played).
uint8_t IsBreakPending();
uint8_t IsJumpPending();

// ---- channel queries
uint8_t GetChannelSemitone(uint16_t channel);
uint8_t GetChannelOctave(uint16_t channel);
uint16_t GetChannelVolume(uint16_t channel);
uint8_t GetChannelEffect(uint16_t channel);
uint8_t GetChannelEffectParam(uint16_t channel);
uint16_t GetChannelInstrument(uint16_t channel);
uint16_t GetChannelSample(uint16_t channel);
uint8_t GetChannelLevel(uint16_t channel);
uint8_t GetChannelNoteStruck(uint16_t channel);
uint8_t GetChannelPan(uint16_t channel);

// ---- instrument and sample queries
FarPtr GetInstrument(uint16_t instrument);
uint8_t GetSampleCount(uint16_t instrument);
FarPtr GetSampleHeader(uint16_t instrument, uint16_t sample);
uint32_t GetSampleLength(uint16_t instrument, uint16_t sample);
uint16_t GetSampleRate(uint16_t instrument, uint16_t sample);
uint8_t GetSampleVolume(uint16_t instrument, uint16_t sample);
uint8_t GetSamplePanning(uint16_t instrument, uint16_t sample);
uint8_t GetSampleLoopType(uint16_t instrument, uint16_t sample);
uint32_t GetSampleLoopStart(uint16_t instrument, uint16_t sample);
uint32_t GetSampleEnd(uint16_t instrument, uint16_t sample);
uint8_t GetSample16Bit(uint16_t instrument, uint16_t sample);
uint8_t GetSampleMuted(uint16_t instrument, uint16_t sample);
// How a sample was fitted to the card: bit 7 (80h) set when 16-bit data are
// stored as 8-bit, bits 0-3 the halvings of its rate (0: as the file holds
// it).
uint32_t GetSampleReduction(uint16_t instrument, uint16_t sample);
