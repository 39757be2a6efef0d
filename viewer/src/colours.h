// The PC colours the viewer draws in: the page in yellow on blue, the status
// row's title in white.
#pragma once

#include <cstdint>

inline constexpr uint8_t kBlue = 1;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;
