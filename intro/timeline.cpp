// The main block: start-up, the opening scene, the 25 cued scenes and the
// closing screen.
#include <array>
#include <cstddef>
#include <cstdint>

#include "assets/assets.h"
#include "intro/intro.h"
#include "platform/platform.h"
#include "player/player.h"
#include "screen/screen.h"

namespace {

// ---------------------------------------------------------------- captions

template <size_t N>
constexpr std::array<uint8_t, N> Caption(const char (&text)[N]) {
  // N includes the terminating zero, whose place the length byte takes: "BUT" has N = 4 and
  // becomes 3, 'B', 'U', 'T'. The length is a single byte, so a caption can have at most 255
  // characters.
  std::array<uint8_t, N> out{};
  out[0] = static_cast<uint8_t>(N - 1);
  for (size_t i = 0; i + 1 < N; ++i) out[i + 1] = static_cast<uint8_t>(text[i]);
  return out;
}

constexpr auto TitsOrArrested = Caption("TITS OR ARRESTED");
constexpr auto AudienceListening = Caption("THE AUDIENCE IS LISTENING");
constexpr auto PartyProduction = Caption("A VORLO PARTY PRODUCTION");
constexpr auto MagicWord = Caption("THE MAGIC WORD");
constexpr auto RedPain = Caption("IN THE RED PAIN");
constexpr auto DignityUnfelt = Caption("INSANE WITH DIGNITY UNFELT");
constexpr auto SkyChanged = Caption("BUT THE SKY HAS CHANGED");
constexpr auto WontGo = Caption("WONT GO NOR DID");
constexpr auto TheySay = Caption("THEY SAY");
constexpr auto WeLeave = Caption("WE LEAVE");
constexpr auto But = Caption("BUT");
constexpr auto Korvelstand = Caption("IT IS THE KORVELSTAND");
constexpr auto Psychadelic = Caption("THIS WAS STRONGLY PSYCHADELIC");
constexpr auto GrellanBalls = Caption("THE FAMOUS GRELLAN BALLS");
constexpr auto NextYear = Caption("NEXT YEAR WE WILL HOPEFULLY ALL");
constexpr auto NiceShirts = Caption("WEAR THESE NICE SHIRTS");
constexpr auto StillAlive = Caption("POP TWO POP IS STILL ALIVE");

constexpr uint8_t kStays = 1;
constexpr uint8_t kFlashes = 0;

template <size_t N>
void Write(const std::array<uint8_t, N>& caption, uint16_t offset, uint8_t hold) {
  WriteCaption(caption.data(), offset, hold);
}

template <size_t N>
void FadeClearCaption(const std::array<uint8_t, N>& caption, uint16_t offset) {
  // The old picture fades before it is erased, so it does not vanish in one jump.
  FadeOut();
  ClearScreen();
  Write(caption, offset, kStays);
}

void ShowPicture(const uint8_t* picture) {
  DecodePicture(picture);
  LoadPicturePalette(picture);
}

void MarkScene(int scene) { HostMarker(kSceneMarker + static_cast<uint32_t>(scene)); }

// ---------------------------------------------------------------- scenes

void Opening() {
  DecodePicture(LogoPicture);
  ClearScreen();
  LoadPicturePalette(LogoPicture);
  OpeningFade();
  DelayMs(350);
  DrawLogoBlocks();
}

void Plasma() {
  // Eight passes of ten frames make 80 frames, each followed by a wait for the retrace, so the
  // length depends on the display's rate and not on the cue clock. Clearing the screen removes the
  // caption too, which is why each pass writes it again.
  for (int pass = 1; pass <= 8; ++pass) {
    ClearScreen();
    Write(Korvelstand, 25680, kStays);
    PlasmaSetup();
    for (int frame = 1; frame <= 10; ++frame) {
      PlasmaFrame();
      WaitRetrace();
    }
  }
  // Leaves the caption alone on the screen until the scene at 52000.
  ClearScreen();
  Write(Korvelstand, 25680, kStays);
}

struct Scene {
  // Counted from the start of the cue clock, not from the scene before: 46250 / 1250 is 37
  // seconds.
  int32_t cue;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*actions)();
};

// Cues must rise down the table, since a cue already passed starts its scene at once. A scene that
// overruns delays the next one, but the delay does not add up, because later cues stay fixed. Keep
// the number of entries equal to kSceneCount: a missing one would leave a null action to be
// called.
const Scene Scenes[kSceneCount] = {
    {14000, [] { ShowLogoPicture(); }},
    {18000,
     [] {
       FadeOut();
       ClearScreen();
       Write(TitsOrArrested, 25690, kFlashes);
       Write(AudienceListening, 25690, kStays);
     }},
    {20000, [] { FadeClearCaption(PartyProduction, 25630); }},
    {22000, [] { FadeClearCaption(MagicWord, 57620); }},
    {25000, [] { FadeClearCaption(RedPain, 57620); }},
    {28000, [] { FadeClearCaption(DignityUnfelt, 57620); }},
    {30000, [] { FadeClearCaption(SkyChanged, 57620); }},
    {33000, [] { FadeClearCaption(WontGo, 57620); }},
    {35000, [] { FadeClearCaption(TheySay, 57620); }},
    {39000, [] { FadeClearCaption(WeLeave, 57620); }},
    {41000, [] { FadeClearCaption(But, 57620); }},
    {44000,
     [] {
       // Both uses of StretchOut are followed by SetMode13h, so the next scene draws in a freshly
       // set mode.
       StretchOut();
       ClearScreen();
       SetMode13h();
       ClearScreen();
     }},
    {46250, [] { Plasma(); }},
    {52000,
     [] {
       ClearScreen();
       Write(Psychadelic, 51220, kStays);
     }},
    {54000,
     [] {
       FadeOut();
       ClearScreen();
     }},
    {56000, [] { ShowPicture(SoldierPicture); }},
    {59000, [] { FadeClearCaption(GrellanBalls, 12850); }},
    {62000,
     [] {
       ClearScreen();
       ShowPicture(GraffitiPicture);
     }},
    {67000, [] { FadeClearCaption(NextYear, 25610); }},
    {71500,
     [] {
       ClearScreen();
       Write(NiceShirts, 48030, kFlashes);
     }},
    {73000,
     [] {
       ClearScreen();
       ShowPicture(PosterPicture);
     }},
    {77690,
     [] {
       FadeOut();
       ShowFacePicture(FacePicture);
     }},
    {79500,
     [] {
       // Nothing more is drawn until 90000, which is 10500 counts or 8.4 seconds later.
       StretchOut();
       SetMode13h();
     }},
    {90000, [] { Write(StillAlive, 32042, kStays); }},
    {100000,
     [] {
       // The graphics screen is faded and cleared before the closing screen switches to text mode.
       FadeOut();
       ClearScreen();
       ShowClosingScreen();
     }},
};

}  // namespace

// Start-up comes first because it starts the cue clock that WaitCue reads; when help was asked
// for, it ends the program itself.
void RunTimeline() {
  RunStartUp();
  SetMode13h();
  Opening();
  MarkScene(0);
  for (int i = 0; i < kSceneCount; ++i) {
    // WaitCue returns once the count is above the cue, so the first scene starts at 14001 at the
    // earliest.
    WaitCue(Scenes[i].cue);
    // Table index 0 is scene 1, as scene 0 is the opening, which gets an end marker but no start
    // marker.
    HostMarker(kSceneStartMarker + static_cast<uint32_t>(i + 1));
    Scenes[i].actions();
    MarkScene(i + 1);
  }
  DosExit(0);
}
