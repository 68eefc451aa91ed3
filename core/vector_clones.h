#pragma once
// Hot loops marked VARNOK_VECTOR_CLONES are built three times on x86-64 with
// GCC: for AVX-512, for AVX2 and for the baseline instruction set, and the one
// the processor runs is chosen once at load time, so the default build stays
// portable. The engine is built without multiply-add contraction, so all
// three give the same results to the bit.
// Where VARNOK_HAVE_FMA_CLONES is 1, the fan kernel, whose file is built with
// contraction, has versions for x86-64-v4 (AVX-512) and x86-64-v3 (AVX2 with
// FMA) that fuse multiply-adds and so round slightly differently from the
// baseline. Sanitizer builds and other compilers get the baseline only.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define VARNOK_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define VARNOK_HAVE_FMA_CLONES 1
#else
#define VARNOK_VECTOR_CLONES
#define VARNOK_HAVE_FMA_CLONES 0
#endif
