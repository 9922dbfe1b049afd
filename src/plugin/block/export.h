// Symbols the block library exports; everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define ZUB_EXPORT __declspec(dllexport)
#else
#define ZUB_EXPORT __attribute__((visibility("default")))
#endif
