#pragma once
// What every target shares: the largest input Open accepts.
#include <cstddef>

constexpr size_t kFuzzMaxFileBytes = 1048574;
