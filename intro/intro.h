// Intro control: start-up and command line, the timeline, the closing screen.
#pragma once

#include <cstdint>

extern uint8_t CardPresent;
extern uint16_t GusBase;

void RunTimeline();  // the main block; ends the program with exit code 0
void RunStartUp();
void StartupCardReset();
// Three characters for a base port value; consumes its argument.
void BaseToText(uint16_t& value, char out[3]);
void WaitCue(int32_t limit);
void ShowClosingScreen();

// The cue clock. Cues count the player's interrupts (1250 a second). While
// no playback runs (no card), or once the count has stood still for a second
// of BIOS time although playback should run, the cues are timed from the BIOS
// clock instead, converted to the same units, so the presentation never
// waits forever. StartCueClock marks where the count starts (the end of the
// start-up).
void StartCueClock();
// The count the cues are compared with: the player's, or the BIOS-based one.
int32_t CueClockNow();
// True once the cues are timed from the BIOS clock.
bool CueClockOnBios();

// The timeline marks the end of each scene's actions for the host that
// watches it: HostMarker(kSceneMarker + scene), scene 0 being the opening;
// and the moment each cued scene begins, once its wait is over:
// HostMarker(kSceneStartMarker + scene).
constexpr uint32_t kSceneMarker = 0x5CE0E000;
constexpr uint32_t kSceneStartMarker = 0x5CE05000;
constexpr int kSceneCount = 25;
