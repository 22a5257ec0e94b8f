#pragma once

#include <cstdint>

// Which strip a channel panel shows: this instance's own channel or its partner's.
enum class ChannelSide : std::int32_t
{
    left = 0,  // this instance, "gainL" / "mutedL"
    right = 1  // the partner, through the partner proxy, "gainR" / "mutedR"
};
