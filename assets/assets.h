// The program's linked pictures, its caption font and its song, compiled in.
#pragma once

#include <cstdint>

extern const uint8_t LogoPicture[];
extern const uint32_t LogoPictureSize;
extern const uint8_t SoldierPicture[];
extern const uint32_t SoldierPictureSize;
extern const uint8_t GraffitiPicture[];
extern const uint32_t GraffitiPictureSize;
extern const uint8_t PosterPicture[];
extern const uint32_t PosterPictureSize;
extern const uint8_t FacePicture[];
extern const uint32_t FacePictureSize;
// The text writer blacks entry 254 of the font's palette in place, so the
// sheet is writable.
extern uint8_t FontSheet[];
extern const uint32_t FontSheetSize;
// The intro's song, offered as plim.s3m when the DOS folder has none.
extern const uint8_t BuiltinSong[];
extern const uint32_t BuiltinSongSize;
