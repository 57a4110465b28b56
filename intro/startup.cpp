// Start-up: banner, help, card detection, the command-line options, the
// card's short reset, loading the module and starting the music.
#include <cstdint>

#include "intro/intro.h"
#include "platform/platform.h"
#include "player/player.h"

// Stays 0 until RunStartUp has looked for the card. It then decides whether music is loaded,
// whether StartCueClock begins on the BIOS clock and whether ShowClosingScreen has playback to
// stop.
uint8_t CardPresent = 0;
// WriteCardRegister and StartupCardReset add their port offsets to this, so it must hold the final
// base before either runs.
uint16_t GusBase = 0x220;

namespace {

constexpr uint8_t kWhite = 15;
constexpr uint8_t kRed = 4;
constexpr uint8_t kLightGrey = 7;
constexpr uint8_t kBlack = 0;

// The module's name as the player takes it: length first.
constexpr uint8_t ModuleName[] = {8, 'p', 'l', 'i', 'm', '.', 's', '3', 'm'};

// Card registers and ports used by the reset sequence.
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kData8 = 0x105;
// Unlike the ports above, this one is used as it stands, not added to GusBase.
constexpr uint16_t kDelayPort = 0x300;
constexpr uint8_t kRegVoiceControl = 0x00;
constexpr uint8_t kRegActiveVoices = 0x0E;
constexpr uint8_t kRegReset = 0x4C;

const char* const HelpLines[] = {
    " Halvex \"in the age of a plim\"",
    " This executable will only run properly w/ a GUS card installed.",
    "",
    " Parameters: ",
    "",
    " -bxxx Base Adress (hex)",
    " -ix   IRQ",
    " -dx   DMA",
    " -?    This Help",
    "",
    " If no parameters are given, HX will autodetect Base and use irq7 and dma1 ",
    "",
    " Tits or Arrested. ",
};

size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A character of an argument; a position past its end reads as the
// character code 0 (a value of -48 in the option arithmetic), never beyond.
uint8_t CharAt(const char* arg, size_t length, size_t position) {
  return position < length ? static_cast<uint8_t>(arg[position]) : static_cast<uint8_t>(0);
}

uint16_t DigitValue(uint8_t ch) { return static_cast<uint16_t>(ch - 48); }

// Digits come out last first and are turned round: 11 is stored as 1, 1 and 220 as 0, 2, 2. The
// do-while lets 0 print as one digit, and 65535 needs five of the six places. No terminator is
// added, as the length is passed along.
void WriteDecimal(uint16_t value) {
  char digits[6];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  } while (value != 0);
  char out[6];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  ConsoleWrite(out, static_cast<size_t>(n));
}

// The register number must go out before the value, since the data port acts on the register last
// selected.
void WriteCardRegister(uint8_t reg, uint8_t value) {
  PortOut8(static_cast<uint16_t>(GusBase + kRegisterSelect), reg);
  PortOut8(static_cast<uint16_t>(GusBase + kData8), value);
}

void WriteBanner() {
  ConsoleSetTextColour(kWhite);
  ConsoleSetBackground(kRed);
  // "HALVEX" from column 1, "LAUNCHER v" in columns 67 to 76, the version in
  // 77 to 80: the bar fills the whole line and the console wraps after it.
  ConsoleWrite("HALVEX");
  for (int column = 7; column <= 66; ++column) ConsoleWrite(" ", 1);
  ConsoleWrite("LAUNCHER v");
  ConsoleWrite("0.19");
  ConsoleNewLine();
  ConsoleSetBackground(kBlack);
  ConsoleSetTextColour(kLightGrey);
}

// Looks at the first argument only, and at its second character only, so "/?" works as well as
// "-?".
bool HelpAsked() {
  if (ArgCount() < 1) return false;
  const char* first = ArgText(1);
  return TextLength(first) >= 2 && first[1] == '?';
}

}  // namespace

// Splits off one hex digit at a time: 0x220 gives 2, leaves 0x20, gives 2, leaves 0, gives 0. The
// three characters have no terminator, so they are printed by length.
void BaseToText(uint16_t& value, char out[3]) {
  out[0] = static_cast<char>(48 + (value >> 8));
  value = static_cast<uint16_t>(value & 0xFF);
  out[1] = static_cast<char>(48 + (value >> 4));
  value = static_cast<uint16_t>(value & 0x0F);
  out[2] = static_cast<char>(48 + value);
  value = 0;
}

void StartupCardReset() {
  WriteCardRegister(kRegReset, 0x01);
  // The values read are dropped; the port reads only spend time between the two reset writes.
  for (int i = 0; i < 7; ++i) PortIn8(kDelayPort);
  WriteCardRegister(kRegReset, 0x07);
  WriteCardRegister(kRegActiveVoices, 0xDF);
  for (uint8_t voice = 0; voice < 32; ++voice) {
    // Voice control belongs to the selected voice, so each of the 32 is selected before its write.
    PortOut8(static_cast<uint16_t>(GusBase + kVoiceSelect), voice);
    WriteCardRegister(kRegVoiceControl, 0x03);
  }
}

void RunStartUp() {
  BiosSetVideoMode(0x03);
  WriteBanner();

  // Checked before the card is touched, so the help also appears on a machine without one.
  if (HelpAsked()) {
    for (const char* line : HelpLines) ConsoleWriteLine(line);
    DosExit(0);
  }

  ConsoleWriteLine(" Initializing Halvex Ziviruvo .. ");
  ConsoleWriteLine(" Initializing Velquin routine .. ");

  CardPresent = 1;
  // A result of 1 means that no card was found; any other result counts as present.
  if (DetectCard() == 1) CardPresent = 0;

  if (CardPresent == 0) {
    ConsoleWriteLine(" You should better go and buy a GUS. No Sync available.");
  } else {
    // The detected base, IRQ 7 and DMA 1 hold unless an option replaces them. Arguments are taken
    // in order, so a repeated option overrides the earlier one. The first character of an argument
    // is not examined.
    uint16_t base = GetCardBase();
    uint16_t irq = 7;
    uint16_t dma = 1;
    for (uint16_t n = 1; n <= ArgCount(); ++n) {
      const char* arg = ArgText(n);
      size_t length = TextLength(arg);
      if (length < 2) continue;
      switch (arg[1]) {
        case 'i':
        case 'I': {
          uint8_t t = 0;
          // Four or more characters mean a tens digit: "-i11" gives 1 * 10 + 1 = 11, while "-i5"
          // skips this line and takes only its last character, 5.
          if (length > 3) t = static_cast<uint8_t>(DigitValue(CharAt(arg, length, 2)) * 10);
          t = static_cast<uint8_t>(t + DigitValue(static_cast<uint8_t>(arg[length - 1])));
          irq = t;
          break;
        }
        case 'd':
        case 'D': dma = DigitValue(CharAt(arg, length, 2)); break;
        case 'b':
        case 'B':
          // "-b220" gives 2 * 256 + 2 * 16 + 0 = 544, which is 0x220.
          base = static_cast<uint16_t>(DigitValue(CharAt(arg, length, 2)) * 256 +
                                       DigitValue(CharAt(arg, length, 3)) * 16 + DigitValue(CharAt(arg, length, 4)));
          break;
        default: break;
      }
    }

    SetCardIrq(static_cast<uint8_t>(irq));
    SetCardDma(static_cast<uint8_t>(dma));
    // The base is kept twice: here for this file's own port writes, and through SetCardBase below.
    // Both must agree, and this one must be set before the reset loop.
    GusBase = base;

    ConsoleWrite(" Using GUS at IRQ ");
    WriteDecimal(irq);
    ConsoleWrite(" DMA ");
    WriteDecimal(dma);
    ConsoleWrite(" at Base ");
    // BaseToText leaves its argument at 0, so it gets a copy; base is still needed for
    // SetCardBase.
    uint16_t scratch = base;
    char text[3];
    BaseToText(scratch, text);
    ConsoleWrite(text, 3);
    ConsoleWrite("h .. ");
    ConsoleNewLine();

    SetCardBase(base);
    ConsoleWriteLine(" Resetting GUS using HX-Reset for Velquin .. ");
    for (int i = 0; i < 4; ++i) StartupCardReset();

    ConsoleWriteLine(" Loading Module ... ");
    LoadModule(ModuleName, 0, 1);
    StartPlayback(0xFF, 0x24, 1);
  }

  ConsoleWriteLine(" Initializing Grafix ... ");
  ConsoleWriteLine(" Coolness control activated ... ");
  // Comes last because it reads CardPresent and notes the current BIOS tick. Started before the
  // module was loaded, it would count the loading time towards the stall limit.
  StartCueClock();
}
