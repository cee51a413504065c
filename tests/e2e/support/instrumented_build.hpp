#pragma once
// Whether this program was built with AddressSanitizer or ThreadSanitizer: such a build, and the
// server it drives, run many times slower and need more memory, so load figures scale with it.
// GCC announces the sanitizers with macros, clang through __has_feature.

namespace e2e {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumentedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kInstrumentedBuild = true;
#else
inline constexpr bool kInstrumentedBuild = false;
#endif
#else
inline constexpr bool kInstrumentedBuild = false;
#endif

}  // namespace e2e
