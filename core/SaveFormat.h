#pragma once
// The formats a tile's text can be saved in, named below the libraries that choose one (the
// renderer's and the document's settings) and the one that writes them (formats/).

enum class SaveFormat { kInternal, kFractint, kOrnavex, kLSystem };
// Short names of the formats.
inline constexpr SaveFormat kFormatInternal = SaveFormat::kInternal;
inline constexpr SaveFormat kFormatFractint = SaveFormat::kFractint;
inline constexpr SaveFormat kFormatOrnavex = SaveFormat::kOrnavex;
inline constexpr SaveFormat kFormatLSystem = SaveFormat::kLSystem;

// The formats in the order the property panel lists them and the settings store their place.
inline constexpr int kSaveFormatCount = 4;
inline constexpr SaveFormat kSaveFormats[kSaveFormatCount] = {kFormatInternal, kFormatFractint,
                                                              kFormatOrnavex, kFormatLSystem};
