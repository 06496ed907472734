#pragma once

#include "capture/CodecError.h"
#include "capture/DesktopLayout.h"

#include <cstdint>
#include <string>

class TBDBitmapData;

// Crops the rectangle (left, top) to (right, bottom), right and bottom exclusive, out of
// the capture, compresses it as a quality-95 baseline JPEG and returns the file as Base64
// text with CR LF after every 76 characters.
//
// The rows go to the codec straight from the capture's block, without a copy of the
// capture or of the crop; the codec and its output buffer are kept between calls (one per
// thread). Throws CodecError when the rectangle is empty or does not lie inside the capture
// (an empty capture included) and when the codec fails; nothing is returned then, so a
// caller's payload keeps its value.
std::string EncodeSelectionPayload(const TBDBitmapData& capture, int32_t left, int32_t top,
                                   int32_t right, int32_t bottom);

// The payload of a rectangle of the desktop put together out of the capture as `crop` says
// (DesktopLayout::PlanCrop): each piece of the capture scaled smoothly into its place of a
// picture of the crop's size, black where no piece lies, then compressed and written as
// EncodeSelectionPayload does. A plain crop goes straight to EncodeSelectionPayload, so the
// payload of a rectangle inside one monitor is the same either way. Throws CodecError when a
// piece does not lie inside the capture, the crop is empty, or the codec fails.
std::string EncodeCropPayload(const TBDBitmapData& capture, const DesktopLayout::Crop& crop);
