#include "rt_ring/convert.h"

namespace deruruzo::rt_ring {

namespace {

template <class T>
void convert_each(const T* __restrict in, float* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = to_float(in[i]);
    }
}

}  // namespace

void convert_run(const double* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}
void convert_run(const std::int32_t* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}
void convert_run(const std::int16_t* in, float* out, std::size_t n) {
    convert_each(in, out, n);
}

}  // namespace deruruzo::rt_ring
