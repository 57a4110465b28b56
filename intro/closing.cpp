// The closing screen: the music stops, text mode returns, the closing text.
#include "intro/intro.h"
#include "platform/platform.h"
#include "player/player.h"

namespace {

const char* const ClosingLines[] = {
    "",
    "",
    "                          at the age of plim!",
    "",
    "",
    "",
    "+-----------------------------------------------------------------+",
    "",
    " Korvelstandleute haben es in unserer Gesellschaft nicht einfach.",
    " Sie werden diskriminiert und allerorts fuer minderbemittelt angesehen.",
    " Lasst uns endlich etwas dagegen tun, dass gerade die friedlichen Menschen",
    " von der Oeffentlichkeit gefickt werden.",
    "    PRO PLIM - CONTRA HASS, DIE KRUEGE HOCH UND NOCH NE MASS.",
    "",
    "+-----------------------------------------------------------------+",
    "",
    "",
};

}  // namespace

// Playback is stopped before the module is freed, so it is not left running on released data.
// Without a card, start-up loaded and started nothing, and both calls are skipped.
void ShowClosingScreen() {
  if (CardPresent == 1) {
    StopPlayback();
    FreeModule();
  }
  // The mode change comes first because the lines go out as console text. Ending the program is
  // left to RunTimeline.
  BiosSetVideoMode(0x03);
  for (const char* line : ClosingLines) ConsoleWriteLine(line);
}
