// Intro control: start-up and command line, the timeline, the closing screen.
#pragma once

#include <cstdint>

extern uint8_t CardPresent;
extern uint16_t GusBase;

void RunTimeline();   // the main block; ends the program with exit code 0
void RunStartUp();
void StartupCardReset();
// Three characters for a base port value; consumes its argument.
void BaseToText(uint16_t& value, char out[3]);
void WaitCue(int32_t limit);
void ShowClosingScreen();
