// The player's internal effect codes: what the readers translate their
// formats' commands into and what the engine's effect tables are indexed by.
// kNoEffect (7Fh, player/loading/song.h) marks a cell without an effect.
#pragma once

#include <cstdint>

constexpr uint8_t kFxArpeggio = 0x00;
constexpr uint8_t kFxPortamentoUp = 0x01;
constexpr uint8_t kFxPortamentoDown = 0x02;
constexpr uint8_t kFxTonePortamento = 0x03;
constexpr uint8_t kFxVibrato = 0x04;
constexpr uint8_t kFxTonePortamentoVolumeSlide = 0x05;
constexpr uint8_t kFxVibratoVolumeSlide = 0x06;
constexpr uint8_t kFxTremolo = 0x07;
constexpr uint8_t kFxSetPanning = 0x08;
constexpr uint8_t kFxSampleOffset = 0x09;
constexpr uint8_t kFxVolumeSlide = 0x0A;
constexpr uint8_t kFxPositionJump = 0x0B;
constexpr uint8_t kFxSetVolume = 0x0C;
constexpr uint8_t kFxPatternBreak = 0x0D;
constexpr uint8_t kFxSetTempo = 0x0E;
constexpr uint8_t kFxSetSpeed = 0x0F;
constexpr uint8_t kFxFilter = 0x10;
constexpr uint8_t kFxFinePortamentoUp = 0x11;
constexpr uint8_t kFxFinePortamentoDown = 0x12;
constexpr uint8_t kFxGlissando = 0x13;
constexpr uint8_t kFxVibratoWaveform = 0x14;
constexpr uint8_t kFxSetFinetune = 0x15;
constexpr uint8_t kFxPatternLoop = 0x16;
constexpr uint8_t kFxTremoloWaveform = 0x17;
constexpr uint8_t kFxPanningSlide = 0x18;
constexpr uint8_t kFxRetrigger = 0x19;
constexpr uint8_t kFxFineVolumeSlideUp = 0x1A;
constexpr uint8_t kFxFineVolumeSlideDown = 0x1B;
constexpr uint8_t kFxNoteCut = 0x1C;
constexpr uint8_t kFxNoteDelay = 0x1D;
constexpr uint8_t kFxPatternDelay = 0x1E;
constexpr uint8_t kFxFunkRepeat = 0x1F;
constexpr uint8_t kFxTremor = 0x20;
constexpr uint8_t kFxExtraFinePortamentoUp = 0x21;
constexpr uint8_t kFxExtraFinePortamentoDown = 0x22;
constexpr uint8_t kFxSetGlobalVolume = 0x23;
constexpr uint8_t kFxFineVibrato = 0x24;
constexpr uint8_t kFxGlobalVolumeSlide = 0x25;
constexpr uint8_t kFxSetEnvelopePosition = 0x26;
constexpr uint8_t kFxKeyOffAtTick = 0x27;
// The channel's own volume (IT): set 0..64; slide, x0 up, 0y down, xF fine
// up, Fy fine down.
constexpr uint8_t kFxSetChannelVolume = 0x28;
constexpr uint8_t kFxChannelVolumeSlide = 0x29;
// Past notes and the note's own traits (parameter kPastNote...).
constexpr uint8_t kFxPastNote = 0x2A;
// The row lasts `parameter` ticks longer.
constexpr uint8_t kFxFinePatternDelay = 0x2B;
// The tempo slides on every tick after the row's: parameter 0x down by x,
// 1x up by x.
constexpr uint8_t kFxTempoSlide = 0x2C;
// The panning slides in steps of four (IT's 64 steps across): 0x right by x
// on every tick after the row's, x0 left by x; Fx right by x and xF left by
// x once, on the row tick.
constexpr uint8_t kFxWidePanningSlide = 0x2D;
// The global volume slides once, on the row tick: xF up by x, Fy down by y.
constexpr uint8_t kFxFineGlobalVolumeSlide = 0x2E;
// The sample offsets of the channel's later notes start `parameter` x 65536
// samples further.
constexpr uint8_t kFxHighOffset = 0x2F;
// Panbrello: the pan swings around the channel's by the channel's panbrello
// waveform, x the speed (phase steps of 256 a tick), y the depth; the swing
// lasts as long as the effect.
constexpr uint8_t kFxPanbrello = 0x30;
// The channel's panbrello waveform: 0 sine, 1 ramp down, 2 square, 3 random.
constexpr uint8_t kFxPanbrelloWaveform = 0x31;
// Codes from here to 7Fh do nothing.
constexpr uint8_t kFxFirstUnused = 0x32;

// kFxPastNote parameters: the channel's background notes cut, released or
// faded; the sounding note's new note action; its envelopes off and on.
constexpr uint8_t kPastNoteCut = 0x0;
constexpr uint8_t kPastNoteOff = 0x1;
constexpr uint8_t kPastNoteFade = 0x2;
constexpr uint8_t kNoteActionCut = 0x3;
constexpr uint8_t kNoteActionContinue = 0x4;
constexpr uint8_t kNoteActionOff = 0x5;
constexpr uint8_t kNoteActionFade = 0x6;
constexpr uint8_t kVolumeEnvelopeOff = 0x7;
constexpr uint8_t kVolumeEnvelopeOn = 0x8;
constexpr uint8_t kPanningEnvelopeOff = 0x9;
constexpr uint8_t kPanningEnvelopeOn = 0xA;

// The pattern loop's parameter: bit 7 set, the song-wide loop; the count in
// the bits below.
constexpr uint8_t kFxLoopSongWide = 0x80;
constexpr uint8_t kFxLoopCountMask = 0x7F;
