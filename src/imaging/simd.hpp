// Hot loops are written for the auto-vectoriser; on x86-64 GCC also builds an AVX2 copy of each function
// marked VELLUMO_HOT and picks one at load time. A file using it is compiled with -ffp-contract=off
// (CMakeLists.txt lists it): GCC contracts a * b + c into an FMA even in ISO mode, and only the AVX2 copy has
// FMA, so without the option the two copies round floats differently. x86-64-v3 is the newest level cloned:
// on AVX-512 processors the same AVX2 copy runs, so an AVX2-only machine runs exactly the code measured on
// either. Clang does not multiversion templates, so it gets the portable build only; VELLUMO_NO_CLONES builds
// the portable copy alone. A ThreadSanitizer build gets it too: the loader runs each clone's resolver while
// relocating, before the sanitizer's runtime has started, and the instrumented resolver crashes there.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(VELLUMO_NO_CLONES) && \
    !defined(__SANITIZE_THREAD__)
#define VELLUMO_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELLUMO_HOT
#endif
