#pragma once
// LM_TEST_ASAN is 1 in AddressSanitizer builds, whose interface then tells a test whether memory
// has been given back (a freed object's bytes are poisoned).
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define LM_TEST_ASAN 1
#endif
#endif
