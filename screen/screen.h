// Screen effects: VGA mode 13h access and palette, the linked pictures, the
// proportional text writer and the scene effects.
#pragma once

#include <cstdint>

// ---- VGA access and palette
void SetMode13h();
void WaitRetrace();
void PutPixel(uint16_t x, uint16_t y, uint8_t colour);
void ClearScreen();
void FillScreen(uint8_t colour);
void SetDacEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void LoadPalette(const uint8_t* palette);  // 768 bytes
void BlackPalette();
void ReadPalette(uint8_t* palette);  // 768 bytes
void FadeOut();
void DelayMs(uint16_t milliseconds);

// ---- linked pictures
void DecodePicture(const uint8_t* picture);
void DecodePictureToBuffer(const uint8_t* picture, uint8_t* buffer);
void LoadPicturePalette(const uint8_t* picture);
void ShowLogoPicture();

// ---- text writer
// text: length-prefixed (first byte the length).
void WriteCaption(const uint8_t* text, uint16_t offset, uint8_t hold);

// ---- scene effects
void OpeningFade();
void DrawLogoBlocks();
void PlasmaSetup();
void PlasmaFrame();
void ShowFacePicture(const uint8_t* block);
void StretchOut();

// ---- effect state
extern uint8_t SineTable[256];
extern uint8_t CosineTable[256];
extern uint8_t PlasmaPhaseA;
extern uint8_t PlasmaPhaseB;
extern uint8_t PlasmaPhaseC;
