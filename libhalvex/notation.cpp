#include "libhalvex/notation.h"

#include <cstdio>

#include "player/loading/effect_codes.h"

namespace hx {

namespace {

const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// A command letter (or digit) and its parameter: "A06".
std::string Command(char letter, unsigned parameter) {
  char b[8];
  std::snprintf(b, sizeof b, "%c%02X", letter, parameter & 0xFF);
  return b;
}

// Decimal row numbers as S3M and MOD write them: two digits, one a nibble.
unsigned AsDecimalDigits(unsigned p) { return ((p / 10) % 10) << 4 | (p % 10); }

std::string S3mEffect(uint8_t code, uint8_t p) {
  auto e = Command;
  auto sub = [](unsigned nibble, unsigned y) { return Command('S', nibble << 4 | (y & 0x0F)); };
  switch (code) {
    case 0x00: return e('J', p);
    case 0x01: return e('F', p);
    case 0x02: return e('E', p);
    case 0x03: return e('G', p);
    case 0x04: return e('H', p);
    case 0x05: return e('L', p);
    case 0x06: return e('K', p);
    case 0x07: return e('R', p);
    case 0x08: return e('X', (p * 256u + 255u) / 510u);
    case 0x09: return e('O', p);
    case 0x0A: return e('D', p);
    case 0x0B: return e('B', p);
    case 0x0D: return e('C', AsDecimalDigits(p));
    case 0x0E: return e('T', p);
    case 0x0F: return e('A', p);
    case 0x10: return sub(0x0, p);
    case 0x11: return e('F', 0xF0 | (p & 0x0F));
    case 0x12: return e('E', 0xF0 | (p & 0x0F));
    case 0x13: return sub(0x1, p);
    case 0x14: return sub(0x3, p);
    case 0x15: return sub(0x2, p);
    case 0x16: return sub(0xB, p);
    case 0x17: return sub(0x4, p);
    case 0x19: return e('Q', p);
    case 0x1A: return e('D', (p & 0x0F) << 4 | 0x0F);
    case 0x1B: return e('D', 0xF0 | (p & 0x0F));
    case 0x1C: return sub(0xC, p);
    case 0x1D: return sub(0xD, p);
    case 0x1E: return sub(0xE, p);
    case 0x1F: return sub(0xF, p);
    case 0x20: return e('I', p);
    case 0x21: return e('F', 0xE0 | (p & 0x0F));
    case 0x22: return e('E', 0xE0 | (p & 0x0F));
    case 0x23: return e('V', p);
    case 0x24: return e('U', p);
    default: return e('?', p);
  }
}

std::string ModEffect(uint8_t code, uint8_t p) {
  auto e = Command;
  auto ext = [](unsigned x, unsigned y) { return Command('E', x << 4 | (y & 0x0F)); };
  switch (code) {
    case 0x00: return e('0', p);
    case 0x01: return e('1', p);
    case 0x02: return e('2', p);
    case 0x03: return e('3', p);
    case 0x04:
    case 0x24: return e('4', p);
    case 0x05: return e('5', p);
    case 0x06: return e('6', p);
    case 0x07: return e('7', p);
    case 0x08: return e('8', p);
    case 0x09: return e('9', p);
    case 0x0A: return e('A', p);
    case 0x0B: return e('B', p);
    case 0x0C: return e('C', p);
    case 0x0D: return e('D', AsDecimalDigits(p));
    case 0x0E:
    case 0x0F: return e('F', p);
    case 0x10: return ext(0x0, p);
    case 0x11: return ext(0x1, p);
    case 0x12: return ext(0x2, p);
    case 0x13: return ext(0x3, p);
    case 0x14: return ext(0x4, p);
    case 0x15: return ext(0x5, p);
    case 0x16: return ext(0x6, p);
    case 0x17: return ext(0x7, p);
    case 0x18: return e('P', p);
    case 0x19: return e('R', p);
    case 0x1A: return ext(0xA, p);
    case 0x1B: return ext(0xB, p);
    case 0x1C: return ext(0xC, p);
    case 0x1D: return ext(0xD, p);
    case 0x1E: return ext(0xE, p);
    case 0x1F: return ext(0xF, p);
    case 0x20: return e('T', p);
    case 0x21: return Command('X', 0x10 | (p & 0x0F));
    case 0x22: return Command('X', 0x20 | (p & 0x0F));
    case 0x23: return e('G', p);
    case 0x25: return e('H', p);
    case 0x26: return e('L', p);
    case 0x27: return e('K', p);
    default: return e('?', p);
  }
}

// IT writes its commands in the letters of S3M, with more of them; its
// global volume runs 0..128 and its panning 0..255, where the player keeps
// half the volume and the panning as given.
std::string ItEffect(uint8_t code, uint8_t p) {
  auto e = Command;
  auto sub = [](unsigned nibble, unsigned y) { return Command('S', nibble << 4 | (y & 0x0F)); };
  switch (code) {
    case kFxArpeggio: return e('J', (p & 0x0F) << 4 | p >> 4);  // the player takes the low nibble first
    case kFxSetPanning: return e('X', p);
    case kFxSetGlobalVolume: return e('V', p * 2u);
    case kFxGlobalVolumeSlide: return e('W', p);
    case kFxFineGlobalVolumeSlide: return e('W', p);
    case kFxSetChannelVolume: return e('M', p);
    case kFxChannelVolumeSlide: return e('N', p);
    case kFxPastNote: return sub(0x7, p);
    case kFxFinePatternDelay: return sub(0x6, p);
    case kFxTempoSlide: return e('T', p);
    case kFxWidePanningSlide: return e('P', p);
    case kFxHighOffset: return sub(0xA, p);
    case kFxPanbrello: return e('Y', p);
    case kFxPanbrelloWaveform: return sub(0x5, p);
    case kFxSetEnvelopePosition:
    case kFxKeyOffAtTick: return e('?', p);
    default: return S3mEffect(code, p);
  }
}

}  // namespace

std::string NoteText(uint8_t note, uint8_t format) {
  if (note == kNoNote) return "...";
  if (note == kKeyOff) return "^^ ";
  const unsigned semitone = note & 0x0F, octave = (note >> 4) + (format == kFormatIt ? 1u : 0u);
  if (semitone >= 12) return "???";
  return std::string(NoteNames[semitone]) + static_cast<char>('0' + octave % 10);
}

std::string InstrumentText(uint8_t instrument, uint8_t format) {
  if (instrument == kNoInstrument) return "..";
  const unsigned n = instrument + 1u;
  char b[8];
  if (format == kFormatXm) std::snprintf(b, sizeof b, "%02X", n);
  else if (n < 100) std::snprintf(b, sizeof b, "%02u", n);
  else std::snprintf(b, sizeof b, "%02X", n);
  return b;
}

std::string VolumeText(uint8_t volume, uint8_t format) {
  if (volume >= 0xF0) return "...";
  char b[8];
  if (volume <= 64) {
    std::snprintf(b, sizeof b, "v%02u", volume);
  } else if (format == kFormatXm && volume >= 0x50) {
    // The player keeps XM's column commands one nibble lower than the file:
    // 50h is the file's 60h, a slide down.
    static const char kSymbols[] = "-+DUSVPLRM";
    std::snprintf(b, sizeof b, "%c%X ", kSymbols[(volume >> 4) - 5], volume & 0x0F);
  } else if (format == kFormatIt && volume >= 0x50 && volume < 0xF0) {
    // IT's column commands in its own letters: A and B fine slides up and
    // down, C and D slides, H vibrato depth, G portamento; a panning as
    // "p" and IT's 0..64.
    const unsigned kind = volume >> 4, y = volume & 0x0Fu;
    static const char kLetters[] = "DCBA?H???G";
    if (kind == 0xB) std::snprintf(b, sizeof b, "p%02u", (y * 64u + 7u) / 15u);
    else std::snprintf(b, sizeof b, "%c%X ", kLetters[kind - 5], y);
  } else {
    std::snprintf(b, sizeof b, "%02X ", volume);
  }
  return b;
}

std::string EffectText(uint8_t effect, uint8_t parameter, uint8_t format) {
  if (effect == kNoEffect) return parameter ? Command('?', parameter) : "...";
  if (format == kFormatIt) return ItEffect(effect, parameter);
  // The MOD reader stores an arpeggio's nibbles swapped (the player takes
  // the low nibble first); the file's command shows them as written.
  if (format == kFormatMod && effect == kFxArpeggio) parameter = static_cast<uint8_t>((parameter & 0x0F) << 4 | parameter >> 4);
  return format == kFormatS3m ? S3mEffect(effect, parameter) : ModEffect(effect, parameter);
}

}  // namespace hx
