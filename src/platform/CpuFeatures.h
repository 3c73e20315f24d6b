// What the processor running the program offers beyond the instruction set
// it was built for, asked once: searches that can use wider registers do so
// only where they are there. Safe from any thread.
#pragma once

namespace platform {

// True on an x86-64 processor with AVX2.
inline bool HasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
#else
  return false;
#endif
}

}  // namespace platform
