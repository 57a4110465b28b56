// The card's port map, register access, the probe and the reset.
#include "player/device/card.h"

#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

// Drives the sound card through its ports: a register number goes to the select port, then the
// value passes through a data port, and voice registers act on the voice selected last. Callers
// must therefore keep a select and the writes that depend on it free from interruption. Register
// access is based on CardConfig.basePort, while DetectCard probes with its own base and records
// the result in GusPorts. ResetCard fits the voice count and the frequency dividend to the loaded
// song, so the song header must be filled in first.
const uint8_t irqLatchTable[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7};
const uint8_t dmaLatchTable[8] = {0, 1, 0, 2, 0, 3, 4, 5};

namespace {

inline uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(player->CardConfig.basePort + offset); }

// The values read are dropped; the reads serve as a delay, about a microsecond each.
void ReadBase(int times) {
  for (int i = 0; i < times; ++i) PortIn8(Port(kCardPortMixControl));
}

}  // namespace

uint8_t IrqLatchCode(uint16_t irqLine) { return irqLine < 16 ? irqLatchTable[irqLine] : 0; }
uint8_t DmaLatchCode(uint16_t dmaChannel) { return dmaChannel < 8 ? dmaLatchTable[dmaChannel] : 0; }

uint8_t MixInputBits() {
  return static_cast<uint8_t>(player->CardConfig.mixInputBits[0] | player->CardConfig.mixInputBits[1]);
}

void CardSelectVoice(uint8_t voice) {
  if (player->cardDetached) return;
  PortOut8(Port(kCardPortVoiceSelect), voice);
}

void CardWrite8(uint8_t reg, uint8_t value) {
  if (player->cardDetached) return;
  PortOut8(Port(kCardPortRegisterSelect), reg);
  // Byte-wide registers take their value at the high data port, word-wide ones in CardWrite16 as a
  // word at the low data port.
  PortOut8(Port(kCardPortDataHigh), value);
}

void CardWrite16(uint8_t reg, uint16_t value) {
  if (player->cardDetached) return;
  PortOut8(Port(kCardPortRegisterSelect), reg);
  PortOut16(Port(kCardPortDataLow), value);
}

uint8_t CardRead8(uint8_t reg) {
  PortOut8(Port(kCardPortRegisterSelect), reg);
  return PortIn8(Port(kCardPortDataHigh));
}

bool LaterCard() { return player->CardConfig.cardModel == kCardLater; }

uint32_t CardMemorySize() { return LaterCard() ? kLaterCardMemorySize : kCardMemorySize; }

namespace {

uint8_t DramHigh(uint32_t address) { return static_cast<uint8_t>((address >> 16) & (LaterCard() ? 0xFF : 0x0F)); }

}  // namespace

void CardPoke(uint32_t address, uint8_t value) {
  CardWrite16(kCardRegDramLow, static_cast<uint16_t>(address & 0xFFFF));
  CardWrite8(kCardRegDramHigh, DramHigh(address));
  PortOut8(Port(kCardPortDramData), value);
}

uint8_t CardPeek(uint32_t address) {
  CardWrite16(kCardRegDramLow, static_cast<uint16_t>(address & 0xFFFF));
  CardWrite8(kCardRegDramHigh, DramHigh(address));
  return PortIn8(Port(kCardPortDramData));
}

void CardSettle() {
  if (player->cardDetached) return;
  ReadBase(6);
}

// Reads a fixed port instead of the card's, so it can be used while the base is still unknown.
void ProbeDelay() {
  for (int i = 0; i < 7; ++i) PortIn8(kCardPortProbeDelayPort);
}

uint16_t VoiceAddressHigh(uint32_t address) { return static_cast<uint16_t>((address >> 7) & 0x1FFF); }
uint16_t VoiceAddressLow(uint32_t address) { return static_cast<uint16_t>((address & 0x7F) << 9); }
uint32_t Translate16BitAddress(uint32_t address) {
  if (LaterCard()) return address >> 1;
  return (address & 0xC0000) | ((address & 0x3FFFF) >> 1);
}

uint8_t DmaUpperAddress(uint32_t address) {
  return static_cast<uint8_t>(((address >> 16) & 0xF0) | (address & 0x0F));
}

uint8_t VoiceAddressUpper(uint32_t address) {
  return LaterCard() ? static_cast<uint8_t>((address >> kUpperAddressShift) & 0x0F) : 0;
}

// Writes a byte to card memory address 0 and checks that it reads back. Uses the ports directly,
// because the register functions work from the configured base and not from the one being tried.
// The byte at address 0 is overwritten.
bool ProbeCard(uint16_t base) {
  auto at = [base](uint16_t offset) { return static_cast<uint16_t>(base + offset); };
  // The reset register is selected around the first delays but not written.
  PortOut8(at(kCardPortRegisterSelect), kCardRegReset);
  ProbeDelay();
  PortOut8(at(kCardPortRegisterSelect), kCardRegReset);
  ProbeDelay();
  // Card memory address 0: the whole address word, then the top bits.
  PortOut8(at(kCardPortRegisterSelect), kCardRegDramLow);
  PortOut16(at(kCardPortDataLow), 0);
  PortOut8(at(kCardPortRegisterSelect), kCardRegDramHigh);
  PortOut8(at(kCardPortDataHigh), 0);
  PortOut8(at(kCardPortDramData), 0xAA);
  for (int i = 0; i < 6; ++i) ProbeDelay();
  return PortIn8(at(kCardPortDramData)) == 0xAA;
}

uint16_t DetectCard() {
  // Tries nine bases in steps of 10h and stops at the first that answers. Returns 0 when a card
  // was found, and 1 with GusPorts left unchanged when none was.
  for (uint16_t base = 0x200; base <= 0x280; base = static_cast<uint16_t>(base + 0x10)) {
    if (ProbeCard(base)) {
      player->GusPorts.base = base;
      player->GusPorts.status = static_cast<uint16_t>(base + kCardPortIrqStatus);
      player->GusPorts.voiceSelect = static_cast<uint16_t>(base + kCardPortVoiceSelect);
      player->GusPorts.registerSelect = static_cast<uint16_t>(base + kCardPortRegisterSelect);
      player->GusPorts.dataLow = static_cast<uint16_t>(base + kCardPortDataLow);
      player->GusPorts.dataHigh = static_cast<uint16_t>(base + kCardPortDataHigh);
      player->GusPorts.dramData = static_cast<uint16_t>(base + kCardPortDramData);
      return 0;
    }
  }
  return 1;
}

uint8_t ActiveVoicesFor(uint16_t usedChannels) {
  // Keeps the count between 14 and 32, so a 4-channel song still runs with 14 voices.
  if (usedChannels < 14) return 14;
  if (usedChannels > 32) return 32;
  return static_cast<uint8_t>(usedChannels);
}

// The card's output rate falls with the number of active voices, so the
// dividend that turns a period into a frequency value rises in proportion:
// 50000h at 14 voices.
uint32_t FreqNumeratorFor(uint16_t usedChannels) { return 0x50000u * ActiveVoicesFor(usedChannels) / 14u; }

// The exact mode's dividend: the trackers' 14 317 456 over the period is the
// sample rate, and the card's frequency register counts 1/1024 of its output
// rate (617 400 Hz over the active voices), rounded.
uint32_t ExactFreqNumeratorFor(uint16_t usedChannels) {
  constexpr uint64_t kTrackerClock = 14317456;
  constexpr uint64_t kVoiceClock = 617400;
  // Needs 64 bits, as the product exceeds 32 even at 14 voices. Adding half the divisor rounds the
  // result: 14 voices give 332451, against 327680 from FreqNumeratorFor.
  return static_cast<uint32_t>((kTrackerClock * 1024 * ActiveVoicesFor(usedChannels) + kVoiceClock / 2) / kVoiceClock);
}

// Stops both the voice and its volume ramp, and leaves this voice selected.
void SilenceVoice(uint16_t voice) {
  CardSelectVoice(static_cast<uint8_t>(voice));
  CardWrite8(kCardRegVoiceControl, kCardVoiceHalt);
  CardWrite8(kCardRegRampControl, kCardRampHalt);
}

void ResetCard() {
  // A song whose notes play on after their channels move on draws on all of
  // the card's voices.
  const uint16_t voices = player->SongHeader.newNoteActions == 1 ? 32 : player->SongHeader.usedChannels;
  player->ActiveVoices = ActiveVoicesFor(voices);
  // The later card computes every voice at the output rate whatever their
  // count: its dividend is the one of 14 voices.
  const uint16_t rateVoices = LaterCard() ? 0 : voices;
  player->FreqNumerator = player->exactMode == 1 ? ExactFreqNumeratorFor(rateVoices) : FreqNumeratorFor(rateVoices);

  CardWrite8(kCardRegReset, kCardResetHold);
  ReadBase(60);
  CardWrite8(kCardRegReset, kCardResetRun);
  ReadBase(60);

  CardWrite8(kCardRegDmaControl, 0);
  CardWrite8(kCardRegTimerControl, 0);
  CardWrite8(kCardRegSamplingControl, 0);
  CardWrite8(kCardRegActiveVoices, static_cast<uint8_t>((player->ActiveVoices - 1) | kCardActiveVoicesBits));

  PortIn8(Port(kCardPortIrqStatus));
  CardRead8(kCardRegDmaControl);
  CardRead8(kCardRegSamplingControl);
  CardRead8(kCardRegVoiceIrqSource);

  for (int v = 31; v >= 0; --v) SilenceVoice(static_cast<uint16_t>(v));

  constexpr uint8_t kLinesOff = kCardMixLineInOff | kCardMixLineOutOff;
  PortOut8(Port(kCardPortRegisterControl), kCardLatchSetup);
  PortOut8(Port(kCardPortMixControl), kLinesOff);
  PortOut8(Port(kCardPortLatchRegister), 0);
  PortOut8(Port(kCardPortRegisterControl), kCardLatchSetupDone);
  PortOut8(Port(kCardPortMixControl), kLinesOff);
  PortOut8(Port(kCardPortLatchRegister), DmaLatchCode(player->CardConfig.dmaChannel));
  PortOut8(Port(kCardPortMixControl), kLinesOff | kCardMixIrqLatch);
  PortOut8(Port(kCardPortLatchRegister), IrqLatchCode(player->CardConfig.irqLine));
  PortOut8(Port(kCardPortVoiceSelect), 0);
  PortOut8(Port(kCardPortMixControl), kCardMixLineInOff | kCardMixLatchesOn);
  PortOut8(Port(kCardPortVoiceSelect), 0);

  CardRead8(kCardRegDmaControl);
  CardRead8(kCardRegSamplingControl);
  CardRead8(kCardRegVoiceIrqSource);

  CardWrite8(kCardRegReset, kCardResetRunAll);

  // The table is all zero until the first StartPlayback. In the exact mode
  // the first row sounds at once, before a voice update has brought the
  // voices to the song's silence: every load starts them as a first one.
  const uint16_t silent = player->exactMode == 1 ? 0 : player->VolumeTable[0];
  for (uint8_t v = 0; v < player->ActiveVoices; ++v) {
    CardSelectVoice(v);
    CardWrite8(kCardRegRampRate, 0x1F);
    CardWrite16(kCardRegVolume, static_cast<uint16_t>(silent + 0x4E20));
  }

  player->CardConfig.dmaPrimed = 0;
}
