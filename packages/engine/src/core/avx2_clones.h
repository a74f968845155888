#pragma once

// Marks a hot function to be built twice, for processors with and without AVX2; the loader
// picks one. Both give the same results: no FMA, and the same operations in the same order.
// Not under ThreadSanitizer, whose runtime is not ready when the loader resolves the clones, nor
// on Windows, whose loader cannot choose between them, nor with clang, which refuses to pass
// the vector helpers' values into an AVX2 clone.
#if defined(__SANITIZE_THREAD__) || defined(_WIN32) || defined(__clang__)
#define SOLVANE_AVX2_CLONES
#else
#define SOLVANE_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// The same for a function template; clang cannot build clones of templates, so there they are
// built once, without AVX2.
#if defined(__clang__)
#define SOLVANE_AVX2_TEMPLATE_CLONES
#else
#define SOLVANE_AVX2_TEMPLATE_CLONES SOLVANE_AVX2_CLONES
#endif
