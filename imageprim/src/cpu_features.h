// Run-time choice of the vector unit the row and column routines use.
#ifndef IMAGEPRIM_CPU_FEATURES_H
#define IMAGEPRIM_CPU_FEATURES_H

namespace imageprim {

// Every code path the library can take.  Reference is the plain per-sample
// code, Portable plain C for any CPU (the board's fallback without iWMMXt);
// the others exist only where their files are compiled in.  Which paths a
// build has, in which order of preference, and their kernels: simd_paths.h.
enum class SimdPath { Reference, Portable, Sse2, Avx2, Avx512, Iwmmxt };

// The path every call uses: the best one the CPU supports, decided once, or
// the one forced by ForcePath.  Setting IMAGEPRIM_PATH=reference|portable|
// sse2|avx2|avx512|iwmmxt in the environment caps it (never above what the
// CPU has).
SimdPath ActivePath();

// Whether this build contains the path and this CPU can run it.
bool PathSupported(SimdPath path);

// For tests and benchmarks: make every following call take this path.
// Returns false (and changes nothing) when the path is not supported.
bool ForcePath(SimdPath path);

const char *PathName(SimdPath path);

}  // namespace imageprim

#endif  // IMAGEPRIM_CPU_FEATURES_H
