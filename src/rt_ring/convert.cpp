#include "rt_ring/convert.h"

// Where the build defines it (GCC on x86-64), each loop is compiled for AVX2 as well and the
// loader picks the version the processor runs best; elsewhere there is one version.
#ifndef DERURUZO_VECTOR_CLONES
#define DERURUZO_VECTOR_CLONES
#endif

namespace deruruzo::rt_ring {

namespace {

template <class T>
[[gnu::always_inline]] inline void convert_each(const T* __restrict in, float* __restrict out,
                                                std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = to_float(in[i]);
    }
}

}  // namespace

DERURUZO_VECTOR_CLONES void convert_run(const double* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}
DERURUZO_VECTOR_CLONES void convert_run(const std::int32_t* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}
DERURUZO_VECTOR_CLONES void convert_run(const std::int16_t* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}

}  // namespace deruruzo::rt_ring
